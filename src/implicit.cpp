// implicit.cpp: the implicit rule search. The rules whose target patterns match a name are
// tried shortest stem first; the first whose prerequisites all exist, are mentioned, are
// found through the search paths or (second pass) can be made by further rules wins.
#include "implicit.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ar.h"
#include "commands.h"
#include "dep.h"
#include "dir.h"
#include "expand.h"
#include "filedef.h"
#include "make.h"
#include "read.h"
#include "rule.h"
#include "strcache.h"
#include "variable.h"
#include "vpath.h"

// One prerequisite found for the candidate being tried.
struct patdeps {
  const char *name;     // interned
  const char *pattern;  // an intermediate file: the target pattern of the rule that makes it
  struct file *file;    // an intermediate file: the temporary record its search filled in
  unsigned int ignore_mtime : 1;  // order-only
};

// The state of one `pattern_search'.
struct search_state {
  file *target;          // the file a rule is sought for
  const char *filename;  // the name matched: the member part "(member)" in an archive search
  size_t namelen;
  std::string dir;  // the directory part of the name, up to its last "/"; empty when none
  unsigned int depth;
  unsigned int recursions;
  bool file_vars_ready;  // the target's variables are set up for secondary expansion
  std::vector<tryrule> candidates;
  std::vector<patdeps> found;  // the prerequisites of the candidate being tried
};

// The name under which NAME is found through the search paths, or null. `vpath_search'
// (no time asked) answers here; without search paths nothing is found.
static const char *found_through_search_paths(const char *name) {
  return vpath_search(name, nullptr, nullptr, nullptr);
}

// The record of the interned NAME, entered when there is none.
static file *lookup_or_enter(const char *name) {
  file *f = lookup_file(name);
  return f != nullptr ? f : enter_file(name);
}

// True when NAME is one of the prerequisites written for F itself.
static bool written_prereq(const file *f, const char *name) {
  for (const dep *d = f->deps; d != nullptr; d = d->next) {
    const char *n = prereq_name(d);
    if (n == name || strcmp(n, name) == 0)
      return true;
  }
  return false;
}

// True when one of R's target patterns is "%" alone: a rule that matches every name.
static bool matches_anything(const rule *r) {
  for (unsigned int i = 0; i < r->num; ++i)
    if (r->lens[i] == 1)
      return true;
  return false;
}

// Frees the variable sets a secondary expansion gave the temporary record F.
static void free_temp_variables(file *f) {
  if (f->variables != nullptr)
    free_variable_set(f->variables);
  if (f->pat_variables != nullptr)
    free_variable_set(f->pat_variables);
  f->variables = f->pat_variables = nullptr;
}

// Frees the temporary records of the intermediate files found for a candidate that failed.
static void free_found(search_state &s) {
  for (patdeps &pd : s.found) {
    if (pd.file == nullptr)
      continue;
    free_temp_variables(pd.file);
    free_dep_chain(pd.file->deps);
    free_dep_chain(pd.file->also_make);
    free(pd.file);
  }
  s.found.clear();
}

// Records the prerequisite PD of the candidate being tried.
static void add_found(search_state &s, const patdeps &pd) {
  s.found.push_back(pd);
  // Secondary expansion may yield more names than any rule has patterns.
  if (s.found.size() > max_pattern_deps)
    max_pattern_deps = static_cast<unsigned int>(s.found.size());
}

// Checks the prerequisite NAME (interned) of the candidate T. RULE_PREREQ: the name is the
// rule's own text rather than one built from a pattern; ORDER_ONLY: the link is order-only;
// INTERMEDIATE_OK: the second pass, where a missing name may be made by further rules.
// Records the name and returns true when it will do.
static bool check_prereq(search_state &s, tryrule &t, const char *name, bool rule_prereq,
                         bool order_only, bool intermediate_ok) {
  patdeps pd{};
  pd.name = name;
  pd.ignore_mtime = order_only;

  if (file_impossible_p(name)) {
    db_line(debug_implicit, s.depth,
            rule_prereq ? N_("Rejecting impossible rule prerequisite `%s'.\n")
                        : N_("Rejecting impossible implicit prerequisite `%s'.\n"),
            name);
    // Both passes would fail the same way: the rule is out of this search.
    t.rule = nullptr;
    return false;
  }

  db_line(debug_implicit, s.depth,
          rule_prereq ? N_("Trying rule prerequisite `%s'.\n")
                      : N_("Trying implicit prerequisite `%s'.\n"),
          name);

  // A prerequisite written for the file must be made anyway, whatever its state.
  if (written_prereq(s.target, name) || lookup_file(name) != nullptr || file_exists_p(name)) {
    add_found(s, pd);
    return true;
  }

  if (const char *vname = found_through_search_paths(name)) {
    db_line(debug_implicit, s.depth, N_("Found prerequisite `%s' as VPATH `%s'\n"), name, vname);
    add_found(s, pd);
    return true;
  }

  if (!intermediate_ok)
    return false;

  db_line(debug_implicit, s.depth, N_("Looking for a rule with intermediate file `%s'.\n"), name);
  file *temp = static_cast<file *>(xcalloc(sizeof(file)));
  temp->name = temp->hname = name;
  if (pattern_search(temp, 0, s.depth + 1, s.recursions + 1)) {
    // The search left the target pattern that matched in the record's name.
    pd.pattern = temp->name;
    temp->name = name;
    pd.file = temp;
    add_found(s, pd);
    return true;
  }
  free_temp_variables(temp);
  free(temp);
  // Later searches that need this name give up on it at once.
  file_impossible(name);
  return false;
}

// Expands the word WORD (LEN characters) of a secondary-expansion prerequisite text for the
// candidate T, whose stem is the target's `stem' for now, appending the names it yields to
// NAMES. *ORDER_ONLY says whether they are order-only; a "|" in the expansion makes the
// rest order-only. *STEM_DEFINED: "$*" has been given this candidate's stem already.
static void expand_prereq_word(search_state &s, const tryrule &t, const char *word,
                               unsigned int len, bool *order_only, bool *stem_defined,
                               std::vector<patdeps> &names) {
  // "$*" and not the stem itself, so that a stem holding "$" is not expanded again.
  std::string text(word, len);
  const size_t percent = text.find('%');
  const bool add_dir = percent != std::string::npos && t.checked_lastslash;
  if (percent != std::string::npos)
    text.replace(percent, 1, "$*");

  if (!s.file_vars_ready) {
    initialize_file_variables(s.target, 0);
    set_file_variables(s.target);
    s.file_vars_ready = true;
    *stem_defined = true;
  } else if (!*stem_defined) {
    define_variable_for_file("*", 1, s.target->stem, o_automatic, 0, s.target);
    *stem_defined = true;
  }

  // Copied out of the shared buffer, which the next expansion reuses.
  std::string expanded = variable_expand_for_file(text.c_str(), s.target);
  char *cursor = expanded.data();
  const char *prefix = add_dir ? s.dir.c_str() : nullptr;
  for (;;) {
    dep *chain = parse_file_seq<dep>(&cursor, *order_only ? 0 : '|', prefix, 0);
    for (const dep *d = chain; d != nullptr; d = d->next) {
      patdeps pd{};
      pd.name = d->name;
      pd.ignore_mtime = *order_only;
      names.push_back(pd);
    }
    free_dep_chain(chain);
    if (*cursor != '|')
      break;
    // The names after a "|" are order-only, here and in the words that follow.
    ++cursor;
    *order_only = true;
  }
}

// Tries the prerequisites of the candidate T, whose stem is STEM; fills `s.found'. True
// when every one will do.
static bool try_prerequisites(search_state &s, tryrule &t, const std::string &stem,
                              bool intermediate_ok) {
  rule *r = t.rule;
  file *target = s.target;
  const char *saved_stem = target->stem;
  // "$*" in a secondary expansion means this candidate's stem.
  target->stem = stem.c_str();
  // Intermediate files may not be made by this rule again further down.
  r->in_use = 1;

  bool ok = true;
  bool order_only = false;
  bool stem_defined = false;
  std::string name;
  std::vector<patdeps> names;
  for (const dep *d = r->deps; d != nullptr && ok; d = d->next) {
    const char *pattern = prereq_name(d);
    if (!d->need_2nd_expansion) {
      const char *percent = strchr(pattern, '%');
      if (percent == nullptr) {
        ok = check_prereq(s, t, pattern, true, d->ignore_mtime, intermediate_ok);
        continue;
      }
      name.clear();
      if (t.checked_lastslash)
        name = s.dir;
      name.append(pattern, percent - pattern);
      name += stem;
      name += percent + 1;
      ok = check_prereq(s, t, strcache_add(name.c_str()), false, d->ignore_mtime, intermediate_ok);
      continue;
    }

    names.clear();
    unsigned int len = 0;
    for (const char *word = get_next_word(pattern, &len); word != nullptr;
         word = get_next_word(word + len, &len)) {
      if (len == 1 && *word == '|') {
        order_only = true;
        continue;
      }
      expand_prereq_word(s, t, word, len, &order_only, &stem_defined, names);
    }
    for (const patdeps &pd : names) {
      ok = check_prereq(s, t, pd.name, false, pd.ignore_mtime || d->ignore_mtime, intermediate_ok);
      if (!ok)
        break;
    }
  }

  r->in_use = 0;
  target->stem = saved_stem;
  if (!ok)
    free_found(s);
  return ok;
}

// Gives the intermediate file of PD the rule its recursive search found.
static file *adopt_intermediate(const patdeps &pd) {
  file *imf = pd.file;
  file *f = lookup_file(pd.name);
  if (f != nullptr)
    f->precious = 1;  // a prerequisite of something else too: it must not be deleted
  else
    f = enter_file(pd.name);

  for (dep *d = imf->deps; d != nullptr; d = d->next) {
    d->file = lookup_or_enter(d->name);
    d->name = nullptr;
    // Found through a terminal rule further down: no rule may be searched for it.
    if (d->changed) {
      d->file->tried_implicit = 1;
      d->changed = 0;
    }
  }

  // Normally a new record; prerequisites it had already stay behind the rule's.
  dep **tail = &imf->deps;
  while (*tail != nullptr)
    tail = &(*tail)->next;
  *tail = f->deps;
  f->deps = imf->deps;
  f->cmds = imf->cmds;
  f->stem = imf->stem;
  f->variables = imf->variables;
  f->pat_variables = imf->pat_variables;
  f->pat_searched = imf->pat_searched;
  f->also_make = imf->also_make;
  f->is_target = 1;
  f->intermediate = 1;
  f->tried_implicit = 1;
  // A precious pattern (.PRECIOUS: %.c) protects every file it makes.
  const file *pattern_file = lookup_file(pd.pattern);
  if (pattern_file != nullptr && pattern_file->precious)
    f->precious = 1;
  free(imf);
  return f;
}

// Gives FILE the rule of the accepted candidate T with stem STEM and the prerequisites in
// `s.found'.
static void accept_candidate(search_state &s, const tryrule &t, rule *r, const std::string &stem) {
  file *file = s.target;
  const char *matched = r->targets[t.matches];
  if (s.recursions > 0)
    file->name = matched;

  // From the last to the first, each at the front: they end up in the order found, ahead
  // of the prerequisites the file already had.
  for (size_t i = s.found.size(); i-- > 0;) {
    const patdeps &pd = s.found[i];
    struct file *f = pd.pattern != nullptr ? adopt_intermediate(pd) : nullptr;

    dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
    d->ignore_mtime = pd.ignore_mtime;
    if (s.recursions == 0) {
      d->file = f != nullptr ? f : lookup_or_enter(pd.name);
    } else {
      d->name = pd.name;  // the caller enters it with the rest of the intermediate file
    }
    // What a terminal rule needs must exist: it is not to be made by implicit rules.
    if (pd.pattern == nullptr && r->terminal) {
      if (d->file != nullptr)
        d->file->tried_implicit = 1;
      else
        d->changed = 1;
    }
    d->next = file->deps;
    file->deps = d;
  }
  s.found.clear();

  const std::string full_stem = t.checked_lastslash ? s.dir + stem : stem;
  file->stem = strcache_add_len(full_stem.data(), full_stem.size());
  file->cmds = r->cmds;
  file->is_target = 1;
  const struct file *pattern_file = lookup_file(matched);
  if (pattern_file != nullptr && pattern_file->precious)
    file->precious = 1;

  // The other targets of the rule are made by the same recipe run.
  std::string other;
  for (unsigned int i = 0; i < r->num; ++i) {
    if (i == t.matches)
      continue;
    const char *pattern = r->targets[i];
    const char *percent = r->suffixes[i] - 1;
    other.assign(pattern, percent - pattern);
    other += full_stem;
    other += r->suffixes[i];
    struct file *f = lookup_or_enter(strcache_add(other.c_str()));
    pattern_file = lookup_file(pattern);
    if (pattern_file != nullptr && pattern_file->precious)
      f->precious = 1;
    // A target: neither intermediate nor taken for existing by the directory cache.
    f->is_target = 1;
    dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
    d->file = f;
    d->next = file->also_make;
    file->also_make = d;
  }
}

// Collects into `s.candidates' every rule and target pattern that matches the name; sets
// *SPECIFIC when a pattern other than "%" alone matched.
static void collect_candidates(search_state &s, bool *specific) {
  for (rule *r = pattern_rules; r != nullptr; r = r->next) {
    // Prerequisites without a recipe: it only cancels a built-in rule of the same form.
    if (r->deps != nullptr && r->cmds == nullptr)
      continue;
    if (r->in_use) {
      db_line(debug_implicit, s.depth, N_("Avoiding implicit rule recursion.\n"));
      continue;
    }

    for (unsigned int i = 0; i < r->num; ++i) {
      const char *target = r->targets[i];
      const size_t len = r->lens[i];
      const size_t prefix_len = static_cast<size_t>(r->suffixes[i] - target - 1);

      // Match-anything rules make no intermediate files, unless terminal.
      if (s.recursions > 0 && len == 1 && !r->terminal)
        continue;
      if (len > s.namelen)
        continue;

      size_t stemlen = s.namelen - len + 1;
      const char *rest = s.filename;
      // A pattern without a directory matches the name without its directory.
      const bool checked_lastslash = !s.dir.empty() && strchr(target, '/') == nullptr;
      if (checked_lastslash) {
        if (s.dir.size() > stemlen)
          continue;
        stemlen -= s.dir.size();
        rest += s.dir.size();
      }
      if (memcmp(rest, target, prefix_len) != 0)
        continue;
      if (strcmp(rest + prefix_len + stemlen, r->suffixes[i]) != 0)
        continue;

      if (len > 1)
        *specific = true;
      // Neither prerequisites nor recipe: it only served to note a specific match.
      if (r->deps == nullptr && r->cmds == nullptr)
        continue;

      tryrule t{};
      t.rule = r;
      t.matches = i;
      t.stemlen = static_cast<unsigned int>(stemlen + (checked_lastslash ? s.dir.size() : 0));
      t.order = static_cast<unsigned int>(s.candidates.size());
      t.checked_lastslash = checked_lastslash;
      s.candidates.push_back(t);
    }
  }
}

int pattern_search(file *file, int archive, unsigned int depth, unsigned int recursions) {
  search_state s{};
  s.target = file;
  s.depth = depth;
  s.recursions = recursions;
  s.filename = archive ? strchr(file->name, '(') : file->name;
  assert(s.filename != nullptr && "archive search of a name without a member");
  s.namelen = strlen(s.filename);

  // The directory part; a member reference has none, and a name ending in "/" is matched
  // as a whole.
  if (!archive && !ar_name(file->name)) {
    const char *lastslash = strrchr(s.filename, '/');
    if (lastslash != nullptr && lastslash[1] != '\0')
      s.dir.assign(s.filename, static_cast<size_t>(lastslash - s.filename + 1));
  }

  s.candidates.reserve(static_cast<size_t>(num_pattern_rules) * max_pattern_targets);
  s.found.reserve(max_pattern_deps);

  bool specific = false;
  collect_candidates(s, &specific);
  if (s.candidates.empty())
    return 0;

  if (s.candidates.size() > 1)
    qsort(s.candidates.data(), s.candidates.size(), sizeof(tryrule), stemlen_compare);

  // A name that some specific pattern matched is not for the match-anything rules.
  if (specific)
    for (tryrule &t : s.candidates)
      if (!t.rule->terminal && matches_anything(t.rule))
        t.rule = nullptr;

  std::string stem;
  for (int pass = 0; pass < 2; ++pass) {
    const bool intermediate_ok = pass == 1;
    for (tryrule &t : s.candidates) {
      rule *r = t.rule;
      if (r == nullptr)
        continue;
      // A terminal rule was tried in full in the first pass.
      if (intermediate_ok && r->terminal)
        continue;

      const size_t dirlen = t.checked_lastslash ? s.dir.size() : 0;
      const char *target = r->targets[t.matches];
      const char *stem_at = s.filename + dirlen + (r->suffixes[t.matches] - target - 1);
      const size_t stemlen = t.stemlen - dirlen;
      db_line(debug_implicit, depth, N_("Trying pattern rule with stem `%.*s'.\n"),
              static_cast<int>(stemlen), stem_at);
      stem.assign(stem_at, stemlen);

      if (r->deps == nullptr || try_prerequisites(s, t, stem, intermediate_ok)) {
        accept_candidate(s, t, r, stem);
        return 1;
      }
    }
  }
  return 0;
}

int try_implicit_rule(file *file, unsigned int depth) {
  db_line(debug_implicit, depth, N_("Looking for an implicit rule for `%s'.\n"), file->name);
  if (pattern_search(file, 0, depth, 0))
    return 1;

  // A member reference may still match as the member alone, as in "(%.o)".
  if (!ar_name(file->name))
    return 0;
  db_line(debug_implicit, depth, N_("Looking for archive-member implicit rule for `%s'.\n"),
          file->name);
  return pattern_search(file, 1, depth, 0);
}

const char *get_next_word(const char *buffer, unsigned int *length) {
  const char *p = next_token(buffer);
  if (*p == '\0')
    return nullptr;

  const char *start = p;
  for (;;) {
    const char c = *p;
    if (c == '\0' || is_blank(c))
      break;
    ++p;
    if (c == '|')
      break;  // a "|" ends the word after itself
    if (c != '$')
      continue;

    const char next = *p;
    if (next == '\0')
      break;  // a "$" at the very end
    ++p;
    if (next != '(' && next != '{')
      continue;  // "$$" or a one-character reference

    // A reference: up to its matching close, nested opens of the same kind counted.
    const char close = next == '(' ? ')' : '}';
    unsigned int count = 1;
    for (; *p != '\0'; ++p) {
      if (*p == next) {
        ++count;
      } else if (*p == close && --count == 0) {
        ++p;
        break;
      }
    }
  }

  if (length != nullptr)
    *length = static_cast<unsigned int>(p - start);
  return start;
}

int stemlen_compare(const void *a, const void *b) {
  const tryrule *x = static_cast<const tryrule *>(a);
  const tryrule *y = static_cast<const tryrule *>(b);
  const int diff = static_cast<int>(x->stemlen - y->stemlen);
  if (diff != 0)
    return diff;
  return static_cast<int>(x->order - y->order);
}
