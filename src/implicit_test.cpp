// implicit_test.cpp: the implicit rule search on real files in a scratch directory: the
// order of candidates, stems with directories, match-anything and terminal rules, chains
// through intermediate files, several targets, impossible names, secondary expansion and
// the debug lines; and the word splitter of secondary expansion.
#include "implicit.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "commands.h"
#include "dep.h"
#include "dir.h"
#include "filedef.h"
#include "function.h"
#include "make.h"
#include "rule.h"
#include "strcache.h"
#include "test_support.h"
#include "variable.h"

namespace {

// A scratch directory to work in, with an empty string cache, directory cache, file table
// and rule list; everything comes back at scope exit. The records are left to the
// process's end, as the program leaves them.
class scratch {
public:
  // The members declared below are built before this body runs, so init_global_tables() already
  // sees the fresh caches and the fresh file table. The head and tail of the rule list are saved
  // and cleared as a pair, because a tail still pointing into the old list would not fit an empty
  // head.
  scratch() {
    saved_rules_ = pattern_rules;
    saved_last_ = last_pattern_rule;
    pattern_rules = last_pattern_rule = nullptr;
    init_global_tables();
  }
  // This body runs before the members are destroyed, so the old rules and their limits are back
  // while the scratch directory and fresh tables still stand.
  ~scratch() {
    // The limits must fit the rules put back.
    pattern_rules = saved_rules_;
    last_pattern_rule = saved_last_;
    count_implicit_rule_limits();
    // Debugging is switched off here, not restored: a level set before the object was built does
    // not come back.
    db_level = 0;
  }

private:
  // Declaration order matters: destruction goes the other way, so the file table goes before the
  // string cache that holds the names entered in it, and the directory goes last.
  scratch_dir dir_;
  fresh_strcache strings_;
  fresh_dir_cache dirs_;
  fresh_file_table file_table_;
  rule *saved_rules_;
  rule *saved_last_;
};

// Adds the rule TARGETS: DEPS ("|" makes the rest order-only) with the recipe RECIPE; with
// a null RECIPE the rule has none. SECOND: the prerequisites are one text for secondary
// expansion. Then recomputes the limits, as the driver does after reading.
void rule_of(const std::string &targets, const std::string &deps, const char *recipe,
             int terminal = 0, bool second = false) {
  dep *head = nullptr;
  if (second) {
    head = static_cast<dep *>(xcalloc(sizeof(dep)));
    // The rule outlives this call while DEPS may be a temporary of the caller, so the text is
    // copied. It stays one unsplit name, blanks and bars included.
    head->name = xstrdup(deps.c_str());
    head->need_2nd_expansion = 1;
  } else {
    head = prerequisite_chain(deps);
  }

  // Null is not the same as an empty recipe: together with empty DEPS it makes the kind of rule
  // that the match-anything test uses to rule out "%".
  commands *cmds = nullptr;
  if (recipe != nullptr) {
    cmds = static_cast<commands *>(xcalloc(sizeof(commands)));
    cmds->commands = xstrdup(recipe);
  }
  add_pattern_rule(targets, head, cmds, terminal, 1);
  count_implicit_rule_limits();
}

// Entering a name also counts as mentioning it, which can let a terminal rule accept a
// prerequisite that is not on disk. Tests therefore enter a name only where that effect is wanted.
file *enter(const char *name) {
  return enter_file(strcache_add(name));
}

// The prerequisites of F as a rule line shows them, order-only ones after "|".
std::string prereqs_of(const file *f) {
  // Each name is appended with a blank in front. For a, then order-only b and e, the two strings
  // are " a" and " b e", and the result is "a | b e".
  std::string normal, order_only;
  for (const dep *d = f->deps; d != nullptr; d = d->next)
    (d->ignore_mtime ? order_only : normal) += " " + std::string(prereq_name(d));
  // Drops the leading blank, which an empty string does not have. With order-only prerequisites
  // alone the result keeps a blank in front, as in " | d".
  std::string text = normal.empty() ? "" : normal.substr(1);
  if (!order_only.empty())
    text += " |" + order_only;
  return text;
}

// The recipe text F got, or "(none)".
std::string recipe_of(const file *f) {
  // The placeholder keeps a null pointer from being turned into a std::string, so a file without a
  // recipe shows up as a failed comparison, not a crash.
  return f->cmds != nullptr ? f->cmds->commands : "(none)";
}

// Runs the search for F at depth DEPTH with implicit-rule debugging on; returns what it
// printed, and the result in *FOUND.
std::string debug_search(file *f, unsigned int depth, int *found) {
  // The level is raised just around the search and dropped before returning, so later searches in
  // the same test print nothing.
  db_level = debug_implicit;
  std::string out = captured_stdout([&] { *found = try_implicit_rule(f, depth); });
  db_level = 0;
  return out;
}

TEST(implicit, get_next_word_splits_prerequisite_text) {
  // Inside a reference, blanks and bars do not split. A closing character of the other kind does
  // not end it either: in "$(a ${b c} d" the brace leaves the parenthesis open, so the piece runs
  // to the end of the text.
  const std::pair<const char *, std::vector<std::string>> cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a  b\tc", {"a", "b", "c"}},
      {"$(x y) z", {"$(x y)", "z"}},
      {"${a b}c d", {"${a b}c", "d"}},
      {"$(a $(b c) d)e f", {"$(a $(b c) d)e", "f"}},
      {"$(a ${b c} d", {"$(a ${b c} d"}},  // unmatched: to the end
      {"$$ a$$b", {"$$", "a$$b"}},
      {"$@x y", {"$@x", "y"}},
      {"a$", {"a$"}},
      {"a | b", {"a", "|", "b"}},
      {"|b", {"|", "b"}},
      {"a|b", {"a|", "b"}},
      {"$(a|b)|c", {"$(a|b)|", "c"}},
  };
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text);
    std::vector<std::string> got;
    unsigned int len = 0;
    // Each call resumes right after the last piece, so the length has to cover all of it, a
    // closing bar included. For "a|b" the first piece is 2 long, the next call starts at "b", and
    // the one after that returns null.
    for (const char *w = get_next_word(text, &len); w != nullptr; w = get_next_word(w + len, &len))
      got.emplace_back(w, len);
    EXPECT_EQ(expected, got);
  }
}

TEST(implicit, stemlen_compare_orders_by_stem_then_by_order_found) {
  // The third number is the stem length and the fourth the order found, so the stems are 5, 3, 5,
  // 1 and 3 in the order found.
  std::vector<tryrule> rules = {
      {nullptr, 0, 5, 0, 0}, {nullptr, 0, 3, 1, 0}, {nullptr, 0, 5, 2, 0},
      {nullptr, 0, 1, 3, 0}, {nullptr, 0, 3, 4, 0},
  };
  // qsort does not promise to keep equal elements in place, so the comparison itself has to settle
  // equal stems by the order found.
  qsort(rules.data(), rules.size(), sizeof(tryrule), stemlen_compare);
  std::vector<unsigned int> order;
  for (const tryrule &t : rules)
    order.push_back(t.order);
  // Stem 1 is candidate 3, stem 3 belongs to candidates 1 and 4, and stem 5 to candidates 0 and 2.
  EXPECT_EQ((std::vector<unsigned int>{3, 1, 4, 0, 2}), order);
}

TEST(implicit, candidate_order_and_stems) {
  struct rule_def {
    const char *targets;
    const char *deps;
    const char *recipe;
  };
  // One search: the rules in list order, the files on disk, the target, and what it should get.
  // The last two fields are null when no rule is expected and must not be read then.
  struct row {
    const char *what;
    std::vector<rule_def> rules;
    std::vector<std::string> present;
    const char *goal;
    const char *recipe;  // null: no rule found
    const char *stem;
    const char *prereqs;
  };
  // Stems decide most rows. For libx.o, "lib%.o" leaves "x" (1) and "%.o" leaves "libx" (4), so
  // the later rule wins. For sub/foo.o the directory counts: "%.o" has the stem "sub/foo" (7) and
  // loses to "sub/%.o" with "foo" (3). For d/libx.a the directory is set aside, "lib%.a" matches
  // "libx.a", and the stem becomes "d/x", which gives d/x.list. The name xa/b/ has nothing after
  // its last slash, so "x%" matches all of it and leaves "a/b/".
  const row cases[] = {
      {"only the second rule's prerequisite exists",
       {{"%.o", "%.c", "from c"}, {"%.o", "%.s", "from s"}},
       {"foo.s"},
       "foo.o",
       "from s",
       "foo",
       "foo.s"},
      {"equal stems: the earlier rule wins",
       {{"%.o", "%.c", "from c"}, {"%.o", "%.s", "from s"}},
       {"foo.c", "foo.s"},
       "foo.o",
       "from c",
       "foo",
       "foo.c"},
      {"the shorter stem wins over list order",
       {{"%.o", "%.c", "plain"}, {"lib%.o", "lib%.c", "lib"}},
       {"libx.c"},
       "libx.o",
       "lib",
       "x",
       "libx.c"},
      {"a pattern without directory matches the file part; the stem keeps the directory",
       {{"%.o", "%.c", "plain"}},
       {"sub/foo.c"},
       "sub/foo.o",
       "plain",
       "sub/foo",
       "sub/foo.c"},
      {"a pattern with the directory has the shorter stem",
       {{"%.o", "%.c", "plain"}, {"sub/%.o", "sub/%.c", "sub"}},
       {"sub/foo.c"},
       "sub/foo.o",
       "sub",
       "foo",
       "sub/foo.c"},
      {"the prefix is matched after the directory",
       {{"lib%.a", "%.list", "archive"}},
       {"d/x.list"},
       "d/libx.a",
       "archive",
       "d/x",
       "d/x.list"},
      {"a name ending in a slash is matched as a whole",
       {{"x%", "%.in", "whole"}},
       {"a/b/.in"},
       "xa/b/",
       "whole",
       "a/b/",
       "a/b/.in"},
      {"a rule without prerequisites is taken at once",
       {{"%.o", "%.c", "from c"}, {"%.o", "", "from nothing"}},
       {},
       "foo.o",
       "from nothing",
       "foo",
       ""},
      {"a rule with prerequisites but no recipe is never used",
       {{"%.o", "%.c", nullptr}},
       {"foo.c"},
       "foo.o",
       nullptr,
       nullptr,
       nullptr},
      {"a missing rule prerequisite fails the rule",
       {{"%.o", "%.c config.h", "with header"}, {"%.o", "%.s", "from s"}},
       {"foo.c", "foo.s"},
       "foo.o",
       "from s",
       "foo",
       "foo.s"},
      {"order-only patterns stay order-only",
       {{"%.o", "%.c | %.d", "from c"}},
       {"foo.c", "foo.d"},
       "foo.o",
       "from c",
       "foo",
       "foo.c | foo.d"},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row: the foo.s of the first row would otherwise still be on disk, and
    // its rules still in the list, when the second runs.
    scratch dir;
    // Files first: the rules make the directory cache read the directories they name.
    for (const std::string &p : c.present)
      scratch_dir::touch(p);
    for (const rule_def &r : c.rules)
      rule_of(r.targets, r.deps, r.recipe);
    file *f = enter(c.goal);
    const int found = try_implicit_rule(f, 0);
    // A mismatch has to end the test here, since the checks below would read a recipe, a stem or
    // expected texts that may be null.
    ASSERT_EQ(c.recipe != nullptr, found != 0);
    if (c.recipe == nullptr) {
      EXPECT_EQ(nullptr, f->cmds);
      EXPECT_EQ(nullptr, f->deps);
      continue;
    }
    EXPECT_EQ(c.recipe, recipe_of(f));
    ASSERT_NE(nullptr, f->stem);
    EXPECT_STREQ(c.stem, f->stem);
    // The file record keeps this pointer after the search is over, so it must be a string of the
    // cache and not part of a buffer used during matching.
    EXPECT_TRUE(strcache_iscached(f->stem));
    EXPECT_EQ(c.prereqs, prereqs_of(f));
    EXPECT_TRUE(f->is_target);
    for (const dep *d = f->deps; d != nullptr; d = d->next)
      EXPECT_NE(nullptr, d->file) << "prerequisites are entered at the top level";
  }
}

TEST(implicit, found_prerequisites_go_before_the_written_ones) {
  scratch dir;
  rule_of("%.o", "%.c", "cc");
  scratch_dir::touch("foo.c");
  file *f = enter("foo.o");
  dep *written = static_cast<dep *>(xcalloc(sizeof(dep)));
  written->file = enter("foo.h");
  f->deps = written;
  ASSERT_TRUE(try_implicit_rule(f, 0));
  // The order matters to recipes: `$<' is the first prerequisite, so it has to name the source
  // foo.c and not the header written in the makefile.
  EXPECT_EQ("foo.c foo.h", prereqs_of(f));
}

TEST(implicit, written_prerequisite_counts_as_found) {
  scratch dir;
  rule_of("%.o", "%.c", "cc");
  file *f = enter("foo.o");
  dep *written = static_cast<dep *>(xcalloc(sizeof(dep)));
  // A prerequisite with a name but no file record. The rule can pass only because the target's own
  // list mentions foo.c; nothing else in this test makes it acceptable.
  written->name = strcache_add("foo.c");  // not entered, not on disk
  f->deps = written;
  ASSERT_TRUE(try_implicit_rule(f, 0));
  // Both entries stay: the search puts its own in front and does not merge it with the written
  // one.
  EXPECT_EQ("foo.c foo.c", prereqs_of(f));
}

TEST(implicit, chain_makes_intermediate_files) {
  scratch dir;
  rule_of("%.o", "%.c", "compile");
  rule_of("%.c", "%.y", "yacc");
  scratch_dir::touch("foo.y");
  file *f = enter("foo.o");
  // There is no foo.c, so "%.o" can be used only by searching for a rule that makes foo.c. That
  // finds "%.c" with foo.y, which is on disk.
  ASSERT_TRUE(try_implicit_rule(f, 0));
  EXPECT_EQ("compile", recipe_of(f));
  EXPECT_EQ("foo.c", prereqs_of(f));

  const file *c = lookup_file("foo.c");
  ASSERT_NE(nullptr, c);
  // The prerequisite and the file table must share one record, or the state kept for foo.c would
  // be split between two.
  EXPECT_EQ(c, f->deps->file);
  EXPECT_TRUE(c->intermediate);
  EXPECT_TRUE(c->is_target);
  // Its rule was found as part of this search, so the mark keeps a second search from being made
  // for it.
  EXPECT_TRUE(c->tried_implicit);
  EXPECT_FALSE(c->precious);
  EXPECT_STREQ("foo", c->stem);
  EXPECT_EQ("yacc", recipe_of(c));
  EXPECT_EQ("foo.y", prereqs_of(c));
  ASSERT_NE(nullptr, c->deps->file);
  // Once the file record is linked, the name field is empty; prereq_name() used above copes with
  // either form.
  EXPECT_EQ(nullptr, c->deps->name);
  // Only what the chain has to make is intermediate; foo.y is a real file.
  EXPECT_FALSE(c->deps->file->intermediate);
}

TEST(implicit, chain_of_two_intermediate_files) {
  scratch dir;
  rule_of("%.o", "%.c", "compile");
  rule_of("%.c", "%.y", "yacc");
  rule_of("%.y", "%.w", "weave");
  // The one real file is at the far end, so the search has to go down two levels, through
  // sub/foo.c and sub/foo.y, and the directory must survive in the stem at each.
  scratch_dir::touch("sub/foo.w");
  file *f = enter("sub/foo.o");
  ASSERT_TRUE(try_implicit_rule(f, 0));
  const file *c = lookup_file("sub/foo.c");
  const file *y = lookup_file("sub/foo.y");
  ASSERT_NE(nullptr, c);
  ASSERT_NE(nullptr, y);
  EXPECT_TRUE(c->intermediate);
  EXPECT_TRUE(y->intermediate);
  EXPECT_EQ("sub/foo.y", prereqs_of(c));
  EXPECT_EQ("sub/foo.w", prereqs_of(y));
  EXPECT_STREQ("sub/foo", y->stem);
  EXPECT_EQ("weave", recipe_of(y));
}

TEST(implicit, precious_pattern_protects_the_intermediate_file) {
  scratch dir;
  rule_of("%.o", "%.c", "compile");
  rule_of("%.c", "%.y", "yacc");
  scratch_dir::touch("foo.y");
  // The record is named by the pattern itself, not by a real file. The chain makes foo.c through
  // the target pattern "%.c", and the mark passes from that record to foo.c.
  enter("%.c")->precious = 1;
  file *f = enter("foo.o");
  ASSERT_TRUE(try_implicit_rule(f, 0));
  const file *c = lookup_file("foo.c");
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(c->intermediate);
  EXPECT_TRUE(c->precious);
  // foo.o was matched by "%.o", which carries no mark.
  EXPECT_FALSE(f->precious);
}

TEST(implicit, match_anything_rules) {
  struct rule_def {
    const char *targets;
    const char *deps;
    const char *recipe;  // null: neither recipe nor prerequisites
    int terminal;
  };
  struct row {
    const char *what;
    std::vector<rule_def> rules;
    std::vector<std::string> present;
    const char *goal;
    const char *recipe;  // null: no rule found
  };
  // For foo.c the rule "%" has the stem "foo.c" and needs foo.c.v, which is on disk in every row,
  // so a missing source is never why a row fails. The bare "%.c" rule can make nothing, yet its
  // match is enough to drop a non-terminal "%". In the last two rows foo.c is an intermediate file
  // of foo.o, and there "%" is considered only when terminal.
  const row cases[] = {
      {"used when nothing specific matches", {{"%", "%.v", "any", 0}}, {"foo.c.v"}, "foo.c", "any"},
      {"ruled out by a specific match",
       {{"%", "%.v", "any", 0}, {"%.c", "", nullptr, 0}},
       {"foo.c.v"},
       "foo.c",
       nullptr},
      {"a terminal one stays after a specific match",
       {{"%", "%.v", "any", 1}, {"%.c", "", nullptr, 0}},
       {"foo.c.v"},
       "foo.c",
       "any"},
      {"not used for intermediate files",
       {{"%.o", "%.c", "compile", 0}, {"%", "%.v", "any", 0}},
       {"foo.c.v"},
       "foo.o",
       nullptr},
      {"a terminal one makes intermediate files",
       {{"%.o", "%.c", "compile", 0}, {"%", "%.v", "any", 1}},
       {"foo.c.v"},
       "foo.o",
       "compile"},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    for (const std::string &p : c.present)
      scratch_dir::touch(p);
    for (const rule_def &r : c.rules)
      rule_of(r.targets, r.deps, r.recipe, r.terminal);
    file *f = enter(c.goal);
    const int found = try_implicit_rule(f, 0);
    ASSERT_EQ(c.recipe != nullptr, found != 0);
    if (found) {
      EXPECT_EQ(c.recipe, recipe_of(f));
    }
  }
}

TEST(implicit, terminal_rule_needs_its_prerequisite_to_exist) {
  struct row {
    const char *what;
    bool on_disk;
    bool mentioned;
    bool found;
  };
  const row cases[] = {
      {"on disk", true, false, true},
      {"mentioned in a makefile", false, true, true},
      {"makeable only by another rule", false, false, false},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    // Present in every row, so "%,v" could make RCS/foo,v each time. In the third row the search
    // therefore fails because "%" is terminal, not for want of a source.
    scratch_dir::touch("RCS/foo.src");
    if (c.on_disk)
      scratch_dir::touch("RCS/foo,v");
    rule_of("%", "RCS/%,v", "checkout", 1);
    rule_of("%,v", "%.src", "archive");  // could make RCS/foo,v, but must not be asked to
    // Entered without being put on disk, so the mention is the only thing that can satisfy the
    // rule in this row.
    if (c.mentioned)
      enter("RCS/foo,v");
    file *f = enter("foo");
    ASSERT_EQ(c.found, try_implicit_rule(f, 0) != 0);
    if (!c.found)
      continue;
    EXPECT_EQ("checkout", recipe_of(f));
    ASSERT_NE(nullptr, f->deps);
    EXPECT_TRUE(f->deps->file->tried_implicit) << "no rule may be searched for it";
  }
}

TEST(implicit, terminal_prerequisite_of_intermediate_file_is_not_searched) {
  scratch dir;
  scratch_dir::touch("RCS/foo.c,v");
  rule_of("%.o", "%.c", "compile");
  rule_of("%", "RCS/%,v", "checkout", 1);
  file *f = enter("foo.o");
  // The chain is foo.o from foo.c from RCS/foo.c,v, with the terminal rule applied one level down.
  // The ban on searching for its prerequisite has to reach the final file record from there.
  ASSERT_TRUE(try_implicit_rule(f, 0));
  const file *c = lookup_file("foo.c");
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(c->intermediate);
  EXPECT_EQ("checkout", recipe_of(c));
  ASSERT_NE(nullptr, c->deps);
  ASSERT_NE(nullptr, c->deps->file);
  EXPECT_STREQ("RCS/foo.c,v", c->deps->file->name);
  EXPECT_TRUE(c->deps->file->tried_implicit);
  EXPECT_EQ(0, c->deps->changed) << "the mark is carried, not left behind";
}

TEST(implicit, several_targets_make_also_made_files) {
  struct row {
    const char *goal;
    const char *also;
    const char *stem;
  };
  // Either target may be the one asked for, and the other is built from the same stem. In the last
  // row the directory has to be put back: the stem "sub/foo" gives sub/foo.tab.h.
  const row cases[] = {
      {"foo.tab.c", "foo.tab.h", "foo"},
      {"foo.tab.h", "foo.tab.c", "foo"},
      {"sub/foo.tab.c", "sub/foo.tab.h", "sub/foo"},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.goal);
    scratch dir;
    rule_of("%.tab.c %.tab.h", "%.y", "bison");
    scratch_dir::touch(std::string(c.stem) + ".y");
    enter("%.tab.h")->precious = 1;
    file *f = enter(c.goal);
    ASSERT_TRUE(try_implicit_rule(f, 0));
    EXPECT_STREQ(c.stem, f->stem);
    ASSERT_NE(nullptr, f->also_make);
    // With two target patterns there is exactly one other file; the target asked for is not in its
    // own list.
    EXPECT_EQ(nullptr, f->also_make->next);
    const file *also = f->also_make->file;
    ASSERT_NE(nullptr, also);
    EXPECT_STREQ(c.also, also->name);
    // The also-made file must be the record of the file table, so that a later request for that
    // name sees that it was made.
    EXPECT_EQ(also, lookup_file(c.also));
    EXPECT_TRUE(also->is_target);
    EXPECT_FALSE(also->intermediate);
    // The precious pattern protects the header, whichever of the two was asked for.
    const bool header_asked = strstr(c.goal, ".tab.h") != nullptr;
    EXPECT_EQ(header_asked, f->precious != 0);
    EXPECT_EQ(!header_asked, also->precious != 0);
  }
}

TEST(implicit, impossible_names_are_remembered) {
  scratch dir;
  rule_of("%.o", "%.c", "compile");
  rule_of("%.c", "%.y", "yacc");
  rule_of("%.x", "%.c", "other");
  file *o = enter("foo.o");
  // The search goes from foo.c down to foo.y, which is neither on disk nor makeable, so both names
  // are recorded as impossible.
  EXPECT_FALSE(try_implicit_rule(o, 0));
  EXPECT_TRUE(file_impossible_p("foo.c"));
  EXPECT_TRUE(file_impossible_p("foo.y"));
  EXPECT_EQ(nullptr, lookup_file("foo.c")) << "a failed chain enters nothing";

  int found = 0;
  // foo.x reaches foo.c through a different rule, which shows that the memory belongs to the name
  // and not to the rule that failed. No line about an intermediate file follows, so the chain is
  // not tried again.
  const std::string out = debug_search(enter("foo.x"), 0, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ("Looking for an implicit rule for `foo.x'.\n"
            "Trying pattern rule with stem `foo'.\n"
            "Rejecting impossible implicit prerequisite `foo.c'.\n",
            out)
      << "the rule is out for both passes";
}

TEST(implicit, impossible_rule_prerequisite_has_its_own_line) {
  scratch dir;
  // "%.c" depends on the stem, while gen.h is the same for every target. The debug lines call the
  // first an implicit prerequisite and the second a rule prerequisite.
  rule_of("%.o", "%.c gen.h", "compile");
  scratch_dir::touch("foo.c");
  // Marked by hand, so the rejection does not depend on an earlier failed search.
  file_impossible(strcache_add("gen.h"));
  int found = 0;
  const std::string out = debug_search(enter("foo.o"), 2, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ("  Looking for an implicit rule for `foo.o'.\n"
            "  Trying pattern rule with stem `foo'.\n"
            "  Trying implicit prerequisite `foo.c'.\n"
            "  Rejecting impossible rule prerequisite `gen.h'.\n",
            out);
}

TEST(implicit, debug_lines_of_a_chain) {
  scratch dir;
  rule_of("%.o", "%.c", "compile");
  rule_of("%.c", "%.y", "yacc");
  rule_of("lib%.o", "lib%.s", "assemble");
  scratch_dir::touch("libfoo.y");
  int found = 0;
  const std::string out = debug_search(enter("libfoo.o"), 1, &found);
  EXPECT_TRUE(found);
  // The first pass accepts only prerequisites that are already there, and tries "lib%.o" (stem
  // "foo", 3) before "%.o" (stem "libfoo", 6) although it was added later. The second pass repeats
  // both and searches for each missing prerequisite. Lines of that inner search are indented one
  // step more, and the rule being tried is skipped there, which prints the recursion line.
  EXPECT_EQ(" Looking for an implicit rule for `libfoo.o'.\n"
            " Trying pattern rule with stem `foo'.\n"
            " Trying implicit prerequisite `libfoo.s'.\n"
            " Trying pattern rule with stem `libfoo'.\n"
            " Trying implicit prerequisite `libfoo.c'.\n"
            " Trying pattern rule with stem `foo'.\n"
            " Trying implicit prerequisite `libfoo.s'.\n"
            " Looking for a rule with intermediate file `libfoo.s'.\n"
            "  Avoiding implicit rule recursion.\n"
            " Trying pattern rule with stem `libfoo'.\n"
            " Trying implicit prerequisite `libfoo.c'.\n"
            " Looking for a rule with intermediate file `libfoo.c'.\n"
            "  Avoiding implicit rule recursion.\n"
            "  Trying pattern rule with stem `libfoo'.\n"
            "  Trying implicit prerequisite `libfoo.y'.\n",
            out);
}

TEST(implicit, secondary_expansion_of_implicit_prerequisites) {
  struct row {
    const char *what;
    const char *deps;
    std::vector<std::string> present;
    const char *goal;
    const char *prereqs;
  };
  // In the first row "%" stands for "foo" and `$(dir foo)' is "./", yet the prerequisite is plain
  // "x", without the "./". In the third, `$*' is "foo" although the target is sub/foo.o, so the
  // directory comes only from a "%" word. In the last, the text becomes "a | b e" after expansion,
  // and the bar from the variable also covers the e written after it.
  const row cases[] = {
      {"\"%\" becomes the stem and a bar makes the rest order-only",
       "$(dir %)x | d",
       {"x", "d"},
       "foo.o",
       "x | d"},
      {"the directory goes in front of names from a \"%\" word",
       "%.c | %.d",
       {"sub/foo.c", "sub/foo.d"},
       "sub/foo.o",
       "sub/foo.c | sub/foo.d"},
      {"a word without \"%\" gets no directory",
       "$*.c common.h",
       {"foo.c", "common.h"},
       "sub/foo.o",
       "foo.c common.h"},
      {"the target's automatic variables are set", "$@.d", {"foo.o.d"}, "foo.o", "foo.o.d"},
      {"a bar inside the expansion makes the rest order-only",
       "$(IMPLICIT_TEST_LIST) e",
       {"a", "b", "e"},
       "foo.o",
       "a | b e"},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    // 18 is the length of the name, passed explicitly; the removal after the loop has to use the
    // same number.
    define_variable_global("IMPLICIT_TEST_LIST", 18, "a | b", o_file, 1, nullptr);
    rule_of("%.o", c.deps, "compile", 0, true);
    for (const std::string &p : c.present)
      scratch_dir::touch(p);
    file *f = enter(c.goal);
    ASSERT_TRUE(try_implicit_rule(f, 0));
    EXPECT_EQ(c.prereqs, prereqs_of(f));
  }
  // The scratch object does not look after variables, so this one is removed by hand.
  undefine_variable_in_set("IMPLICIT_TEST_LIST", 18, o_file, nullptr);
}

TEST(implicit, secondary_expansion_sees_each_candidates_stem) {
  scratch dir;
  // Stem "a" is shorter than "liba", so this rule is tried first and looks for a.x, which is
  // missing. The next rule must expand its text with its own stem: a leftover "a" would give a.y,
  // and liba.y would not be found.
  rule_of("lib%.o", "$*.x", "short stem", 0, true);
  rule_of("%.o", "$*.y", "long stem", 0, true);
  scratch_dir::touch("liba.y");
  file *f = enter("liba.o");
  ASSERT_TRUE(try_implicit_rule(f, 0));
  EXPECT_EQ("long stem", recipe_of(f));
  EXPECT_EQ("liba.y", prereqs_of(f));
  EXPECT_STREQ("liba", f->stem);
}

TEST(implicit, failed_search_leaves_the_file_alone) {
  scratch dir;
  rule_of("%.o", "%.c", "compile");
  file *f = enter("foo.o");
  // A value put there beforehand shows that the stem is written on success only, not while
  // candidates are being tried.
  f->stem = strcache_add("before");
  EXPECT_FALSE(try_implicit_rule(f, 0));
  EXPECT_STREQ("before", f->stem);
  EXPECT_EQ(nullptr, f->deps);
  EXPECT_EQ(nullptr, f->cmds);
  EXPECT_FALSE(f->is_target);
  // A rule is marked while it is being tried, to stop it from being used inside its own chain. A
  // mark left after a failure would make later searches skip the rule.
  for (const rule *r = pattern_rules; r != nullptr; r = r->next)
    EXPECT_EQ(0, r->in_use);
}

}  // namespace
