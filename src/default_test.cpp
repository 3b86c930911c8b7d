// default_test.cpp: the built-in suffixes, suffix rules, pattern rules and default
// variables, and the switches that turn them off.
#include "default.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "commands.h"
#include "dep.h"
#include "expand.h"
#include "filedef.h"
#include "make.h"
#include "rule.h"
#include "strcache.h"
#include "test_support.h"
#include "variable.h"

namespace {

// An empty string cache, file table and rule list, and a variable scope of its own that
// takes the definitions of the test; all undone at scope exit, the switches too.
class fresh_tables {
public:
  // The fresh members are already in place when this body runs. The pushed scope makes
  // define_variable write to a set of the test's own, which keeps the global set unchanged.
  fresh_tables() {
    init_global_tables();
    push_new_variable_scope();
  }
  // This body runs before the members are undone, so the scope is popped while the fresh tables
  // still exist. The switches go back to 0, not to an earlier value.
  ~fresh_tables() {
    pop_variable_scope();
    no_builtin_rules_flag = 0;
    no_builtin_variables_flag = 0;
  }

private:
  // Declared first and so undone last: the file and rule records below hold names that live in
  // this cache.
  fresh_strcache strings_;
  fresh_file_table file_table_;
  scoped_value<rule *> rules_{pattern_rules, nullptr};
  scoped_value<rule *> last_{last_pattern_rule, nullptr};
  scoped_value<file *> suffixes_{suffix_file, nullptr};
};

// Written out here instead of taken from default.cpp, so a change to the built-in list or its
// order has to be made in both places.
const char *const all_suffixes[] = {
    ".out",  ".a",      ".ln",  ".o",   ".c",   ".cc",   ".C",   ".cpp", ".p",
    ".f",    ".F",      ".m",   ".r",   ".y",   ".l",    ".ym",  ".yl",  ".s",
    ".S",    ".mod",    ".sym", ".def", ".h",   ".info", ".dvi", ".tex", ".texinfo",
    ".texi", ".txinfo", ".w",   ".ch",  ".web", ".sh",   ".elc", ".el",
};

::variable *lookup(const char *name) {
  return lookup_variable(name, unsigned(strlen(name)));
}

// The names are joined by single spaces, the same form as the value of SUFFIXES, so one expected
// string can check both. A file without prerequisites gives an empty string.
std::string suffixes_of(const file *f) {
  std::string text;
  for (const dep *d = f->deps; d != nullptr; d = d->next)
    text += (text.empty() ? "" : " ") + std::string(prereq_name(d));
  return text;
}

TEST(default, suffix_list_has_35_suffixes_in_order) {
  fresh_tables tables;
  set_default_suffixes();
  ASSERT_NE(nullptr, suffix_file);
  EXPECT_EQ(suffix_file, lookup_file(".SUFFIXES"));

  std::string expected;
  for (const char *s : all_suffixes)
    expected += (expected.empty() ? "" : " ") + std::string(s);
  // Checks the list in this test, so an entry lost from both lists together is still noticed.
  EXPECT_EQ(35u, sizeof all_suffixes / sizeof all_suffixes[0]);
  EXPECT_EQ(expected, suffixes_of(suffix_file));
  for (const dep *d = suffix_file->deps; d != nullptr; d = d->next)
    EXPECT_NE(nullptr, d->file) << "the suffixes are entered as files";

  const ::variable *v = lookup("SUFFIXES");
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(expected, v->value);
  EXPECT_EQ(o_default, v->origin);
  EXPECT_FALSE(v->recursive);
}

TEST(default, no_builtin_rules_leaves_suffixes_and_rules_out) {
  fresh_tables tables;
  // Only the rules are switched off. define_default_variables looks at the other switch, so CC
  // must still be defined at the end.
  no_builtin_rules_flag = 1;
  set_default_suffixes();
  install_default_suffix_rules();
  install_default_implicit_rules();
  define_default_variables();

  ASSERT_NE(nullptr, suffix_file);
  // The `.SUFFIXES` record is entered even so; it merely has no prerequisites, and SUFFIXES is
  // likewise defined but empty.
  EXPECT_EQ(nullptr, suffix_file->deps);
  const ::variable *v = lookup("SUFFIXES");
  ASSERT_NE(nullptr, v);
  EXPECT_STREQ("", v->value);
  EXPECT_EQ(o_default, v->origin);
  EXPECT_EQ(nullptr, lookup_file(".c.o"));
  EXPECT_EQ(nullptr, lookup_file(".o"));
  EXPECT_EQ(nullptr, pattern_rules);
  EXPECT_NE(nullptr, lookup("CC")) << "-r alone keeps the variables";
}

TEST(default, no_builtin_variables_defines_none) {
  fresh_tables tables;
  no_builtin_variables_flag = 1;
  define_default_variables();
  for (const char *name : {"CC", "CXX", "COMPILE.c", "OUTPUT_OPTION", ".LIBPATTERNS"}) {
    SCOPED_TRACE(name);
    // Looks in the test's own set only. A lookup through the whole chain could find a variable of
    // the same name in the global set.
    EXPECT_EQ(nullptr,
              lookup_variable_in_set(name, unsigned(strlen(name)), current_variable_set_list->set));
  }
}

TEST(default, default_variables_are_recursive_defaults) {
  fresh_tables tables;
  define_default_variables();
  // The set was empty before, so this is the number of different names in the built-in table; a
  // name entered twice there would count once.
  EXPECT_EQ(63u, current_variable_set_list->set->table.ht_fill);

  const std::pair<const char *, const char *> cases[] = {
      {"AR", "ar"},
      {"ARFLAGS", "rv"},
      {"CC", "cc"},
      {"CXX", "g++"},
      {"CHECKOUT,v", "+$(if $(wildcard $@),,$(CO) $(COFLAGS) $< $@)"},
      {"COFLAGS", ""},
      {"MAKEINFO", "makeinfo"},
      {"TEXI2DVI", "texi2dvi"},
      {"RM", "rm -f"},
      {"COMPILE.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
      {"LINK.o", "$(CC) $(LDFLAGS) $(TARGET_ARCH)"},
      {"COMPILE.cpp", "$(COMPILE.cc)"},
      {"LINK.s", "$(CC) $(ASFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
      {"OUTPUT_OPTION", "-o $@"},
      {".LIBPATTERNS", "lib%.so lib%.a"},
  };
  for (const auto &[name, value] : cases) {
    SCOPED_TRACE(name);
    const ::variable *v = lookup(name);
    ASSERT_NE(nullptr, v);
    // The stored text is compared before any expansion, so the references must still be in it.
    EXPECT_STREQ(value, v->value);
    EXPECT_EQ(o_default, v->origin);
    EXPECT_TRUE(v->recursive);
    // No makefile position is recorded for a built-in definition.
    EXPECT_EQ(nullptr, v->fileinfo.filenm);
  }
}

TEST(default, compile_commands_follow_the_compiler_variables) {
  fresh_tables tables;
  define_default_variables();
  // Unset variables expand to nothing but the spaces around them stay: the three empty flag
  // variables leave four spaces between "cc" and "-c". COMPILE.C reaches CXX by way of COMPILE.cc.
  EXPECT_STREQ("cc    -c", variable_expand("$(COMPILE.c)"));
  EXPECT_STREQ("g++    -c", variable_expand("$(COMPILE.C)"));
  EXPECT_STREQ("cc  ", variable_expand("$(LINK.o)"));
  // Only CC and CFLAGS are redefined. COMPILE.c and CPP follow because their references are
  // expanded at each use, and with CFLAGS filled in three spaces remain before "-c".
  define_variable("CC", 2, "gcc", o_file, 1);
  define_variable("CFLAGS", 6, "-O2", o_file, 1);
  EXPECT_STREQ("gcc -O2   -c", variable_expand("$(COMPILE.c)"));
  EXPECT_STREQ("gcc -E", variable_expand("$(CPP)"));
}

TEST(default, suffix_rules_get_recipes_without_becoming_targets) {
  fresh_tables tables;
  commands mine{};
  mine.commands = const_cast<char *>("my own");
  // Entered before the built-in rules are installed, so the installer finds a recipe here and
  // passes over .y.c.
  enter_file(strcache_add(".y.c"))->cmds = &mine;
  install_default_suffix_rules();

  const std::pair<const char *, const char *> cases[] = {
      {".o", "$(LINK.o) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
      {".c.o", "$(COMPILE.c) $(OUTPUT_OPTION) $<"},
      {".sh", "cat $< >$@ \n chmod a+x $@"},
      {".l.ln", "@$(RM) $*.c\n $(LEX.l) $< > $*.c\n$(LINT.c) -i $*.c -o $@\n $(RM) $*.c"},
      {".texi.info", "$(MAKEINFO) $(MAKEINFO_FLAGS) $< -o $@"},
      {".txinfo.dvi", "$(TEXI2DVI) $(TEXI2DVI_FLAGS) $<"},
      {".web.tex", "$(WEAVE) $<"},
      {".y.c", "my own"},
  };
  for (const auto &[name, recipe] : cases) {
    SCOPED_TRACE(name);
    const file *f = lookup_file(name);
    ASSERT_NE(nullptr, f);
    ASSERT_NE(nullptr, f->cmds);
    EXPECT_STREQ(recipe, f->cmds->commands);
    EXPECT_EQ(0u, f->cmds->ncommand_lines) << "not split yet";
    // Being no target is what lets a makefile rule of the same name take over without a warning.
    EXPECT_FALSE(f->is_target);
  }
  // The null file name is what makes print_commands show the recipe as built-in.
  EXPECT_EQ(nullptr, lookup_file(".c.o")->cmds->fileinfo.filenm);
  // Comparing addresses shows that the record itself was kept, not replaced by one with equal
  // text.
  EXPECT_EQ(&mine, lookup_file(".y.c")->cmds);
}

TEST(default, builtin_pattern_rules_in_order_and_never_replacing) {
  fresh_tables tables;
  // A makefile's own %.out rule stays, with its recipe and its place.
  const char **t = static_cast<const char **>(xmalloc(sizeof(char *)));
  const char **p = static_cast<const char **>(xmalloc(sizeof(char *)));
  // The second array holds the place of the "%" in each target; "%.out" begins with it, so both
  // pointers are the same.
  t[0] = strcache_add("%.out");
  p[0] = t[0];
  dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
  d->name = strcache_add("%");
  commands mine{};
  create_pattern_rule(t, p, 1, 0, d, &mine, 1);

  // The built-in "%.out: %" has the same target and prerequisite as the rule already listed, so it
  // is dropped and the others are added behind.
  install_default_implicit_rules();
  std::vector<std::string> listed;
  for (const rule *r = pattern_rules; r != nullptr; r = r->next) {
    // Terminal rules are written with "::", which lets one list check the kind of each rule along
    // with its order.
    std::string text = std::string(r->targets[0]) + (r->terminal ? "::" : ":");
    for (const dep *x = r->deps; x != nullptr; x = x->next)
      text += " " + std::string(prereq_name(x));
    listed.push_back(text);
  }
  // One rule of the makefile, three of the four built-in pattern rules and the five terminal ones
  // make nine.
  const std::vector<std::string> expected = {
      "%.out: %",    "(%): %",    "%.c: %.w %.ch", "%.tex: %.w %.ch", "%:: %,v",
      "%:: RCS/%,v", "%:: RCS/%", "%:: s.%",       "%:: SCCS/s.%",
  };
  EXPECT_EQ(expected, listed);
  EXPECT_EQ(&mine, pattern_rules->cmds);
  // The second rule is the first built-in one that was added, so its recipe must come from the
  // built-in table.
  ASSERT_NE(nullptr, pattern_rules->next->cmds);
  EXPECT_STREQ("$(AR) $(ARFLAGS) $@ $<", pattern_rules->next->cmds->commands);
}

}  // namespace
