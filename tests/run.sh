#!/usr/bin/env bash
# tests/run.sh [BUILD_DIR [CMAKE_ARGS...]]: configures and builds kmake with Ninja, then runs
# every unit test and case with ctest. BUILD_DIR defaults to build/ in the checkout.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
shift $(($# > 0 ? 1 : 0))

cmake -S "$root" -B "$build" -G Ninja "$@"
ninja -C "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
