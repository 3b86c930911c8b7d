// ar.cpp: archive member references. A name `lib(member)' is split into the archive and the
// member, and the archive scanner answers for the member's date, for touching it and for
// wildcard listings of the members.
#include "ar.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <vector>

#include "arscan.h"
#include "dep.h"
#include "dir.h"
#include "filedef.h"
#include "make.h"
#include "remake.h"
#include "strcache.h"

int ar_name(const char *name) {
  const char *open = strchr(name, '(');
  if (open == nullptr || open == name)
    return 0;
  const char *end = open + strlen(open) - 1;
  if (*end != ')' || end == open + 1)
    return 0;
  if (open[1] == '(' && end[-1] == ')')
    fatal(nullptr, _("attempt to use unsupported feature: `%s'"), name);
  return 1;
}

void ar_parse_name(const char *name, char **arname, char **memname) {
  char *copy = xstrdup(name);
  copy[strlen(copy) - 1] = '\0';  // the final `)'
  char *open = strchr(copy, '(');
  assert(open != nullptr && open != copy && "not a member reference");
  *open = '\0';
  *arname = copy;
  *memname = open + 1;
}

// A member function for `ar_scan': the date of the member that ARG names, else 0.
static long member_date(int, const char *mem, int truncated, long, long, long, long date, int, int,
                        int, void *arg) {
  return ar_name_equal(static_cast<const char *>(arg), mem, truncated) ? date : 0;
}

std::time_t ar_member_date(const char *name) {
  char *arname;
  char *memname;
  ar_parse_name(name, &arname, &memname);

  // The archive's own time goes into the file table on the way, so that the members of one
  // archive do not each make it be asked for again.
  file *arfile = lookup_file(arname);
  if (arfile == nullptr && file_exists_p(arname))
    arfile = enter_file(strcache_add(arname));
  if (arfile != nullptr)
    f_mtime(arfile, 0);

  // A date of 0 cannot stop the scan, so such a member counts as missing.
  const long date = ar_scan(arname, member_date, memname);
  free(arname);
  return date > 0 ? static_cast<std::time_t>(date) : -1;
}

int ar_touch(const char *name) {
  char *arname;
  char *memname;
  ar_parse_name(name, &arname, &memname);

  // The file table keeps the archive's time from before the touch.
  const char *interned = strcache_add(arname);
  file *arfile = lookup_file(interned);
  if (arfile == nullptr)
    arfile = enter_file(interned);
  f_mtime(arfile, 0);

  int status = 1;
  switch (ar_member_touch(arname, memname)) {
  case 0:
    status = 0;
    break;
  case 1:
    error(nullptr, _("touch: Member `%s' does not exist in `%s'"), memname, arname);
    break;
  case -1:
    error(nullptr, _("touch: Archive `%s' does not exist"), arname);
    break;
  case -2:
    error(nullptr, _("touch: `%s' is not a valid archive"), arname);
    break;
  case -3:
    perror_with_name("touch: ", arname);
    break;
  default:
    error(nullptr, _("touch: Bad return code from ar_member_touch on `%s'"), name);
    break;
  }
  free(arname);
  return status;
}

// --- Wildcards over the members ---

// Whether PATTERN holds a wildcard: `?', `*', or a `]' closing a `['. With QUOTE a backslash
// makes the character after it plain. (The C library's `glob_pattern_p' is an extension that
// not every system has, hence a name of our own.)
static int member_pattern_p(const char *pattern, int quote) {
  bool bracket = false;
  for (const char *p = pattern; *p != '\0'; ++p) {
    switch (*p) {
    case '?':
    case '*':
      return 1;
    case '[':
      bracket = true;
      break;
    case ']':
      if (bracket)
        return 1;
      break;
    case '\\':
      if (quote && p[1] != '\0')
        ++p;
      break;
    default:
      break;
    }
  }
  return 0;
}

// One wildcard listing of members on its way through the scan.
template <typename T> struct ar_glob_state {
  const char *arname;
  const char *pattern;  // matched against each member's name
  unsigned int size;    // of each record made: the caller's record type
  T *chain;             // the records made so far, newest first
  unsigned int n;       // the number of records made
};

// A member function for `ar_scan': a record for every member whose name matches. It never
// stops the scan.
template <typename T>
static long glob_match(int, const char *mem, int, long, long, long, long, int, int, int,
                       void *arg) {
  auto *state = static_cast<ar_glob_state<T> *>(arg);
  // The symbol table has an empty name, which `*' would match: `lib.a()' names nothing.
  if (*mem == '\0' || fnmatch(state->pattern, mem, FNM_PATHNAME | FNM_PERIOD) != 0)
    return 0;
  T *rec = static_cast<T *>(xcalloc(state->size));
  rec->name = strcache_add(concat(4, state->arname, "(", mem, ")"));
  rec->next = state->chain;
  state->chain = rec;
  ++state->n;
  return 0;
}

template <typename T> T *ar_glob(const char *arname, const char *member_pattern) {
  if (!member_pattern_p(member_pattern, 1))
    return nullptr;

  ar_glob_state<T> state{arname, member_pattern, sizeof(T), nullptr, 0};
  // Members matched before a read failure still count, and an archive that cannot be read
  // simply has no members to match.
  ar_scan(arname, glob_match<T>, &state);
  if (state.chain == nullptr)
    return nullptr;

  // The records stay where they are; their names are handed out again in sorted order.
  std::vector<const char *> names;
  names.reserve(state.n);
  for (const T *r = state.chain; r != nullptr; r = r->next)
    names.push_back(r->name);
  qsort(names.data(), names.size(), sizeof(const char *), alpha_compare);
  size_t i = 0;
  for (T *r = state.chain; r != nullptr; r = r->next)
    r->name = names[i++];
  return state.chain;
}

template nameseq *ar_glob<nameseq>(const char *, const char *);
template dep *ar_glob<dep>(const char *, const char *);
