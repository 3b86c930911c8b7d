// bench_expand.cpp: times the expansion engine on a large generated variable set: plain
// references, recursive values several levels deep, one long list of references, a
// substitution reference over that list, and `+=' growing a list. Prints the figures.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "expand.h"
#include "function.h"
#include "make.h"
#include "variable.h"

namespace {

constexpr int variable_count = 100000;
constexpr int levels = 5;
constexpr int plain_repeats = 1000000;
constexpr int append_count = 20000;

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// The length is passed along with the text because a reference can also name part of a longer
// string. RECURSIVE 1 keeps the references in VALUE for later expansion, 0 marks a simple
// variable.
void define_text(const std::string &name, const std::string &value, int recursive) {
  define_variable_global(name.c_str(), unsigned(name.size()), value.c_str(), o_file, recursive,
                         nullptr);
}

void report(const char *what, double ms, size_t bytes, long count) {
  printf("%-44s %10.2f ms %12zu bytes", what, ms, bytes);
  // A COUNT of 0 drops the last column and avoids a division by zero. Otherwise 250 ms over 100000
  // items gives 250e6 / 100000 = 2500 ns each.
  if (count > 0)
    printf(" %9.1f ns/each", ms * 1e6 / double(count));
  putchar('\n');
}

}  // namespace

int main() {
  init_hash_global_variable_set();
  hash_init_function_table();

  // Simple variables v0 ... with short values.
  auto start = clock_type::now();
  for (int i = 0; i < variable_count; ++i)
    define_text("v" + std::to_string(i), "value" + std::to_string(i), 0);
  report("define simple variables", ms_since(start), 0, variable_count);

  // Level k of name i refers to two names of level k-1: 2^k plain references under it.
  start = clock_type::now();
  for (int k = 1; k <= levels; ++k) {
    for (int i = 0; i < variable_count; ++i) {
      std::string lower = k == 1 ? "v" : "l" + std::to_string(k - 1) + "_";
      // The neighbour wraps round, so the last name, 99999, pairs with 0 and no reference is
      // undefined.
      int j = (i + 1) % variable_count;
      // For k = 2 and i = 7 this defines l2_7 as `$(l1_7) $(l1_8)'. Level 1 refers to the simple
      // variables instead, so they must be defined first.
      define_text("l" + std::to_string(k) + "_" + std::to_string(i),
                  "$(" + lower + std::to_string(i) + ") $(" + lower + std::to_string(j) + ")", 1);
    }
  }
  report("define recursive variables", ms_since(start), 0, long(levels) * variable_count);

  start = clock_type::now();
  // Each length is added up at once, so no result has to outlive the next expansion. Here every
  // pass adds the 10 bytes of `value12345'.
  size_t bytes = 0;
  for (int i = 0; i < plain_repeats; ++i)
    bytes += strlen(variable_expand("$(v12345)"));
  report("plain reference to a simple variable", ms_since(start), bytes, plain_repeats);

  start = clock_type::now();
  bytes = 0;
  for (int i = 0; i < plain_repeats; ++i)
    bytes += strlen(variable_expand("$(l1_12345)"));
  report("reference to a recursive variable", ms_since(start), bytes, plain_repeats);

  start = clock_type::now();
  bytes = 0;
  std::string top = "$(l" + std::to_string(levels) + "_";
  // Building each reference string falls inside the timed span too.
  for (int i = 0; i < variable_count; ++i)
    bytes += strlen(variable_expand((top + std::to_string(i) + ")").c_str()));
  // Counts the outer reference as well as those below it: 1 + 2 + 4 + 8 + 16 + 32 = 63 for five
  // levels, which is (2 << 5) - 1, so 6300000 in all.
  long references = long(variable_count) * ((2L << levels) - 1);
  report("recursive values, every top-level name", ms_since(start), bytes, references);

  // One value holding a reference to every simple variable.
  std::string list;
  for (int i = 0; i < variable_count; ++i)
    list += "$(v" + std::to_string(i) + ") ";
  define_text("biglist", list, 1);
  start = clock_type::now();
  bytes = strlen(variable_expand("$(biglist)"));
  report("long list of references, one expansion", ms_since(start), bytes, variable_count);

  // The list is expanded before the clock restarts, so the next figure covers the substitution and
  // not the 100000 lookups.
  define_text("bigsimple", variable_expand("$(biglist)"), 0);
  start = clock_type::now();
  bytes = strlen(variable_expand("$(bigsimple:%=%.o)"));
  report("substitution reference over the list", ms_since(start), bytes, variable_count);

  start = clock_type::now();
  // Turns `value7' into `x7' in the first half and leaves the second as it is, hence twice the
  // word count.
  bytes = strlen(variable_expand("$(bigsimple:value%=x%) $(bigsimple)"));
  report("list twice, with and without substitution", ms_since(start), bytes, 2L * variable_count);

  start = clock_type::now();
  // If an append copied the whole value, the time for each would climb with the length of the
  // list.
  for (int i = 0; i < append_count; ++i) {
    std::string line = "growing += w" + std::to_string(i);
    try_variable_definition(nullptr, line.data(), o_file, 0);
  }
  bytes = strlen(lookup_variable("growing", 7)->value);
  report("+= growing a list", ms_since(start), bytes, append_count);

  printf("%-44s %10u bytes\n", "expansion buffer size at the end", variable_buffer_length);
  return 0;
}
