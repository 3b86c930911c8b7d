// rule.cpp: the list of pattern rules. Later definitions of a makefile rule replace earlier
// ones, built-in and converted suffix rules never replace anything, and the order of the
// list is the order in which the implicit search tries the rules.
#include "rule.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "dep.h"
#include "dir.h"
#include "filedef.h"
#include "make.h"
#include "read.h"
#include "strcache.h"

rule *pattern_rules = nullptr;
rule *last_pattern_rule = nullptr;

unsigned int num_pattern_rules = 0;
unsigned int max_pattern_targets = 0;
unsigned int max_pattern_deps = 0;
unsigned int max_pattern_dep_length = 0;

file *suffix_file = nullptr;
unsigned int maxsuffix = 0;

// Frees R with its arrays and prerequisite chain; the recipe may be shared, so it stays.
static void free_rule(rule *r) {
  for (dep *d = r->deps; d != nullptr; d = d->next)
    if (d->need_2nd_expansion)
      free(const_cast<char *>(d->name));  // unexpanded text is owned, unlike interned names
  free_dep_chain(r->deps);
  free(r->targets);
  free(r->lens);
  free(r->suffixes);
  free(r);
}

// True when the two prerequisite chains have the same names in the same order.
static bool same_prereqs(const dep *a, const dep *b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    const char *an = prereq_name(a);
    const char *bn = prereq_name(b);
    if (an != bn && strcmp(an, bn) != 0)
      return false;
  }
  return a == nullptr && b == nullptr;
}

// True when every target pattern of LISTED is TARGET.
static bool all_targets_are(const rule *listed, const char *target) {
  for (unsigned int j = 0; j < listed->num; ++j)
    if (listed->targets[j] != target && strcmp(listed->targets[j], target) != 0)
      return false;
  return true;
}

// True when R counts as a redefinition of the LISTED rule.
static bool same_rule(const rule *listed, const rule *r) {
  if (!same_prereqs(listed->deps, r->deps))
    return false;
  for (unsigned int i = 0; i < r->num; ++i)
    if (all_targets_are(listed, r->targets[i]))
      return true;
  return false;
}

static void append_rule(rule *r) {
  if (pattern_rules == nullptr)
    pattern_rules = r;
  else
    last_pattern_rule->next = r;
  last_pattern_rule = r;
}

int new_pattern_rule(rule *r, int override) {
  r->in_use = 0;
  r->terminal = 0;
  r->next = nullptr;

  rule *before = nullptr;
  for (rule *listed = pattern_rules; listed != nullptr; before = listed, listed = listed->next) {
    if (!same_rule(listed, r))
      continue;
    if (!override) {
      free_rule(r);
      return 0;
    }
    // The later definition wins and is tried where a new rule would be: last.
    if (before == nullptr)
      pattern_rules = listed->next;
    else
      before->next = listed->next;
    if (last_pattern_rule == listed)
      last_pattern_rule = before;
    free_rule(listed);
    break;
  }
  append_rule(r);
  return 1;
}

// A rule record of the N TARGETS, TARGET_PERCENTS pointing at the `%' of each; the arrays
// become the rule's.
static rule *make_rule(const char **targets, const char **target_percents, unsigned short n,
                       dep *deps, struct commands *commands) {
  rule *r = static_cast<rule *>(xcalloc(sizeof(rule)));
  r->num = n;
  r->targets = targets;
  r->cmds = commands;
  r->deps = deps;
  r->lens = static_cast<unsigned int *>(xmalloc(n * sizeof(unsigned int)));
  // Each suffix points just past its `%', so the array of percents can hold them.
  r->suffixes = target_percents;
  for (unsigned short i = 0; i < n; ++i) {
    assert(target_percents[i] != nullptr && "pattern rule target without `%'");
    r->lens[i] = static_cast<unsigned int>(strlen(targets[i]));
    r->suffixes[i] = target_percents[i] + 1;
  }
  return r;
}

void create_pattern_rule(const char **targets, const char **target_percents, unsigned short n,
                         int terminal, dep *deps, struct commands *commands, int override) {
  rule *r = make_rule(targets, target_percents, n, deps, commands);
  if (new_pattern_rule(r, override))
    r->terminal = static_cast<char>(terminal != 0);
}

// Adds the one-target rule TARGET (interned, its `%' at PERCENT) with DEPS and CMDS; the
// rule never replaces one already listed. The rule when it was kept, else null.
static rule *add_builtin_rule(const char *target, const char *percent, dep *deps,
                              struct commands *cmds) {
  const char **targets = static_cast<const char **>(xmalloc(sizeof(char *)));
  const char **percents = static_cast<const char **>(xmalloc(sizeof(char *)));
  targets[0] = target;
  percents[0] = percent;
  rule *r = make_rule(targets, percents, 1, deps, cmds);
  return new_pattern_rule(r, 0) ? r : nullptr;
}

void install_pattern_rule(const pspec *p, int terminal) {
  const char *target = strcache_add(p->target);
  const char *percent = find_percent_cached(&target);
  assert(percent != nullptr && "built-in rule target without `%'");

  // The parser unquotes in place, so it works on a private copy.
  std::string text = p->dep;
  char *cursor = text.data();
  dep *deps = parse_file_seq<dep>(&cursor, 0, nullptr, 0);

  rule *r = add_builtin_rule(target, percent, deps, nullptr);
  if (r == nullptr)
    return;
  r->terminal = static_cast<char>(terminal != 0);
  r->cmds = static_cast<struct commands *>(xcalloc(sizeof(struct commands)));
  r->cmds->commands = xstrdup(p->commands);
}

// Adds the rule for the suffix rule SOURCE TARGET: "%TARGET" made from "%SOURCE". A null
// TARGET stands for an archive member, "(%.o)"; a null SOURCE for no prerequisite.
static void convert_suffix_rule(const char *target, const char *source, struct commands *cmds) {
  const char *pattern;
  const char *percent;
  if (target == nullptr) {
    pattern = strcache_add("(%.o)");
    percent = pattern + 1;
  } else {
    pattern = strcache_add(concat(2, "%", target));
    percent = pattern;
  }

  dep *deps = nullptr;
  if (source != nullptr) {
    deps = static_cast<dep *>(xcalloc(sizeof(dep)));
    deps->name = strcache_add(concat(2, "%", source));
  }
  add_builtin_rule(pattern, percent, deps, cmds);
}

void convert_to_pattern() {
  maxsuffix = 0;
  if (suffix_file == nullptr)
    return;
  for (const dep *d = suffix_file->deps; d != nullptr; d = d->next) {
    unsigned int len = static_cast<unsigned int>(strlen(prereq_name(d)));
    if (len > maxsuffix)
      maxsuffix = len;
  }

  for (const dep *d = suffix_file->deps; d != nullptr; d = d->next) {
    const char *s = prereq_name(d);
    const size_t slen = strlen(s);

    // A file with a known suffix must not be taken by a match-anything rule: this rule,
    // without prerequisites or recipe, is tried before those.
    convert_suffix_rule(s, nullptr, nullptr);

    const file *single = d->file != nullptr ? d->file : lookup_file(s);
    if (single != nullptr && single->cmds != nullptr)
      convert_suffix_rule("", s, single->cmds);

    for (const dep *d2 = suffix_file->deps; d2 != nullptr; d2 = d2->next) {
      const char *t = prereq_name(d2);
      const size_t tlen = strlen(t);
      if (slen == tlen && memcmp(s, t, slen) == 0)
        continue;
      const file *f = lookup_file(concat(2, s, t));
      if (f == nullptr || f->cmds == nullptr)
        continue;
      // A library rule also makes the members of the archive from the same source.
      if (strcmp(t, ".a") == 0)
        convert_suffix_rule(nullptr, s, f->cmds);
      convert_suffix_rule(t, s, f->cmds);
    }
  }
}

void count_implicit_rule_limits() {
  num_pattern_rules = 0;
  max_pattern_targets = 0;
  max_pattern_deps = 0;
  max_pattern_dep_length = 0;

  std::string dir;
  for (const rule *r = pattern_rules; r != nullptr; r = r->next) {
    ++num_pattern_rules;
    if (r->num > max_pattern_targets)
      max_pattern_targets = r->num;

    unsigned int ndeps = 0;
    for (const dep *d = r->deps; d != nullptr; d = d->next) {
      ++ndeps;
      const char *name = prereq_name(d);
      unsigned int len = static_cast<unsigned int>(strlen(name));
      if (len > max_pattern_dep_length)
        max_pattern_dep_length = len;

      // The implicit search asks about files in this directory, existing or not; reading
      // it now lets the cache answer those questions.
      const char *slash = strrchr(name, '/');
      const char *percent = strchr(name, '%');
      if (slash == nullptr || percent == nullptr || percent < slash)
        continue;
      dir.assign(name, slash == name ? 1 : slash - name);
      dir_file_exists_p(dir.c_str(), "");
    }
    if (ndeps > max_pattern_deps)
      max_pattern_deps = ndeps;
  }
}

// One rule as the data base shows it: targets, colons, prerequisites, recipe.
static void print_rule(const rule *r) {
  for (unsigned short i = 0; i < r->num; ++i) {
    fputs(r->targets[i], stdout);
    putchar(i + 1 < r->num ? ' ' : ':');
  }
  if (r->terminal)
    putchar(':');
  print_prereqs(r->deps);
  if (r->cmds != nullptr)
    print_commands(r->cmds);
}

void print_rule_data_base() {
  puts(_("\n# Implicit Rules"));

  unsigned int rules = 0;
  unsigned int terminal = 0;
  for (const rule *r = pattern_rules; r != nullptr; r = r->next) {
    ++rules;
    putchar('\n');
    print_rule(r);
    if (r->terminal)
      ++terminal;
  }

  if (rules == 0) {
    puts(_("\n# No implicit rules."));
  } else {
    printf(_("\n# %u implicit rules, %u"), rules, terminal);
    printf(" (%.1f%%)", static_cast<double>(terminal) / static_cast<double>(rules) * 100.0);
    puts(_(" terminal."));
  }

  // Zero means the limits were never computed, as when reading stopped early.
  if (num_pattern_rules != 0 && num_pattern_rules != rules)
    fatal(nullptr, _("BUG: num_pattern_rules is wrong!  %u != %u"), num_pattern_rules, rules);
}
