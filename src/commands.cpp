// commands.cpp: recipes. For now only their data-base printout, which the printouts of
// rules and files share.
#include "commands.h"

#include <cstdio>
#include <cstring>

#include "read.h"

void print_commands(const commands *cmds) {
  fputs(_("#  recipe to execute"), stdout);
  if (cmds->fileinfo.filenm == nullptr)
    puts(_(" (built-in):"));
  else
    printf(_(" (from `%s', line %lu):\n"), cmds->fileinfo.filenm, cmds->fileinfo.lineno);

  // Every physical line, escaped newlines included, shows behind the prefix as it would be
  // written in a makefile.
  const char *s = cmds->commands;
  while (*s != '\0') {
    const char *end = strchr(s, '\n');
    if (end == nullptr)
      end = s + strlen(s);
    printf("%c%.*s\n", cmd_prefix, static_cast<int>(end - s), s);
    s = *end == '\n' ? end + 1 : end;
  }
}
