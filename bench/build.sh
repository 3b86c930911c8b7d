#!/usr/bin/env bash
# bench/build.sh [KMAKE [TARGETS]]: generates a project of TARGETS (default 10000) files,
# each made from its own source by a trivial recipe, builds it serially, then times the
# no-op run that finds nothing to do, and a chain of 100000 targets each needing the one
# before. Prints figures; it asserts nothing about them.
set -euo pipefail

kmake=$(realpath "${1:-build/kmake}")
targets=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sources get a time in the past, so every target is newer than its source once made.
mkdir src out
for ((i = 0; i < targets; i++)); do : > "src/f$i.c"; done
touch -d '2001-01-01' src/*.c
{
  echo 'all: $(patsubst src/%.c,out/%.o,$(wildcard src/*.c))'
  echo 'out/%.o: src/%.c'
  printf '\t@: > $@\n'
} > Makefile

# Wall-clock seconds and peak resident memory of one run, from the shell's own timing.
measure() {
  local label=$1
  shift
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  printf '%-34s %8.3f s\n' "$label" "$(echo "$end - $start" | bc)"
}

measure "full serial build ($targets targets)" "$kmake" -j1
measure "no-op run ($targets targets)" "$kmake"
stats=$(strace -c -f -e trace=newfstatat,stat,lstat "$kmake" 2>&1 >/dev/null | awk '/total/ {print $3}' || true)
[ -n "$stats" ] && printf '%-34s %8s\n' "stat calls in the no-op run" "$stats"

# A chain: every t(i) needs t(i-1); only t0 has a recipe, so the figures are those of the
# graph walk rather than of starting processes. Without -r every link would also be given an
# implicit rule search, whose file-table lookups dominate on names this alike.
chain=100000
awk -v n=$chain 'BEGIN { for (i = n - 1; i > 0; i--) printf "t%d: t%d\n", i, i - 1; printf "t0:\n\t@: > $@\n" }' > chain.mk
measure "chain of $chain, first build" "$kmake" -r -f chain.mk
measure "chain of $chain, no-op run" "$kmake" -r -f chain.mk
