// rule_test.cpp: the order and replacement of pattern rules, the conversion of suffix
// rules, the limits the implicit search sizes its work by, and the rules printout.
#include "rule.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "commands.h"
#include "dep.h"
#include "dir.h"
#include "filedef.h"
#include "make.h"
#include "strcache.h"
#include "test_support.h"

namespace {

// An empty rule list, string cache and file table for one test; the list, the file
// table and the limits in force before come back at scope exit. The records are left to
// the process's end, as the program leaves them.
struct fresh_rules {
  // Members are destroyed in reverse order, so the count, the suffix file and both list pointers
  // come back before the file table and the string cache do.
  fresh_strcache strings;
  fresh_file_table file_table;
  scoped_value<rule *> rules{pattern_rules, nullptr};
  scoped_value<rule *> last{last_pattern_rule, nullptr};
  scoped_value<file *> suffixes{suffix_file, nullptr};
  scoped_value<unsigned int> count{num_pattern_rules, 0};
};

// Defines a rule as a rule line would: the words of TARGETS, each with a `%'.
void define(const std::string &targets, const std::string &deps, int override,
            commands *cmds = nullptr, int terminal = 0) {
  // OVERRIDE is 1 for a makefile rule and 0 for a built-in one. The call takes it last, after the
  // terminal flag, the reverse of the order here.
  add_pattern_rule(targets, prerequisite_chain(deps), cmds, terminal, override);
}

// One rule as text, "TARGETS: DEPS", with "::" for a terminal rule.
std::string text_of(const rule *r) {
  std::string text;
  for (unsigned int i = 0; i < r->num; ++i)
    text += (i > 0 ? " " : "") + std::string(r->targets[i]);
  text += r->terminal ? "::" : ":";
  // The blank leads each prerequisite, so a rule without any ends at its colon, as in "%.o:".
  // Order-only prerequisites are not set apart in this text.
  for (const dep *d = r->deps; d != nullptr; d = d->next)
    text += " " + std::string(prereq_name(d));
  return text;
}

// Lists the rules from head to tail and checks on the way that the tail pointer names the last
// record reached, so a test that compares the list also covers the tail after a replacement.
std::vector<std::string> listed_rules() {
  std::vector<std::string> rules;
  // Stays null for an empty list, which then expects a null tail pointer as well.
  const rule *last = nullptr;
  for (const rule *r = pattern_rules; r != nullptr; r = r->next) {
    rules.push_back(text_of(r));
    last = r;
  }
  EXPECT_EQ(last, last_pattern_rule);
  return rules;
}

TEST(rule, new_rules_replace_or_yield_to_identical_ones) {
  struct definition {
    const char *targets;
    const char *deps;
    int override;
  };
  struct row {
    const char *what;
    std::vector<definition> definitions;
    std::vector<std::string> list;
  };
  // In the first row the third definition equals the first: the old "%.o" leaves the head and the
  // new one goes to the tail, so "%.x" comes first. In the second row the same repetition has
  // override 0, so the list keeps its order.
  const row cases[] = {
      {"a later makefile rule replaces and moves to the end",
       {{"%.o", "%.c", 1}, {"%.x", "%.y", 1}, {"%.o", "%.c", 1}},
       {"%.x: %.y", "%.o: %.c"}},
      {"a built-in rule yields to a makefile rule",
       {{"%.o", "%.c", 1}, {"%.x", "%.y", 1}, {"%.o", "%.c", 0}},
       {"%.o: %.c", "%.x: %.y"}},
      {"a makefile rule replaces a built-in one",
       {{"%.o", "%.c", 0}, {"%.o", "%.c", 1}},
       {"%.o: %.c"}},
      {"other prerequisites make another rule",
       {{"%.o", "%.c", 1}, {"%.o", "%.s", 1}, {"%.o", "%.c %.h", 1}, {"%.o", "", 1}},
       {"%.o: %.c", "%.o: %.s", "%.o: %.c %.h", "%.o:"}},
      {"the same names in another order make another rule",
       {{"%.o", "%.c %.h", 1}, {"%.o", "%.h %.c", 1}},
       {"%.o: %.c %.h", "%.o: %.h %.c"}},
      {"a rule with more targets than the new one is not replaced",
       {{"%.a %.b", "%.c", 1}, {"%.a", "%.c", 1}},
       {"%.a %.b: %.c", "%.a: %.c"}},
      {"any target of the new rule may match all of a listed rule's",
       {{"%.a", "%.c", 1}, {"%.x %.a", "%.c", 1}},
       {"%.x %.a: %.c"}},
      {"replacing the first of several rules",
       {{"%.o", "%.c", 1}, {"%.x", "%.y", 1}, {"%.z", "", 1}, {"%.o", "%.c", 1}},
       {"%.x: %.y", "%.z:", "%.o: %.c"}},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so no rule of one row can replace or block a rule of the next.
    fresh_rules rules;
    for (const definition &d : c.definitions)
      define(d.targets, d.deps, d.override);
    EXPECT_EQ(c.list, listed_rules());
  }
}

TEST(rule, replacing_rule_brings_its_recipe_and_kind) {
  fresh_rules rules;
  commands first{}, second{}, builtin{};
  define("%.o", "%.c", 1, &first);
  define("%.o", "%.c", 1, &second, 1);
  define("%.o", "%.c", 0, &builtin);
  // Head and tail being one record shows that the three definitions left a single rule, so the
  // checks below look at the survivor: recipe and terminal flag of the second definition, nothing
  // of the built-in third.
  ASSERT_EQ(pattern_rules, last_pattern_rule);
  EXPECT_EQ(&second, pattern_rules->cmds);
  EXPECT_EQ(1, pattern_rules->terminal);
  EXPECT_EQ(0, pattern_rules->in_use);
}

TEST(rule, created_rule_knows_lengths_and_suffixes) {
  fresh_rules rules;
  define("lib%.so %.h", "%.y", 1);
  ASSERT_NE(nullptr, pattern_rules);
  const rule *r = pattern_rules;
  ASSERT_EQ(2, r->num);
  // "lib%.so" has 7 characters and "%.h" has 3; the `%' counts as one.
  EXPECT_EQ(7u, r->lens[0]);
  EXPECT_EQ(3u, r->lens[1]);
  EXPECT_STREQ(".so", r->suffixes[0]);
  EXPECT_STREQ(".h", r->suffixes[1]);
  // Compares addresses, not text: the suffix points into the target itself, just past the `%' at
  // index 3, and so depends on the target's storage.
  EXPECT_EQ(r->targets[0] + 4, r->suffixes[0]);
  EXPECT_EQ(0, r->terminal);
}

TEST(rule, builtin_rule_gets_a_recipe_without_location_only_when_kept) {
  fresh_rules rules;
  commands mine{};
  define("%.o", "%.c", 1, &mine);
  const pspec builtins[] = {
      {"%.o", "%.c", "$(COMPILE.c) $(OUTPUT_OPTION) $<"},
      {"%.c", "%.y", "$(YACC.y) $<\nmv -f y.tab.c $@"},
      {"%", "s.%", "$(GET) $<"},
  };
  // This one has the names of the makefile rule above, so it is dropped and that rule keeps its
  // own recipe.
  install_pattern_rule(&builtins[0], 0);
  install_pattern_rule(&builtins[1], 0);
  install_pattern_rule(&builtins[2], 1);
  EXPECT_EQ((std::vector<std::string>{"%.o: %.c", "%.c: %.y", "%:: s.%"}), listed_rules());
  EXPECT_EQ(&mine, pattern_rules->cmds);

  const rule *yacc = pattern_rules->next;
  ASSERT_NE(nullptr, yacc->cmds);
  // A null file name marks a recipe as built-in; the printout shows such a recipe without a file
  // and line.
  EXPECT_EQ(nullptr, yacc->cmds->fileinfo.filenm);
  EXPECT_STREQ("$(YACC.y) $<\nmv -f y.tab.c $@", yacc->cmds->commands);
  // The recipe is a copy with an address of its own, not the text of the table.
  EXPECT_NE(builtins[1].commands, yacc->cmds->commands);
  // The text holds two lines, yet the line count is still 0: installing the rule does not split
  // the recipe.
  EXPECT_EQ(0u, yacc->cmds->ncommand_lines);
  EXPECT_STREQ(".c", yacc->suffixes[0]);
}

// The suffix list NAMES as the prerequisites of `.SUFFIXES'.
void set_suffixes(const std::vector<const char *> &names) {
  suffix_file = enter_file(strcache_add(".SUFFIXES"));
  // LINK is the place where the next record goes, which keeps the suffixes in the order of NAMES
  // without a special case for the first.
  dep **link = &suffix_file->deps;
  for (const char *name : names) {
    // The zeroed record has a null `next', so the chain is terminated after each step.
    dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
    d->file = enter_file(strcache_add(name));
    *link = d;
    link = &d->next;
  }
}

// Gives the file NAME (a suffix rule's target) the recipe CMDS.
void suffix_rule(const char *name, commands *cmds) {
  // The name is interned first because the file table asks the string cache about its names.
  file *f = enter_file(strcache_add(name));
  f->cmds = cmds;
  f->is_target = 1;
}

TEST(rule, suffix_rules_become_pattern_rules) {
  fresh_rules rules;
  commands c_o{}, c_a{}, c_alone{}, o_x{};
  set_suffixes({".c", ".o", ".a"});
  suffix_rule(".c.o", &c_o);
  suffix_rule(".c.a", &c_a);
  suffix_rule(".c", &c_alone);
  suffix_rule(".o.x", &o_x);         // .x is no known suffix: an ordinary target
  enter_file(strcache_add(".o.c"));  // no recipe: no rule

  convert_to_pattern();
  // The longest known suffix has two characters; ".x" is not in the list.
  EXPECT_EQ(2u, maxsuffix);
  // Each known suffix gives a rule without prerequisites or recipe, followed by the rules made
  // from it as a source. ".c" alone gives "%: %.c", and ".c.a" gives two rules, one for archive
  // members "(%.o)" and one for "%.a".
  EXPECT_EQ((std::vector<std::string>{"%.c:", "%: %.c", "%.o: %.c", "(%.o): %.c", "%.a: %.c",
                                      "%.o:", "%.a:"}),
            listed_rules());
  // In step with the list above; the recipe of ".c.a" appears twice because both of its rules
  // share it.
  const commands *expected[] = {nullptr, &c_alone, &c_o, &c_a, &c_a, nullptr, nullptr};
  const rule *r = pattern_rules;
  for (const commands *cmds : expected) {
    ASSERT_NE(nullptr, r);
    SCOPED_TRACE(text_of(r));
    EXPECT_EQ(cmds, r->cmds);
    EXPECT_EQ(0, r->terminal);
    r = r->next;
  }
  // The fourth rule's target is "(%.o)", so the closing parenthesis belongs to its suffix.
  EXPECT_STREQ(".o)", pattern_rules->next->next->next->suffixes[0]);
}

TEST(rule, suffix_rules_never_replace_makefile_rules) {
  fresh_rules rules;
  commands mine{}, suffix{};
  define("%.o", "%.c", 1, &mine);
  set_suffixes({".c", ".o"});
  suffix_rule(".c.o", &suffix);
  convert_to_pattern();
  // The bare "%.o:" is still added: having no prerequisites, it differs from the makefile's "%.o:
  // %.c".
  EXPECT_EQ((std::vector<std::string>{"%.o: %.c", "%.c:", "%.o:"}), listed_rules());
  EXPECT_EQ(&mine, pattern_rules->cmds);
}

TEST(rule, limits_count_rules_targets_and_prerequisites) {
  fresh_rules rules;
  hash_init_directories();
  define("%.o", "%.c", 1);
  define("%.a %.b %.c", "kmake_rule_test_sub/%.c %.h | lib%.x", 1);
  define("%", "", 1);
  define("%.q", "/%.q k_other%.c %/n.c", 1);
  count_implicit_rule_limits();
  EXPECT_EQ(4u, num_pattern_rules);
  EXPECT_EQ(3u, max_pattern_targets);
  // The second rule sets this maximum, and its order-only "lib%.x" counts like the two others.
  EXPECT_EQ(3u, max_pattern_deps);
  // The longest prerequisite is measured whole, directory and `%' included: 23 characters.
  EXPECT_EQ(strlen("kmake_rule_test_sub/%.c"), max_pattern_dep_length);

  // The directories named before a `%' are known to the cache now; the others are not.
  std::string dirs = captured_stdout([] { print_dir_data_base(); });
  // The message shows that the directory was looked up even though it does not exist, so the test
  // needs a working directory without that name.
  EXPECT_NE(std::string::npos, dirs.find("# kmake_rule_test_sub: could not be stat'd."));
  EXPECT_NE(std::string::npos, dirs.find("\n# / (device"));
  // "k_other%.c" has no slash before its `%', and in "%/n.c" the slash comes after it, so neither
  // names a fixed directory.
  EXPECT_EQ(std::string::npos, dirs.find("k_other"));
  EXPECT_EQ(std::string::npos, dirs.find("# %"));
  hash_init_directories();  // forget names interned in this test's cache
}

std::string printed_rules() {
  return captured_stdout([] { print_rule_data_base(); });
}

TEST(rule, printout_shows_rules_in_order_with_totals) {
  fresh_rules rules;
  EXPECT_EQ("\n# Implicit Rules\n\n# No implicit rules.\n", printed_rules());

  commands get{}, cc{};
  get.commands = const_cast<char *>("$(GET) $<");
  // Only this recipe has a place, so it prints with file and line while the other prints as
  // built-in.
  cc.fileinfo = {"Makefile", 3};
  cc.commands = const_cast<char *>("cc -c $< \\\n  -o $@\n@echo done\n");
  define("%.o", "%.c | %.d", 1, &cc);
  define("%", "s.%", 1, &get, 1);
  define("%.x %.y", "%.z", 1);
  count_implicit_rule_limits();
  // Every recipe line is led by a tab, the continued one too, ahead of its own two blanks. The
  // rule without a recipe prints its header alone, and one terminal rule of three makes 33.3%.
  EXPECT_EQ("\n# Implicit Rules\n"
            "\n%.o: %.c | %.d\n"
            "#  recipe to execute (from `Makefile', line 3):\n"
            "\tcc -c $< \\\n\t  -o $@\n\t@echo done\n"
            "\n%:: s.%\n#  recipe to execute (built-in):\n\t$(GET) $<\n"
            "\n%.x %.y: %.z\n"
            "\n# 3 implicit rules, 1 (33.3%) terminal.\n",
            printed_rules());
}

TEST(rule, printout_share_of_terminal_rules_has_one_decimal) {
  fresh_rules rules;
  // The first five of the 90 rules are terminal: 5/90 is 5.55...%, which must print rounded as
  // 5.6, not cut to 5.5.
  for (int i = 0; i < 90; ++i)
    define("%." + std::to_string(i), "", 1, nullptr, i < 5);
  std::string text = printed_rules();
  EXPECT_NE(std::string::npos, text.find("\n# 90 implicit rules, 5 (5.6%) terminal.\n")) << text;
}

TEST(rule, printout_stops_when_the_rule_count_is_wrong) {
  fresh_rules rules;
  define("%.o", "%.c", 1);
  // One rule is listed, so a count of 7 contradicts the walk of the list.
  num_pattern_rules = 7;
  // The statement runs in a child process, so the exit with status 2 does not end the test
  // program; the message is matched against the child's standard error.
  EXPECT_EXIT(printed_rules(), testing::ExitedWithCode(2),
              "BUG: num_pattern_rules is wrong!  7 != 1\\.  Stop\\.");
}

}  // namespace
