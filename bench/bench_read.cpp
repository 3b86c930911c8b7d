// bench_read.cpp: reads a generated makefile of 100 000 rules (explicit rules with recipes,
// variables, target- and pattern-specific assignments, static pattern and double-colon
// rules, conditionals and defines) and prints the reading time and the peak memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "dir.h"
#include "filedef.h"
#include "function.h"
#include "read.h"
#include "strcache.h"
#include "variable.h"

namespace {

constexpr int rule_count = 100000;
constexpr int pattern_dirs = 100;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The high-water mark of resident memory, which never falls during the run; -1 when it cannot be
// read. Linux gives it in KiB.
long peak_rss_kib() {
  rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0)
    return -1;
  return ru.ru_maxrss;
}

// The makefile text: one block of statements per rule.
std::string generate() {
  std::string text;
  // Reserves 16000000 bytes up front, so that regrowing the string does not raise the memory peak
  // before reading.
  text.reserve(rule_count * 160);
  text += "CC = cc\nCFLAGS := -O2\nHDRS = include/a.h include/b.h\n";
  text += "define COMPILE\n\t$(CC) $(CFLAGS) -c $< -o $@\nendef\n";
  text += "all: ; @:\n";
  for (int k = 0; k < pattern_dirs; ++k) {
    const std::string d = std::to_string(k);
    text += "obj/d" + d + "/%.o: CFLAGS += -Id" + d + "\n";
  }
  for (int i = 0; i < rule_count; ++i) {
    const std::string n = std::to_string(i);
    const std::string dir = "obj/d" + std::to_string(i % pattern_dirs) + "/";
    text += "V" + n + " = value " + n + " $(CC)\n";
    // V20 expands to `value 20 cc', so the condition holds and the assignment inside is read. As i
    // is even here, i % 4 is 0 or 2, and the assignment goes to the same object file that the
    // switch below gives a rule.
    if (i % 10 == 0) {
      text += "ifeq ($(V" + n + "),value " + n + " cc)\n";
      text += dir + "f" + n + ".o: CFLAGS += -DN=" + n + "\n";
      text += "endif\n";
    }
    switch (i % 4) {
    case 0:
    case 1:
      text += dir + "f" + n + ".o: src/f" + n + ".c $(HDRS) | obj\n";
      // The backslash and newline make one recipe line out of two lines of text.
      text += "\t$(CC) $(CFLAGS) -c $< -o $@ \\\n\t  -MD\n";
      break;
    case 2:
      text += dir + "f" + n + ".o: " + dir + "%.o: src/%.c ; $(COMPILE)\n";
      break;
    default:
      text += "clean" + n + ":: ; rm -f " + dir + "f" + n + ".o\n";
      break;
    }
  }
  return text;
}

}  // namespace

int main() {
  // The tables must be set up before eval_makefile, which enters names, files and variables in
  // them.
  strcache_init();
  init_hash_files();
  init_hash_global_variable_set();
  hash_init_function_table();
  hash_init_directories();

  auto start = std::chrono::steady_clock::now();
  const std::string text = generate();
  // A writable array, since mkstemp replaces the X's in place.
  char path[] = "/tmp/kmake-bench-read-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    perror("bench_read: writing the makefile");
    return 1;
  }
  close(fd);
  const double generate_s = seconds_since(start);
  // Taken once the text is in memory, so the later difference shows only how far reading pushed
  // the peak up.
  const long rss_before = peak_rss_kib();

  start = std::chrono::steady_clock::now();
  const int ok = eval_makefile(path, 0);
  const double read_s = seconds_since(start);
  const long rss_after = peak_rss_kib();
  unlink(path);  // best effort: a left-over file in /tmp does no harm
  if (!ok) {
    perror("bench_read: reading the makefile");
    return 1;
  }

  printf("makefile: %d rules, %zu bytes (generated in %.3f s)\n", rule_count, text.size(),
         generate_s);
  // For example, 0.5 s for 10000000 bytes is 50 ns per byte.
  printf("read:     %.3f s, %.1f ns per byte\n", read_s, read_s * 1e9 / double(text.size()));
  printf("memory:   peak %ld KiB, %ld KiB more than before reading\n", rss_after,
         rss_after - rss_before);
  printf("files:    %lu records\n", files.ht_fill);
  return 0;
}
