// misc.cpp: the house format of diagnostics, the directory announcement, debug levels,
// allocation that stops the program on failure, and the blank-separated word helpers.
#include <cerrno>
#include <cstdarg>
#include <unistd.h>

#include "make.h"

// One diagnostic put together on the stack and written in one call. Standard error has no
// buffer, so a line written piece by piece could be split by another invocation writing to the
// same terminal. No heap is used, since exhausted memory is reported this way too; a text
// longer than the space goes out in parts.
struct message_line {
  FILE *stream;
  size_t length;
  char text[1024];
};

// Appends FMT formatted with ARGS to LINE.
static void line_vappend(message_line &line, const char *fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  size_t room = sizeof line.text - line.length;
  int length = vsnprintf(line.text + line.length, room, fmt, args);
  if (length >= 0 && static_cast<size_t>(length) < room) {
    line.length += static_cast<size_t>(length);
  } else if (length >= 0) {
    fwrite(line.text, 1, line.length, line.stream);
    line.length = 0;
    vfprintf(line.stream, fmt, again);
  }
  va_end(again);
}

// Appends FMT formatted with the remaining arguments to LINE.
static void line_append(message_line &line, const char *fmt, ...) PRINTF_LIKE(2, 3);
static void line_append(message_line &line, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  line_vappend(line, fmt, args);
  va_end(args);
}

// Writes what LINE holds and flushes its stream.
static void line_write(message_line &line) {
  fwrite(line.text, 1, line.length, line.stream);
  fflush(line.stream);
}

// Whether the "Entering directory" line is out and not yet matched by "Leaving".
static int entered = 0;

// "prog: " at the top level, "prog[N]: " below it.
static void append_program_prefix(message_line &line) {
  if (makelevel == 0)
    line_append(line, "%s: ", program);
  else
    line_append(line, "%s[%u]: ", program, makelevel);
}

void message(int prefix, const char *fmt, ...) {
  log_working_directory(1);
  message_line line{stdout, 0, {}};
  if (fmt != nullptr) {
    if (prefix)
      append_program_prefix(line);
    va_list args;
    va_start(args, fmt);
    line_vappend(line, fmt, args);
    va_end(args);
    line_append(line, "\n");
  }
  line_write(line);
}

// The location prefix of `error` and `fatal`: "file:line: ", else the program's.
static void append_location_prefix(message_line &line, const floc *flocp) {
  if (flocp != nullptr && flocp->filenm != nullptr)
    line_append(line, "%s:%lu: ", flocp->filenm, flocp->lineno);
  else
    append_program_prefix(line);
}

void error(const floc *flocp, const char *fmt, ...) {
  log_working_directory(1);
  message_line line{stderr, 0, {}};
  append_location_prefix(line, flocp);
  va_list args;
  va_start(args, fmt);
  line_vappend(line, fmt, args);
  va_end(args);
  line_append(line, "\n");
  line_write(line);
}

void fatal(const floc *flocp, const char *fmt, ...) {
  log_working_directory(1);
  message_line line{stderr, 0, {}};
  append_location_prefix(line, flocp);
  line_append(line, "*** ");
  va_list args;
  va_start(args, fmt);
  line_vappend(line, fmt, args);
  va_end(args);
  line_append(line, "%s", _(".  Stop.\n"));
  line_write(line);
  die(2);
}

void perror_with_name(const char *str, const char *name) {
  error(nullptr, _("%s%s: %s"), str, name, strerror(errno));
}

void pfatal_with_name(const char *name) {
  fatal(nullptr, _("%s: %s"), name, strerror(errno));
}

void log_working_directory(int entering) {
  if (!print_directory_flag || entering == entered)
    return;
  entered = entering;

  if (print_data_base_flag)
    fputs("# ", stdout);
  if (makelevel == 0) {
    if (starting_directory == nullptr)
      printf(entering ? _("%s: Entering an unknown directory\n")
                      : _("%s: Leaving an unknown directory\n"),
             program);
    else
      printf(entering ? _("%s: Entering directory `%s'\n") : _("%s: Leaving directory `%s'\n"),
             program, starting_directory);
  } else {
    if (starting_directory == nullptr)
      printf(entering ? _("%s[%u]: Entering an unknown directory\n")
                      : _("%s[%u]: Leaving an unknown directory\n"),
             program, makelevel);
    else
      printf(entering ? _("%s[%u]: Entering directory `%s'\n")
                      : _("%s[%u]: Leaving directory `%s'\n"),
             program, makelevel, starting_directory);
  }
  fflush(stdout);
}

// The levels that the first letter of one --debug item adds; 0 for an unknown letter.
static int debug_levels_of(char letter) {
  switch (letter) {
  case 'a':
  case 'A':
    return debug_all;
  case 'b':
  case 'B':
    return debug_basic;
  case 'i':
  case 'I':
    return debug_basic | debug_implicit;
  case 'j':
  case 'J':
    return debug_jobs;
  case 'm':
  case 'M':
    return debug_basic | debug_makefiles;
  case 'v':
  case 'V':
    return debug_basic | debug_verbose;
  default:
    return 0;
  }
}

void decode_debug_flags() {
  if (debug_flag)
    db_level = debug_all;
  if (db_flags == nullptr)
    return;

  for (unsigned int i = 0; i < db_flags->idx; ++i) {
    const char *p = db_flags->list[i];
    for (;;) {
      int levels = debug_levels_of(*p);
      if (levels == 0)
        fatal(nullptr, _("unknown debug level specification `%s'"), p);
      db_level |= levels;
      // Only the first letter of an item counts; the rest up to the separator is skipped.
      while (*p != '\0' && *p != ',' && *p != ' ')
        ++p;
      if (*p == '\0')
        break;
      ++p;
    }
  }
}

void debug_signal_handler(int) {
  db_level = db_level ? 0 : debug_basic;
}

void out_of_memory() {
  fatal(nullptr, "%s", _("virtual memory exhausted"));
}

void *xmalloc(size_t size) {
  void *result = malloc(size ? size : 1);
  if (result == nullptr)
    out_of_memory();
  return result;
}

void *xcalloc(size_t size) {
  void *result = calloc(size ? size : 1, 1);
  if (result == nullptr)
    out_of_memory();
  return result;
}

void *xrealloc(void *ptr, size_t size) {
  void *result = ptr ? realloc(ptr, size ? size : 1) : malloc(size ? size : 1);
  if (result == nullptr)
    out_of_memory();
  return result;
}

char *xstrdup(const char *str) {
  char *result = strdup(str);
  if (result == nullptr)
    out_of_memory();
  return result;
}

char *xstrndup(const char *str, size_t length) {
  char *result = strndup(str, length);
  if (result == nullptr)
    out_of_memory();
  return result;
}

const char *concat(unsigned int count, ...) {
  static char *buffer = nullptr;
  static size_t capacity = 0;

  size_t length = 0;
  va_list args;
  va_start(args, count);
  while (count-- > 0) {
    const char *piece = va_arg(args, const char *);
    size_t piece_length = piece ? strlen(piece) : 0;
    if (piece_length == 0)
      continue;
    if (length + piece_length > capacity) {
      capacity = ((capacity ? capacity : 60) + piece_length) * 2;
      buffer = static_cast<char *>(xrealloc(buffer, capacity));
    }
    memcpy(buffer + length, piece, piece_length);
    length += piece_length;
  }
  va_end(args);

  if (length == capacity) {
    capacity = (capacity ? capacity : 60) * 2;
    buffer = static_cast<char *>(xrealloc(buffer, capacity));
  }
  buffer[length] = '\0';
  return buffer;
}

char *next_token(const char *s) {
  while (is_blank(*s))
    ++s;
  return const_cast<char *>(s);
}

char *end_of_token(const char *s) {
  while (*s != '\0' && !is_blank(*s))
    ++s;
  return const_cast<char *>(s);
}

char *find_next_token(const char **ptr, unsigned int *lengthptr) {
  const char *p = next_token(*ptr);
  if (*p == '\0')
    return nullptr;
  *ptr = end_of_token(p);
  if (lengthptr != nullptr)
    *lengthptr = static_cast<unsigned int>(*ptr - p);
  return const_cast<char *>(p);
}

char *lindex(const char *s, const char *limit, int c) {
  for (; s < limit; ++s)
    if (*s == c)
      return const_cast<char *>(s);
  return nullptr;
}

void db_line(int level, unsigned int depth, const char *fmt, ...) {
  if (!ISDB(level))
    return;
  print_spaces(depth);
  va_list args;
  va_start(args, fmt);
  vprintf(_(fmt), args);
  va_end(args);
  fflush(stdout);
}

void print_spaces(unsigned int n) {
  while (n-- > 0)
    putchar(' ');
}

int alpha_compare(const void *a, const void *b) {
  const char *s1 = *static_cast<const char *const *>(a);
  const char *s2 = *static_cast<const char *const *>(b);
  if (static_cast<signed char>(*s1) != static_cast<signed char>(*s2))
    return static_cast<signed char>(*s1) - static_cast<signed char>(*s2);
  return strcmp(s1, s2);
}

void user_access() {}
void make_access() {}
void child_access() {}

void close_stdout() {
  int prev_fail = ferror(stdout);
  int fclose_fail = fclose(stdout);
  if (!prev_fail && !fclose_fail)
    return;
  if (fclose_fail)
    error(nullptr, _("write error: %s"), strerror(errno));
  else
    error(nullptr, "%s", _("write error"));
  _exit(1);
}
