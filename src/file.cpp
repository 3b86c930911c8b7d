// file.cpp: the file table and the prerequisite chains that link its records into the
// dependency graph, the merging of two records that turn out to name one file, and the
// time stamps that say how old each file is. Also the pass that completes the graph after
// reading (secondary expansion, special targets), the removal of intermediate files at the
// end, and the file records of the data-base printout.
#include "filedef.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "commands.h"
#include "expand.h"
#include "make.h"
#include "read.h"
#include "strcache.h"
#include "variable.h"

hash_table files;
int snapped_deps = 0;

// `.SECONDARY' without prerequisites: every file is intermediate and none is ever removed.
static int all_secondary = 0;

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

// One record of the file section, and after it the later entries of its double-colon chain.
static void print_file(const file *f) {
  for (; f != nullptr; f = f->prev) {
    putchar('\n');
    if (!f->is_target)
      puts(_("# Not a target:"));
    printf("%s:%s", f->name, f->double_colon != nullptr ? ":" : "");
    print_prereqs(f->deps);

    if (f->precious)
      puts(_("#  Precious file (prerequisite of .PRECIOUS)."));
    if (f->phony)
      puts(_("#  Phony target (prerequisite of .PHONY)."));
    if (f->cmd_target)
      puts(_("#  Command line target."));
    if (f->dontcare)
      puts(_("#  A default, MAKEFILES, or -include/sinclude makefile."));
    puts(f->tried_implicit ? _("#  Implicit rule search has been done.")
                           : _("#  Implicit rule search has not been done."));
    if (f->stem != nullptr)
      printf(_("#  Implicit/static pattern stem: `%s'\n"), f->stem);
    if (f->intermediate)
      puts(_("#  File is an intermediate prerequisite."));
    if (f->also_make != nullptr) {
      fputs(_("#  Also makes:"), stdout);
      for (const dep *d = f->also_make; d != nullptr; d = d->next)
        printf(" %s", prereq_name(d));
      putchar('\n');
    }

    if (f->last_mtime == MTIME_UNKNOWN) {
      puts(_("#  Modification time never checked."));
    } else if (f->last_mtime == MTIME_NONEXISTENT) {
      puts(_("#  File does not exist."));
    } else if (f->last_mtime == MTIME_OLD) {
      puts(_("#  File is very old."));
    } else {
      char buf[FILE_TIMESTAMP_PRINT_SIZE];
      file_timestamp_sprintf(buf, f->last_mtime);
      printf(_("#  Last modified %s\n"), buf);
    }
    puts(f->updated ? _("#  File has been updated.") : _("#  File has not been updated."));

    const char *bad_state = nullptr;
    switch (f->command_state) {
    case cs_running:
      puts(_("#  Recipe currently running (THIS IS A BUG)."));
      break;
    case cs_deps_running:
      puts(_("#  Dependencies recipe running (THIS IS A BUG)."));
      break;
    case cs_not_started:
    case cs_finished:
      switch (f->update_status) {
      case -1:
        break;
      case 0:
        puts(_("#  Successfully updated."));
        break;
      case 1:
        puts(_("#  Needs to be updated (-q is set)."));
        break;
      case 2:
        puts(_("#  Failed to be updated."));
        break;
      default:
        bad_state = _("#  Invalid value in `update_status' member!");
        break;
      }
      break;
    default:
      bad_state = _("#  Invalid value in `command_state' member!");
      break;
    }
    if (bad_state != nullptr) {
      // No input can produce such a record: the program itself is broken, and what was
      // printed so far is all the help a report can get.
      puts(bad_state);
      fflush(stdout);
      fflush(stderr);
      abort();
    }

    print_file_variables(f);
    if (f->cmds != nullptr)
      print_commands(f->cmds);
  }
}

static void print_file_item(void *item) {
  print_file(static_cast<const file *>(item));
}

void print_file_data_base() {
  puts(_("\n# Files"));
  hash_map(&files, print_file_item);
  fputs(_("\n# files hash-table stats:\n# "), stdout);
  // The line stays open: the next section begins with its own newline.
  hash_print_stats(&files, stdout);
}

// --- Completing the graph after reading ---

// Expands the prerequisites of F that were kept for secondary expansion, in F's own
// variable context with F's automatic variables, and puts what they name in their place.
static void expand_deps(file *f) {
  const char *file_stem = f->stem;
  bool initialized = false;

  f->updating = 0;

  dep **link = &f->deps;
  while (dep *d = *link) {
    if (d->name == nullptr || !d->need_2nd_expansion) {
      link = &d->next;
      continue;
    }

    // In a static pattern rule every `%' stands for the stem, which `$*' expands to.
    if (d->staticpattern) {
      std::string text;
      for (const char *p = d->name; *p != '\0'; ++p)
        if (*p == '%')
          text += "$*";
        else
          text += *p;
      free(const_cast<char *>(d->name));
      d->name = xstrdup(text.c_str());
      d->staticpattern = 0;
    }

    if (!initialized) {
      initialize_file_variables(f, 0);
      initialized = true;
    }

    // Each static pattern rule has its own stem, and `$*' must show the one of the rule
    // that wrote this prerequisite.
    if (d->stem != nullptr)
      f->stem = d->stem;
    set_file_variables(f);
    char *text = variable_expand_for_file(d->name, f);
    if (d->stem != nullptr)
      f->stem = file_stem;
    free(const_cast<char *>(d->name));
    d->name = nullptr;

    dep *expanded = enter_prereqs(split_prereqs(text), d->stem);
    if (expanded == nullptr) {
      *link = d->next;
      free(d);
      continue;
    }

    // The new links take D's place; the link after D follows the last of them.
    dep *last = expanded;
    while (last->next != nullptr)
      last = last->next;
    last->next = d->next;
    *link = expanded;
    link = &last->next;
    free(d);
  }
}

static void reset_updating(void *item) {
  static_cast<file *>(item)->updating = 0;
}

static void set_intermediate(void *item) {
  static_cast<file *>(item)->intermediate = 1;
}

// Calls MARK for every entry of the double-colon chain of every file named in DEPS.
template <typename F> static void for_each_prerequisite(const dep *deps, F mark) {
  for (const dep *d = deps; d != nullptr; d = d->next)
    for (file *p = d->file; p != nullptr; p = p->prev)
      mark(p);
}

// Calls MARK for the prerequisites of every entry of the special target NAME, if it exists.
template <typename F> static void mark_prerequisites_of(const char *name, F mark) {
  for (const file *f = lookup_file(name); f != nullptr; f = f->prev)
    for_each_prerequisite(f->deps, mark);
}

// `.IGNORE' and `.SILENT': written alone they set the program-wide SETTING; with
// prerequisites they add FLAG to the recipe lines of those files only. Named merely as a
// prerequisite somewhere, they do nothing.
static void apply_recipe_flag_target(const char *name, int *setting, int flag) {
  const file *f = lookup_file(name);
  if (f == nullptr || !f->is_target)
    return;
  if (f->deps == nullptr)
    *setting = 1;
  else
    for_each_prerequisite(f->deps, [flag](file *p) { p->command_flags |= flag; });
}

void snap_deps() {
  // From here on no rule may be recorded, not even by an expansion below.
  snapped_deps = 1;

  if (second_expansion) {
    // Expansions enter new files and may grow the table under our feet, so work on a
    // snapshot; the files entered meanwhile have nothing left to expand.
    void **snapshot = hash_dump(&files, nullptr, nullptr);

    // The suffixes first: `$$*' of the other files is computed from them.
    file *suffixes = lookup_file(".SUFFIXES");
    const char *suffixes_name = suffixes != nullptr ? suffixes->name : nullptr;
    for (file *f = suffixes; f != nullptr; f = f->prev)
      expand_deps(f);

    for (void **slot = snapshot; *slot != nullptr; ++slot)
      for (file *f = static_cast<file *>(*slot); f != nullptr; f = f->prev)
        if (f->name != suffixes_name)
          expand_deps(f);
    free(snapshot);
  } else {
    hash_map(&files, reset_updating);
  }

  mark_prerequisites_of(".PRECIOUS", [](file *p) { p->precious = 1; });
  mark_prerequisites_of(".LOW_RESOLUTION_TIME", [](file *p) { p->low_resolution_time = 1; });
  mark_prerequisites_of(".PHONY", [](file *p) {
    // A phony target is never a file: it counts as missing, so its recipe always runs.
    p->phony = 1;
    p->is_target = 1;
    p->last_mtime = MTIME_NONEXISTENT;
    p->mtime_before_update = MTIME_NONEXISTENT;
  });
  mark_prerequisites_of(".INTERMEDIATE", [](file *p) { p->intermediate = 1; });

  for (const file *f = lookup_file(".SECONDARY"); f != nullptr; f = f->prev) {
    if (f->deps != nullptr) {
      for_each_prerequisite(f->deps, [](file *p) { p->intermediate = p->secondary = 1; });
    } else {
      all_secondary = 1;
      hash_map(&files, set_intermediate);
    }
  }

  file *f = lookup_file(".EXPORT_ALL_VARIABLES");
  if (f != nullptr && f->is_target)
    export_all_variables = 1;

  apply_recipe_flag_target(".IGNORE", &ignore_errors_flag, line_noerror);
  apply_recipe_flag_target(".SILENT", &silent_flag, line_silent);

  f = lookup_file(".NOTPARALLEL");
  if (f != nullptr && f->is_target)
    not_parallel = 1;
}

// --- Intermediate files ---

void remove_intermediates(int sig) {
  // Under -q and -t no recipe ran, so nothing was made on the way; a bare `.SECONDARY'
  // keeps everything.
  if (question_flag || touch_flag || all_secondary)
    return;
  // Interrupted under -n: nothing was made, and a list of what was not made helps nobody.
  if (sig && just_print_flag)
    return;

  bool announced = false;  // the debug line, once per call
  bool rm_started = false;
  for (unsigned long i = 0; i < files.ht_size; ++i) {
    if (HASH_VACANT(files.ht_vec[i]))
      continue;
    file *f = static_cast<file *>(files.ht_vec[i]);
    // An optional makefile is removed even when precious: it was never asked for.
    if (!f->intermediate || f->secondary || f->cmd_target || (f->precious && !f->dontcare))
      continue;
    // Nothing tried to make it, so it is not ours to remove (it may be a source).
    if (f->update_status == -1)
      continue;

    int status = 0;
    int unlink_errno = 0;
    if (!just_print_flag) {
      status = unlink(f->name);
      unlink_errno = errno;
      if (status < 0 && unlink_errno == ENOENT)
        continue;
    }
    if (f->dontcare)
      continue;

    if (sig) {
      error(nullptr, _("*** Deleting intermediate file `%s'"), f->name);
    } else {
      if (!announced && ISDB(debug_basic)) {
        fputs(_("Removing intermediate files...\n"), stdout);
        fflush(stdout);
      }
      announced = true;
      if (!silent_flag) {
        // One line that reads like the shell command deleting them all.
        fputs(rm_started ? " " : "rm ", stdout);
        rm_started = true;
        fputs(f->name, stdout);
        fflush(stdout);
      }
    }
    if (status < 0) {
      // The output above may have changed errno since the unlink failed.
      errno = unlink_errno;
      perror_with_name("unlink: ", f->name);
    }
  }

  if (rm_started && !sig) {
    putchar('\n');
    fflush(stdout);
  }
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
