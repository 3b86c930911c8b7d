// bench_hash.cpp: interns about a million file-like names in the string cache, then looks
// them all up again, and prints the time per operation and the cache's statistics.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "strcache.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  unsigned long count = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
  strcache_init();

  // Names shaped like the targets of a large tree: directories, stems, suffixes.
  std::vector<std::string> names;
  names.reserve(count);
  static const char *const suffixes[] = {".o", ".c", ".h", ".d", ".a"};
  for (unsigned long i = 0; i < count; ++i)
    names.push_back("src/module" + std::to_string(i / 97) + "/file" + std::to_string(i) +
                    suffixes[i % 5]);

  auto start = std::chrono::steady_clock::now();
  std::vector<const char *> interned;
  interned.reserve(count);
  for (const std::string &name : names)
    interned.push_back(strcache_add(name.c_str()));
  double insert_time = seconds_since(start);

  start = std::chrono::steady_clock::now();
  unsigned long mismatches = 0;
  for (unsigned long i = 0; i < count; ++i)
    mismatches += strcache_add(names[i].c_str()) != interned[i];
  double lookup_time = seconds_since(start);

  start = std::chrono::steady_clock::now();
  for (unsigned long i = 0; i < count; ++i)
    mismatches += strcache_add_len(names[i].c_str(), names[i].size() - 2) == nullptr;
  double prefix_time = seconds_since(start);

  printf("names: %lu\n", count);
  printf("first insertion: %.3f s (%.1f ns/name)\n", insert_time, 1e9 * insert_time / count);
  printf("repeat lookup:   %.3f s (%.1f ns/name)\n", lookup_time, 1e9 * lookup_time / count);
  printf("prefix add_len:  %.3f s (%.1f ns/name)\n", prefix_time, 1e9 * prefix_time / count);
  printf("mismatched references: %lu\n", mismatches);
  strcache_print_stats("#");
  putchar('\n');
  return mismatches != 0;
}
