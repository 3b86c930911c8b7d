// bench_jobs.cpp: times recipe lines run as child processes through the job code: lines run
// directly and lines run through the shell, first from a small process and then after the
// process has grown to 512 MiB, where the cost of creating a child must stay the same.
// Prints the time per line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "filedef.h"
#include "function.h"
#include "make.h"
#include "strcache.h"
#include "variable.h"

namespace {

constexpr int lines = 200;

using clock_type = std::chrono::steady_clock;

// Runs a recipe of LINES copies of LINE for a new target and returns the time per line.
double ms_per_line(const char *line) {
  static int serial = 0;
  std::string recipe;
  for (int i = 0; i < lines; ++i)
    recipe += std::string(line) + "\n";
  const std::string name = "bench-target-" + std::to_string(serial++);
  file *f = enter_file(strcache_add(name.c_str()));
  f->is_target = 1;
  f->phony = 1;
  commands *cmds = static_cast<commands *>(xcalloc(sizeof(commands)));
  cmds->commands = xstrdup(recipe.c_str());
  f->cmds = cmds;

  const auto start = clock_type::now();
  execute_file_commands(f);  // serial: returns when the last line has ended
  const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
  if (f->update_status != 0)
    fprintf(stderr, "bench_jobs: the recipe `%s' failed\n", line);
  return ms / lines;
}

void report(const char *what) {
  printf("%-36s %8.3f ms/line direct %8.3f ms/line via the shell\n", what, ms_per_line("@true"),
         ms_per_line("@true;"));
}

}  // namespace

int main() {
  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_function_table();
  define_variable_global(".SHELLFLAGS", 11, "-c", o_default, 0, nullptr);
  define_automatic_variables();

  report("small process");

  // Touch every page, so that the memory is really part of the process.
  const size_t big = size_t{512} << 20;
  char *ballast = static_cast<char *>(xmalloc(big));
  memset(ballast, 1, big);
  report("after growing by 512 MiB");
  free(ballast);
  return 0;
}
