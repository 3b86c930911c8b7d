// file.cpp: the file table and the prerequisite chains that link its records into the
// dependency graph, the merging of two records that turn out to name one file, and the
// time stamps that say how old each file is.
#include "filedef.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>

#include "commands.h"
#include "make.h"
#include "read.h"
#include "strcache.h"
#include "variable.h"

hash_table files;
int snapped_deps = 0;

// --- Time stamps ---

file_timestamp file_timestamp_cons(const char *fname, std::time_t s, int ns) {
  file_timestamp product = static_cast<file_timestamp>(s) << FILE_TIMESTAMP_LO_BITS;
  file_timestamp ts = product + static_cast<file_timestamp>(ns + 3);

  if (static_cast<std::uint64_t>(s) <= FILE_TIMESTAMP_S_MAX && product <= ts &&
      ts <= MTIME_ORDINARY_MAX)
    return ts;

  // Dates before 1970 and far beyond the range both get the nearest time we can hold,
  // so that comparisons with them still come out the right way round.
  ts = s <= 2 ? MTIME_ORDINARY_MIN : MTIME_ORDINARY_MAX;
  char buf[FILE_TIMESTAMP_PRINT_SIZE];
  file_timestamp_sprintf(buf, ts);
  error(nullptr, _("%s: Timestamp out of range; substituting %s"),
        fname != nullptr ? fname : _("Current time"), buf);
  return ts;
}

file_timestamp file_timestamp_now(int *resolution) {
  std::time_t s;
  int ns;

  // The finest clock the system offers; each fallback is coarser, and the resolution
  // tells the caller how far "now" may lag behind a file's time stamp.
  timespec now_ts;
  timeval now_tv;
  if (clock_gettime(CLOCK_REALTIME, &now_ts) == 0) {
    *resolution = 1;
    s = now_ts.tv_sec;
    ns = static_cast<int>(now_ts.tv_nsec);
  } else if (gettimeofday(&now_tv, nullptr) == 0) {
    *resolution = 1000;
    s = now_tv.tv_sec;
    ns = static_cast<int>(now_tv.tv_usec) * 1000;
  } else {
    // time() fails only with a bad pointer; a failure gives -1, which the constructor
    // reports and replaces by the smallest time.
    *resolution = 1000000000;
    s = time(nullptr);
    ns = 0;
  }
  return file_timestamp_cons(nullptr, s, ns);
}

void file_timestamp_sprintf(char *buf, file_timestamp ts) {
  std::time_t t = static_cast<std::time_t>(file_timestamp_s(ts));
  tm local;
  int n;
  if (localtime_r(&t, &local) != nullptr)
    n = snprintf(buf, FILE_TIMESTAMP_PRINT_SIZE, "%04d-%02d-%02d %02d:%02d:%02d",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec);
  else if (t < 0)
    n = snprintf(buf, FILE_TIMESTAMP_PRINT_SIZE, "%ld", static_cast<long>(t));
  else
    n = snprintf(buf, FILE_TIMESTAMP_PRINT_SIZE, "%lu", static_cast<unsigned long>(t));

  char *p = buf + n;
  p += snprintf(p, FILE_TIMESTAMP_PRINT_SIZE - n, ".%09d", file_timestamp_ns(ts));

  // Whole seconds print without a fraction, and a fraction without its trailing zeros.
  while (p[-1] == '0')
    --p;
  if (p[-1] == '.')
    --p;
  *p = '\0';
}

// --- The table ---

static unsigned long file_hash_1(const void *key) {
  return text_hash_1(static_cast<const file *>(key)->hname);
}

static unsigned long file_hash_2(const void *key) {
  return text_hash_2(static_cast<const file *>(key)->hname);
}

static int file_hash_cmp(const void *x, const void *y) {
  const char *xname = static_cast<const file *>(x)->hname;
  const char *yname = static_cast<const file *>(y)->hname;
  // Names in the table are interned, so equal names almost always share a pointer.
  if (xname == yname)
    return 0;
  return strcmp(xname, yname);
}

void init_hash_files() {
  hash_init(&files, 1000, file_hash_1, file_hash_2, file_hash_cmp);
}

file *lookup_file(const char *name) {
  assert(*name != '\0' && "lookup of an empty file name");

  // "./a", ".//a" and "././a" all name the file a; "./" alone names the directory.
  while (name[0] == '.' && name[1] == '/' && name[2] != '\0') {
    name += 2;
    while (*name == '/')
      ++name;
  }
  if (*name == '\0')
    name = "./";

  file key{};
  key.hname = name;
  return static_cast<file *>(hash_find_item(&files, &key));
}

file *enter_file(const char *name) {
  assert(*name != '\0' && "entering an empty file name");
  assert(strcache_iscached(name) && "file names must be interned");

  file key{};
  key.hname = name;
  void **slot = hash_find_slot(&files, &key);
  file *f = HASH_VACANT(*slot) ? nullptr : static_cast<file *>(*slot);
  if (f != nullptr && f->double_colon == nullptr)
    return f;

  file *new_file = static_cast<file *>(xcalloc(sizeof(file)));
  new_file->name = new_file->hname = name;
  new_file->update_status = -1;

  if (f == nullptr) {
    new_file->last = new_file;
    hash_insert_at(&files, new_file, slot);
  } else {
    // Another entry of a double-colon rule: it joins the end of the chain, which stays
    // in definition order, and only the first entry remains in the table.
    new_file->double_colon = f;
    f->last->prev = new_file;
    f->last = new_file;
  }
  return new_file;
}

// The three-line warning when two records with different recipes become one file; the
// recipe of TO is kept.
static void report_recipe_conflict(const file *from, const file *to, const char *to_hname) {
  const floc *where = &from->cmds->fileinfo;
  if (to->cmds->fileinfo.filenm != nullptr)
    error(where, _("Recipe was specified for file `%s' at %s:%lu,"), to->name,
          to->cmds->fileinfo.filenm, to->cmds->fileinfo.lineno);
  else
    error(where, _("Recipe for file `%s' was found by implicit rule search,"), to->name);
  error(where, _("but `%s' is now considered the same file as `%s'."), from->name, to_hname);
  error(where, _("Recipe for `%s' will be ignored in favor of the one for `%s'."), from->name,
        to->name);
}

// Folds FROM, which already carries the key of TO, into TO.
static void merge_file(file *from, file *to, const char *to_hname) {
  if (from->cmds != nullptr) {
    if (to->cmds == nullptr)
      to->cmds = from->cmds;
    else if (from->cmds != to->cmds)
      report_recipe_conflict(from, to, to_hname);
  }

  if (to->deps == nullptr) {
    to->deps = from->deps;
  } else {
    dep *d = to->deps;
    while (d->next != nullptr)
      d = d->next;
    d->next = from->deps;
  }

  merge_variable_set_lists(&to->variables, from->variables);

  if (to->double_colon != nullptr && from->is_target && from->double_colon == nullptr)
    fatal(nullptr, _("can't rename single-colon `%s' to double-colon `%s'"), from->name, to_hname);
  if (to->double_colon == nullptr && from->double_colon != nullptr) {
    if (to->is_target)
      fatal(nullptr, _("can't rename double-colon `%s' to single-colon `%s'"), from->name,
            to_hname);
    to->double_colon = from->double_colon;
  }

  if (from->last_mtime > to->last_mtime)
    to->last_mtime = from->last_mtime;
  to->mtime_before_update = from->mtime_before_update;

  to->precious |= from->precious;
  to->tried_implicit |= from->tried_implicit;
  to->updating |= from->updating;
  to->updated |= from->updated;
  to->is_target |= from->is_target;
  to->cmd_target |= from->cmd_target;
  to->phony |= from->phony;
  to->ignore_vpath |= from->ignore_vpath;

  from->renamed = to;
}

void rehash_file(file *from, const char *to_hname) {
  if (from->hname == to_hname)
    return;

  const char *old_hname = from->hname;
  from = follow_renamed(from);
  assert(strcmp(from->hname, old_hname) == 0 && "renamed record changed its key");
  // A double-colon chain moves as one, and only its first entry is in the table.
  if (from->double_colon != nullptr)
    from = follow_renamed(from->double_colon);

  void *held = hash_delete(&files, from);
  assert(held == from && "renaming a record that is not the one in the table");
  (void)held;

  for (file *f = from; f != nullptr; f = f->prev)
    f->hname = to_hname;

  void **slot = hash_find_slot(&files, from);
  if (HASH_VACANT(*slot)) {
    hash_insert_at(&files, from, slot);
    return;
  }
  merge_file(from, static_cast<file *>(*slot), to_hname);
}

void rename_file(file *from, const char *to_hname) {
  rehash_file(from, to_hname);
  for (file *f = from; f != nullptr; f = f->prev)
    f->name = f->hname;
}

// --- Prerequisite chains ---

dep *split_prereqs(char *text) {
  char *p = text;
  dep *deps = parse_file_seq<dep>(&p, '|', nullptr, 0);
  if (*p != '|')
    return deps;

  ++p;
  dep *order_only = parse_file_seq<dep>(&p, 0, nullptr, 0);
  for (dep *d = order_only; d != nullptr; d = d->next)
    d->ignore_mtime = 1;
  if (deps == nullptr)
    return order_only;
  dep *last = deps;
  while (last->next != nullptr)
    last = last->next;
  last->next = order_only;
  return deps;
}

dep *enter_prereqs(dep *deps, const char *stem) {
  if (deps == nullptr)
    return nullptr;

  if (stem != nullptr) {
    dep **link = &deps;
    std::string name;
    while (dep *d = *link) {
      // The search unquotes in place, so it works on a copy of the interned name.
      name = d->name;
      char *percent = find_percent(name.data());
      if (percent != nullptr) {
        size_t at = percent - name.data();
        name.resize(strlen(name.c_str()));
        name.replace(at, 1, stem);
        if (name.empty()) {
          // "%" with an empty stem names nothing at all.
          *link = d->next;
          free(d);
          continue;
        }
        d->name = strcache_add(name.c_str());
      }
      d->stem = stem;
      d->staticpattern = 1;
      link = &d->next;
    }
  }

  for (dep *d = deps; d != nullptr; d = d->next) {
    if (d->need_2nd_expansion)
      continue;
    file *f = lookup_file(d->name);
    d->file = f != nullptr ? f : enter_file(d->name);
    d->staticpattern = 0;
    d->name = nullptr;
  }
  return deps;
}

void set_command_state(file *f, cmd_state state) {
  f->command_state = state;
  for (dep *d = f->also_make; d != nullptr; d = d->next)
    d->file->command_state = state;
}

dep *copy_dep_chain(const dep *d) {
  dep *head = nullptr;
  dep **link = &head;
  for (; d != nullptr; d = d->next) {
    dep *c = static_cast<dep *>(xmalloc(sizeof(dep)));
    *c = *d;
    if (c->need_2nd_expansion)
      c->name = xstrdup(c->name);
    c->next = nullptr;
    *link = c;
    link = &c->next;
  }
  return head;
}

void free_dep_chain(dep *d) {
  while (d != nullptr) {
    dep *next = d->next;
    free(d);
    d = next;
  }
}

void free_ns_chain(nameseq *ns) {
  while (ns != nullptr) {
    nameseq *next = ns->next;
    free(ns);
    ns = next;
  }
}

// --- Printing ---

void print_prereqs(const dep *deps) {
  for (const dep *d = deps; d != nullptr; d = d->next)
    if (!d->ignore_mtime)
      printf(" %s", prereq_name(d));

  bool first = true;
  for (const dep *d = deps; d != nullptr; d = d->next) {
    if (!d->ignore_mtime)
      continue;
    printf(first ? " | %s" : " %s", prereq_name(d));
    first = false;
  }
  putchar('\n');
}

// --- Checks ---

// Reports FIELD of the record named OWNER when its VALUE is set but not interned.
static void verify_cached(const char *owner, const char *field, const char *value) {
  if (value != nullptr && !strcache_iscached(value))
    error(nullptr, _("%s: Field '%s' not cached: %s\n"), owner, field, value);
}

static void verify_file(void *item) {
  const file *f = static_cast<const file *>(item);
  verify_cached(f->name, "name", f->name);
  verify_cached(f->name, "hname", f->hname);
  verify_cached(f->name, "stem", f->stem);
  for (const dep *d = f->deps; d != nullptr; d = d->next) {
    // A name waiting for secondary expansion is owned text, not an interned name.
    if (!d->need_2nd_expansion)
      verify_cached(prereq_name(d), "name", d->name);
    verify_cached(prereq_name(d), "stem", d->stem);
  }
}

void verify_file_data_base() {
  hash_map(&files, verify_file);
}
