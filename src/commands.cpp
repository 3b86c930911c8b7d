// commands.cpp: recipes. Splitting a recipe into lines with their prefix flags, starting the
// recipe of a target with its automatic variables, the recipe part of the data-base
// printout, and the clean-up after a fatal signal: half-made targets go, then the program
// dies of the same signal.
#include "commands.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ar.h"
#include "dep.h"
#include "expand.h"
#include "filedef.h"
#include "hash.h"
#include "job.h"
#include "read.h"
#include "remake.h"
#include "rule.h"
#include "strcache.h"
#include "variable.h"

volatile sig_atomic_t handling_fatal_signal = 0;

// --- Splitting ---

// The position of the newline that ends the line starting at P, or of P's terminator. A
// newline behind an odd run of backslashes is escaped: the two stay inside the line and the
// shell command construction deals with them.
static const char *end_of_recipe_line(const char *p) {
  const char *end = p;
  for (;;) {
    end = strchr(end, '\n');
    if (end == nullptr)
      return p + strlen(p);
    const char *run = end;
    while (run > p && run[-1] == '\\')
      --run;
    if ((end - run) % 2 == 0)
      return end;
    ++end;
  }
}

// The flags of the prefix characters of LINE, and of a $(MAKE) reference in the rest.
static unsigned char line_flags_of(const char *line) {
  unsigned char flags = 0;
  const char *p = line;
  for (;; ++p) {
    if (*p == '+')
      flags |= line_recurse;
    else if (*p == '@')
      flags |= line_silent;
    else if (*p == '-')
      flags |= line_noerror;
    else if (!is_blank(*p))
      break;
  }
  // A line that runs the program itself must run under -n, -t and -q too, so that the
  // sub-invocation can show what it would do.
  if (!(flags & line_recurse) &&
      (strstr(p, "$(MAKE)") != nullptr || strstr(p, "${MAKE}") != nullptr))
    flags |= line_recurse;
  return flags;
}

void chop_commands(commands *cmds) {
  if (cmds == nullptr || cmds->command_lines != nullptr)
    return;

  std::vector<char *> lines;
  if (one_shell) {
    // The whole recipe is one script for one shell.
    size_t length = strlen(cmds->commands);
    if (length > 0 && cmds->commands[length - 1] == '\n')
      --length;
    lines.push_back(xstrndup(cmds->commands, length));
  } else {
    const char *p = cmds->commands;
    while (*p != '\0') {
      const char *end = end_of_recipe_line(p);
      lines.push_back(xstrndup(p, size_t(end - p)));
      p = *end != '\0' ? end + 1 : end;
    }
  }

  // At least one entry each, so that a recipe of no lines still reads as split.
  const size_t n = lines.size();
  cmds->command_lines = static_cast<char **>(xmalloc((n > 0 ? n : 1) * sizeof(char *)));
  cmds->lines_flags = static_cast<unsigned char *>(xmalloc(n > 0 ? n : 1));
  cmds->ncommand_lines = static_cast<unsigned int>(n);
  cmds->any_recurse = 0;
  for (size_t i = 0; i < n; ++i) {
    cmds->command_lines[i] = lines[i];
    cmds->lines_flags[i] = line_flags_of(lines[i]);
    cmds->any_recurse |= cmds->lines_flags[i] & line_recurse;
  }
}

// --- Starting a recipe ---

// White space as the C locale knows it.
static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void execute_file_commands(file *file) {
  const char *p = file->cmds->commands;
  while (*p != '\0' && (is_space(*p) || *p == '-' || *p == '@'))
    ++p;

  // Only prefixes and blanks: there is nothing to run, and the target counts as made.
  if (*p == '\0') {
    set_command_state(file, cs_running);
    file->update_status = 0;
    notice_finished_file(file);
    return;
  }

  initialize_file_variables(file, 0);
  set_file_variables(file);
  new_job(file);
}

// --- The data-base printout ---

void print_commands(const commands *cmds) {
  fputs(_("#  recipe to execute"), stdout);
  if (cmds->fileinfo.filenm == nullptr)
    puts(_(" (built-in):"));
  else
    printf(_(" (from `%s', line %lu):\n"), cmds->fileinfo.filenm, cmds->fileinfo.lineno);

  // Every newline ends a printed line, escaped or not: the printout shows the text as read.
  const char *s = cmds->commands;
  while (*s != '\0') {
    const char *end = strchr(s, '\n');
    if (end == nullptr)
      end = s + strlen(s);
    printf("%c%.*s\n", cmd_prefix, static_cast<int>(end - s), s);
    s = *end != '\0' ? end + 1 : end;
  }
}

// --- Deleting half-made targets ---

void delete_target(file *file, const char *on_behalf_of) {
  if (file->precious || file->phony)
    return;

  // Removing the whole archive would lose every other member, so a member is left in place;
  // a date that moved means the recipe got as far as rewriting it, which the user must hear.
  if (ar_name(file->name)) {
    const std::time_t recorded = file->last_mtime == MTIME_NONEXISTENT
                                     ? -1
                                     : static_cast<std::time_t>(file_timestamp_s(file->last_mtime));
    if (ar_member_date(file->name) != recorded) {
      if (on_behalf_of != nullptr)
        error(nullptr, _("*** [%s] Archive member `%s' may be bogus; not deleted"), on_behalf_of,
              file->name);
      else
        error(nullptr, _("*** Archive member `%s' may be bogus; not deleted"), file->name);
    }
    return;
  }

  struct stat st;
  int e;
  do
    e = stat(file->name, &st);
  while (e < 0 && errno == EINTR);
  if (e != 0)
    return;

  // A file the job did not touch is still the one we found, and a directory or a device
  // was never ours to remove.
  if (!S_ISREG(st.st_mode) || file_timestamp_of_stat(file->name, st) == file->last_mtime)
    return;

  if (on_behalf_of != nullptr)
    error(nullptr, _("*** [%s] Deleting file `%s'"), on_behalf_of, file->name);
  else
    error(nullptr, _("*** Deleting file `%s'"), file->name);
  if (unlink(file->name) < 0 && errno != ENOENT)
    perror_with_name("unlink: ", file->name);
}

void delete_child_targets(child *child) {
  if (child->deleted)
    return;
  delete_target(child->file, nullptr);
  for (const dep *d = child->file->also_make; d != nullptr; d = d->next)
    delete_target(d->file, child->file->name);
  child->deleted = 1;
}

// --- The fatal signals ---

void fatal_error_signal(int sig) {
  handling_fatal_signal = 1;

  // The signal sent to ourselves at the end must take its default action.
  signal(sig, SIG_DFL);

  // A terminal's interrupt reaches the whole process group; a SIGTERM was meant for us
  // alone, so the jobs are told explicitly.
  if (sig == SIGTERM)
    for (const child *c = children; c != nullptr; c = c->next)
      if (!c->remote)
        kill(c->pid, SIGTERM);  // best effort: it may have ended already

  // Wait for every job; a round that reaps nothing means no process is left to wait for.
  const int err = sig == SIGTERM || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT ? 0 : 1;
  if (!err)
    for (child *c = children; c != nullptr; c = c->next)
      delete_child_targets(c);
  while (job_slots_used > 0) {
    const unsigned int before = job_slots_used;
    reap_children(1, err);
    if (job_slots_used == before)
      break;
  }

  remove_intermediates(1);
  // Interrupted while the makefiles were read or remade, the copy of standard input is
  // still there.
  remove_stdin_copy();

  if (sig == SIGQUIT)
    // The user asked to quit, not to report a crash: no core, status 1.
    exit(1);

  // The handler's own signal is blocked until it returns; then the default action ends
  // the process, so our parent sees us die of the very signal.
  if (kill(getpid(), sig) < 0)
    pfatal_with_name("kill");
}

// --- Automatic variables ---

// The name a prerequisite link stands for.
static const char *dep_name(const dep *d) {
  return prereq_name(d);
}

static unsigned long dep_hash_1(const void *key) {
  return text_hash_1(dep_name(static_cast<const dep *>(key)));
}

static unsigned long dep_hash_2(const void *key) {
  return text_hash_2(dep_name(static_cast<const dep *>(key)));
}

static int dep_hash_cmp(const void *x, const void *y) {
  return strcmp(dep_name(static_cast<const dep *>(x)), dep_name(static_cast<const dep *>(y)));
}

// The stem a file gets from the first known suffix its name ends with; "" when none fits.
static const char *stem_from_suffixes(const char *name) {
  file *suffixes = suffix_file != nullptr ? suffix_file : enter_file(strcache_add(".SUFFIXES"));
  const size_t length = strlen(name);
  for (const dep *d = suffixes->deps; d != nullptr; d = d->next) {
    const char *suffix = dep_name(d);
    const size_t slen = strlen(suffix);
    if (slen < length && strcmp(name + length - slen, suffix) == 0)
      return strcache_add_len(name, length - slen);
  }
  return strcache_add("");
}

// Defines the automatic variable NAME (one character) of FILE.
static void define_automatic(const char *name, const char *value, file *file) {
  define_variable_for_file(name, 1, value, o_automatic, 0, file);
}

// The name a prerequisite shows in $+, $^, $? and $|: of an archive member, the member.
static std::string_view listed_name(const dep *d) {
  const char *name = dep_name(d);
  if (!ar_name(name))
    return name;
  const char *member = strchr(name, '(') + 1;
  return std::string_view(member, strlen(member) - 1);
}

// Appends NAME and a blank to LIST.
static void add_word(std::string &list, std::string_view name) {
  list += name;
  list += ' ';
}

// Drops the blank after the last word of LIST.
static const char *word_list(std::string &list) {
  if (!list.empty())
    list.pop_back();
  return list.c_str();
}

void set_file_variables(file *file) {
  // Reused from call to call, so that a large build does not allocate anew for every job.
  static std::string plus_value;
  static std::string qmark_value;
  static std::string bar_value;

  // An archive member is made by working on its archive: $@ is the archive, $% the member.
  char *arname = nullptr;
  char *memname = nullptr;
  if (ar_name(file->name))
    ar_parse_name(file->name, &arname, &memname);
  const char *at = arname != nullptr ? arname : file->name;
  const char *percent = memname != nullptr ? memname : "";

  if (file->stem == nullptr)
    file->stem = stem_from_suffixes(memname != nullptr ? memname : file->name);
  const char *star = file->stem;

  const char *less = "";
  for (const dep *d = file->deps; d != nullptr; d = d->next)
    if (!d->ignore_mtime) {
      if (!d->need_2nd_expansion)
        less = dep_name(d);
      break;
    }
  // A file made by the `.DEFAULT' recipe is its own first prerequisite. A file with no
  // recipe at all (during secondary expansion) keeps its real first prerequisite.
  if (file->cmds != nullptr && default_file != nullptr && file->cmds == default_file->cmds)
    less = at;

  define_automatic("<", less, file);
  define_automatic("*", star, file);
  define_automatic("@", at, file);
  define_automatic("%", percent, file);
  free(arname);

  // $+: every normal prerequisite in order, duplicates kept.
  plus_value.clear();
  for (const dep *d = file->deps; d != nullptr; d = d->next)
    if (!d->ignore_mtime && !d->need_2nd_expansion)
      add_word(plus_value, listed_name(d));
  define_automatic("+", word_list(plus_value), file);

  // A prerequisite listed both normally and order-only is a normal one, from now on.
  hash_table dep_hash;
  hash_init(&dep_hash, 500, dep_hash_1, dep_hash_2, dep_hash_cmp);
  for (dep *d = file->deps; d != nullptr; d = d->next) {
    if (d->need_2nd_expansion)
      continue;
    void **slot = hash_find_slot(&dep_hash, d);
    if (HASH_VACANT(*slot)) {
      hash_insert_at(&dep_hash, d, slot);
      continue;
    }
    dep *first = static_cast<dep *>(*slot);
    if (first->ignore_mtime != d->ignore_mtime)
      first->ignore_mtime = d->ignore_mtime = 0;
  }

  // $^, $? and $|: each name once, at its first place.
  plus_value.clear();
  qmark_value.clear();
  bar_value.clear();
  for (const dep *d = file->deps; d != nullptr; d = d->next) {
    if (d->need_2nd_expansion || hash_find_item(&dep_hash, d) != d)
      continue;
    const std::string_view name = listed_name(d);
    if (d->ignore_mtime) {
      add_word(bar_value, name);
      continue;
    }
    add_word(plus_value, name);
    if (d->changed || always_make_flag)
      add_word(qmark_value, name);
  }
  hash_free(&dep_hash, 0);

  define_automatic("^", word_list(plus_value), file);
  define_automatic("?", word_list(qmark_value), file);
  define_automatic("|", word_list(bar_value), file);
}
