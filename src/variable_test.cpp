// variable_test.cpp: origin precedence, removal, lookup order along scope chains, the
// assignment operators, target- and pattern-specific chains, .VARIABLES and the printout.
// The variable tables are process-wide: every test uses names of its own.
#include "variable.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "expand.h"
#include "filedef.h"
#include "make.h"
#include "read.h"
#include "test_support.h"

namespace {

// The tables every test needs, created once for the whole program.
class variable : public ::testing::Test {
protected:
  // Runs once before the first test of the suite, so definitions made by one test are still in the
  // tables when the next one starts.
  static void SetUpTestSuite() { init_global_tables(); }
  // Also runs after a failed ASSERT has left a test early, so a changed override flag or current
  // chain does not leak into the next test. Definitions and pattern records are not undone.
  void TearDown() override {
    env_overrides = 0;
    current_variable_set_list = &global_setlist;
  }
};

// Expands TEXT in the current chain.
std::string expand(const char *text) {
  // The return type copies the text into a std::string, so a result can be kept and compared with
  // a later expansion, as the .VARIABLES test does.
  return variable_expand(text);
}

// Expands TEXT in FILE's chain, as a recipe of FILE would see it.
std::string expand_for(file *f, const char *text) {
  // The expansion is the caller's to free, so it is copied into a std::string first.
  char *s = allocated_variable_expand_for_file(text, f);
  std::string result = s;
  free(s);
  return result;
}

::variable *define(const char *name, const char *value, variable_origin origin = o_file,
                   int recursive = 1) {
  // The fixture hides the record type of the same name inside this namespace, which is why the
  // type is written `::variable` here. The null location means that such definitions carry no
  // makefile name.
  return define_variable_global(name, unsigned(strlen(name)), value, origin, recursive, nullptr);
}

::variable *lookup(const char *name) {
  return lookup_variable(name, unsigned(strlen(name)));
}

// Defines the makefile line LINE globally with ORIGIN.
::variable *assign(const char *line, variable_origin origin = o_file) {
  // The parser takes a writable buffer, so LINE is copied. The copy is gone on return, yet tests
  // read the name and value of the result afterwards: a definition must not point into it.
  std::string copy = line;
  return try_variable_definition(nullptr, copy.data(), origin, 0);
}

// A target record of its own, outside the file table: the chain code needs only its fields.
file *make_file(const char *name) {
  // Zero-filled, so the chain, the parent link and the double-colon link start out null. Tests set
  // the links they need before the chain is built.
  file *f = static_cast<file *>(xcalloc(sizeof(file)));
  f->name = xstrdup(name);
  return f;
}

// Defines LINE as a target-specific assignment of F, as the reader does.
::variable *assign_for(file *f, const char *line, variable_origin origin = o_file) {
  // The chain has to exist before it can be made current. A second call for the same F must keep
  // what is there, since tests assign to one target several times.
  initialize_file_variables(f, 1);
  // The definition goes to the head of the current chain, so F's chain is swapped in for the call.
  // The last argument, 1 here and 0 in `assign`, marks the line as target-specific.
  variable_set_list *saved = current_variable_set_list;
  current_variable_set_list = f->variables;
  std::string copy = line;
  ::variable *v = try_variable_definition(nullptr, copy.data(), origin, 1);
  current_variable_set_list = saved;
  return v;
}

// A pattern-specific record PATTERN: LINE, filled as the reader fills it.
pattern_var *pattern_assign(const char *pattern, const char *line,
                            variable_origin origin = o_file) {
  // The position of the `%' is searched in the copy and not in PATTERN, so that both arguments
  // refer to the same string.
  const char *target = xstrdup(pattern);
  pattern_var *p = create_pattern_var(target, strchr(target, '%'));
  char *copy = xstrdup(line);
  EXPECT_NE(nullptr, assign_variable_definition(&p->variable, copy));
  p->variable.origin = origin;
  // Either branch leaves a heap string of its own in `value`, which is what lets a test free it
  // and put another in its place. A simple value is expanded now, in the current chain, and a
  // recursive one keeps its text.
  p->variable.value = p->variable.flavor == f_simple ? allocated_variable_expand(p->variable.value)
                                                     : xstrdup(p->variable.value);
  p->variable.per_target = 1;
  p->variable.export_ = v_default;
  return p;
}

// What the printout writes for one set, up to its statistics.
std::string printed(variable_set *set, const char *prefix) {
  std::string out = captured_stdout([&] { print_variable_set(set, prefix); });
  // When the statistics heading is absent, `find` returns npos and the whole output is kept, so a
  // comparison fails visibly instead of throwing.
  return out.substr(0, out.find("# variable set hash-table stats:\n"));
}

// Each row defines one name twice and checks which value and origin survive.
TEST_F(variable, origin_precedence_decides_replacement) {
  struct row {
    variable_origin first;
    variable_origin second;
    // Value of `env_overrides` during both definitions of the row.
    int env_override;
    const char *expected;
    // Can differ from both origins given: with the flag set, a variable defined as o_env ends up
    // as o_env_override.
    variable_origin expected_origin;
  };
  const row rows[] = {
      {o_env, o_file, 0, "second", o_file},
      {o_env, o_file, 1, "first", o_env_override},  // -e: the environment wins
      {o_command, o_file, 0, "first", o_command},
      {o_command, o_override, 0, "second", o_override},
      {o_file, o_file, 0, "second", o_file},
      {o_automatic, o_override, 0, "first", o_automatic},
      {o_automatic, o_automatic, 0, "second", o_automatic},
      {o_default, o_env, 0, "second", o_env},
  };
  int n = 0;
  for (const row &r : rows) {
    // A fresh name per row, prec_0 to prec_7, keeps a row from meeting the definition of the one
    // before.
    std::string name = "prec_" + std::to_string(n++);
    SCOPED_TRACE(name);
    env_overrides = r.env_override;
    define(name.c_str(), "first", r.first);
    ::variable *v = define(name.c_str(), "second", r.second);
    EXPECT_STREQ(r.expected, v->value);
    EXPECT_EQ(r.expected_origin, v->origin);
    env_overrides = 0;
  }
}

// A second definition must update the existing record in place: value, flavor and location change,
// the export setting stays.
TEST_F(variable, redefinition_keeps_export_and_flags) {
  ::variable *v = define("keep_x", "1");
  v->export_ = v_export;
  floc where = {"Makefile", 7};
  ::variable *w = define_variable_global("keep_x", 6, "2", o_file, 0, &where);
  // The same pointer comes back, so a pointer taken before a redefinition stays usable. The last
  // check relies on this too, as it reads `w` after a third definition whose result is dropped.
  EXPECT_EQ(v, w);
  EXPECT_EQ(v_export, w->export_);
  EXPECT_STREQ("2", w->value);
  EXPECT_FALSE(w->recursive);
  EXPECT_EQ(7u, w->fileinfo.lineno);
  // Without a location only the file name is cleared.
  define_variable_global("keep_x", 6, "3", o_file, 0, nullptr);
  EXPECT_EQ(nullptr, w->fileinfo.filenm);
}

// Letters, digits and underscores make a name exportable unless a digit comes first; a dot or a
// hyphen rules it out. The flag is about the name alone, and the export setting itself stays at
// its default.
TEST_F(variable, new_variable_exportable_by_name) {
  const std::pair<const char *, bool> cases[] = {
      {"exp_A_b9", true}, {"_exp", true}, {"9exp", false}, {"exp.a", false}, {"exp-a", false},
  };
  for (const auto &[name, exportable] : cases) {
    SCOPED_TRACE(name);
    ::variable *v = define(name, "");
    EXPECT_EQ(exportable, bool(v->exportable));
    EXPECT_EQ(v_default, v->export_);
    EXPECT_FALSE(v->per_target || v->append || v->private_var || v->special || v->expanding);
  }
}

// Removal follows the same precedence as replacement: an origin weaker than the variable's own
// leaves it in place.
TEST_F(variable, undefine_respects_origin) {
  define("undef_cmd", "c", o_command);
  // The name comes with its length, 9 for "undef_cmd", and the null set stands for the global one.
  undefine_variable_in_set("undef_cmd", 9, o_file, nullptr);
  ASSERT_NE(nullptr, lookup("undef_cmd"));
  undefine_variable_in_set("undef_cmd", 9, o_override, nullptr);
  EXPECT_EQ(nullptr, lookup("undef_cmd"));
  // Absent names are ignored.
  undefine_variable_in_set("undef_never", 11, o_override, nullptr);

  // Under -e an environment variable is out of a makefile's reach.
  define("undef_env", "e", o_env);
  // The flag goes on only after the variable was defined as o_env, so the refusal has to come from
  // a check made at removal time. TearDown clears it.
  env_overrides = 1;
  undefine_variable_in_set("undef_env", 9, o_file, nullptr);
  EXPECT_NE(nullptr, lookup("undef_env"));
}

// Builds the chain own, parent, global by hand, with both links marked as leading to a parent. A
// private variable counts only in the sets before the first such link.
TEST_F(variable, private_variables_hidden_beyond_parent_link) {
  define("priv_g", "global")->private_var = 1;
  EXPECT_NE(nullptr, lookup("priv_g"));  // at the global level it is seen

  variable_set_list *parent = create_new_variable_set();
  parent->next = &global_setlist;
  parent->next_is_parent = 1;
  variable_set_list *own = create_new_variable_set();
  own->next = parent;
  own->next_is_parent = 1;
  // One private variable in the innermost set and one in the parent's. The second also has a
  // public global namesake, which shows that a hidden entry does not end the search.
  define_variable_in_set("priv_own", 8, "own", o_file, 1, own->set, nullptr)->private_var = 1;
  define_variable_in_set("priv_par", 8, "par", o_file, 1, parent->set, nullptr)->private_var = 1;
  define("priv_par", "global par");

  current_variable_set_list = own;
  ASSERT_NE(nullptr, lookup("priv_own"));
  EXPECT_STREQ("own", lookup("priv_own")->value);
  // The parent's private one is skipped and the search goes on outwards.
  ASSERT_NE(nullptr, lookup("priv_par"));
  EXPECT_STREQ("global par", lookup("priv_par")->value);
  // The same private global that was found at the start is out of reach now, because the search
  // enters the global set over a parent link.
  EXPECT_EQ(nullptr, lookup("priv_g"));
  // The current chain must leave these lists before they are freed.
  current_variable_set_list = &global_setlist;
  free_variable_set(own);
  free_variable_set(parent);
}

// The chain of the target is built before the scope is opened and ends at the global list, so the
// new scope has to become visible through that existing link.
TEST_F(variable, global_scope_visible_to_targets) {
  file *t = make_file("scope_t");
  initialize_file_variables(t, 1);
  define("scope_v", "global");
  push_new_variable_scope();
  // Opening a scope at the global level keeps the address of the head node. Chains that already
  // point to it therefore see the scope without being changed.
  EXPECT_EQ(&global_setlist, current_variable_set_list);
  define_variable("scope_v", 7, "scoped", o_automatic, 0);
  // A definition for the global set still goes there while the scope is open.
  define("scope_w", "w");
  EXPECT_EQ("scoped", expand_for(t, "$(scope_v)"));
  EXPECT_EQ("scoped w", expand("$(scope_v) $(scope_w)"));
  pop_variable_scope();
  EXPECT_EQ("global w", expand_for(t, "$(scope_v) $(scope_w)"));
  // Closing must put the global set back into the head node and leave nothing linked behind it;
  // otherwise later lookups would still go through the scope.
  EXPECT_EQ(&global_variable_set, global_setlist.set);
  EXPECT_EQ(nullptr, global_setlist.next);
}

// Two scopes define the same name, and each pop uncovers the next outer value. After the last one
// the name is undefined and expands to nothing.
TEST_F(variable, nested_scopes_close_innermost_first) {
  push_new_variable_scope();
  define_variable("nest_a", 6, "outer", o_automatic, 0);
  push_new_variable_scope();
  define_variable("nest_a", 6, "inner", o_automatic, 0);
  EXPECT_EQ("inner", expand("$(nest_a)"));
  pop_variable_scope();
  EXPECT_EQ("outer", expand("$(nest_a)"));
  pop_variable_scope();
  EXPECT_EQ("", expand("$(nest_a)"));
  EXPECT_EQ(nullptr, global_setlist.next);
}

// Away from the global list a scope is a new node in front of the current chain, and closing it
// makes the target's own list current again.
TEST_F(variable, scope_inside_target_chain_is_own_link) {
  file *t = make_file("nest_t");
  assign_for(t, "nest_b = target");
  // `assign_for` has put the former chain back, so the target's list is made current by hand.
  current_variable_set_list = t->variables;
  variable_set_list *scope = push_new_variable_scope();
  EXPECT_EQ(t->variables, scope->next);
  define_variable("nest_b", 6, "scoped", o_automatic, 0);
  EXPECT_EQ("scoped", expand("$(nest_b)"));
  pop_variable_scope();
  EXPECT_EQ(t->variables, current_variable_set_list);
  EXPECT_EQ("target", expand("$(nest_b)"));
}

TEST_F(variable, dot_variables_lists_globals_on_count_change) {
  define_special_variables();
  define("dv_one", "");
  std::string names = expand("$(.VARIABLES)");
  // Blanks around the list and the name make this a whole-word search that also finds the first
  // and the last entry.
  EXPECT_NE(std::string::npos, (" " + names + " ").find(" dv_one "));
  EXPECT_NE(std::string::npos, (" " + names + " ").find(" .VARIABLES "));
  EXPECT_NE(' ', names.back());

  // Variables of a scope are not global ones.
  push_new_variable_scope();
  define_variable("dv_scoped", 9, "", o_automatic, 0);
  std::string scoped = expand("$(.VARIABLES)");
  pop_variable_scope();
  EXPECT_EQ(std::string::npos, scoped.find("dv_scoped"));

  // One removed and one added: the count is the same, so is the value.
  undefine_variable_in_set("dv_one", 6, o_file, nullptr);
  define("dv_two", "");
  // The list is rebuilt only when the number of globals changes. With N variables at the first
  // expansion, the removal gives N-1 and the new one N again, so the old text comes back, still
  // naming dv_one. The next definition makes N+1 and forces a rebuild.
  EXPECT_EQ(names, expand("$(.VARIABLES)"));
  define("dv_three", "");
  EXPECT_NE(std::string::npos, expand("$(.VARIABLES)").find("dv_three"));
}

// Assigning this variable has a side effect on the reader: the first character of the value
// becomes the recipe prefix, and an empty value brings back the tab. The test ends with the tab,
// so the global state is as usual afterwards.
TEST_F(variable, recipe_prefix_assignment_sets_cmd_prefix) {
  define_special_variables();
  assign(".RECIPEPREFIX = >");
  EXPECT_EQ('>', cmd_prefix);
  assign(".RECIPEPREFIX =");
  EXPECT_EQ('\t', cmd_prefix);
}

TEST_F(variable, parse_definition_finds_operator) {
  struct row {
    const char *line;
    int operator_end;  // offset after the operator; -1: not an assignment
    variable_flavor flavor;
  };
  const row rows[] = {
      {"A = x", 3, f_recursive},
      {"A := x", 4, f_simple},
      {"A += x", 4, f_append},
      {"A ?= x", 4, f_conditional},
      {"  A=x", 4, f_recursive},
      {"a!=b", 3, f_recursive},  // the `!' belongs to the name
      {"$(a b) = c", 8, f_recursive},
      {"$(a ${b) = c", 10, f_recursive},  // only openers of the same kind are counted
      {"x$", -1, f_bogus},
      {"foo bar = x", -1, f_bogus},
      {"a :b = c", -1, f_bogus},
      {"x::=y", -1, f_bogus},
      {"a: b", -1, f_bogus},
      {"a # = b", -1, f_bogus},
      {"# a = b", -1, f_bogus},
      {"a $= b", -1, f_bogus},
      {"", -1, f_bogus},
  };
  // Lines that are no assignment are checked for the null result alone; their flavor column is not
  // compared.
  for (const row &r : rows) {
    SCOPED_TRACE(r.line);
    variable_flavor flavor = f_bogus;
    char *end = parse_variable_definition(r.line, &flavor);
    if (r.operator_end < 0) {
      EXPECT_EQ(nullptr, end);
      continue;
    }
    ASSERT_NE(nullptr, end);
    // The result points into the line itself, so the difference is an offset. In "$(a b) = c" the
    // reference takes 6 characters, then come a blank and the `=', which gives 8; the blank inside
    // the parentheses does not end the name.
    EXPECT_EQ(r.operator_end, end - r.line);
    EXPECT_EQ(r.flavor, flavor);
  }
}

// The name is expanded before the variable is looked up or created, so "$(an_prefix)_FLAGS"
// defines an_lib_FLAGS. Blanks before the name and right after the operator are dropped.
TEST_F(variable, assignment_splits_and_expands_name) {
  define("an_prefix", "an_lib");
  ::variable *v = assign("  $(an_prefix)_FLAGS   +=   -a -b  ");
  ASSERT_NE(nullptr, v);
  EXPECT_STREQ("an_lib_FLAGS", v->name);
  EXPECT_STREQ("-a -b  ", v->value);  // trailing blanks stay
  EXPECT_EQ(nullptr, assign("an_rule: prereq"));
}

TEST_F(variable, empty_name_is_fatal) {
  define("an_empty", "");
  // The statement runs in a child process, so the exit with status 2 does not end the test
  // program. The text is matched against what the child writes to stderr.
  EXPECT_EXIT(assign("$(an_empty) = x"), testing::ExitedWithCode(2), "empty variable name");
}

// `op_b` changes from 1 to 2 between the definitions and their use, which separates text kept for
// later from text expanded at once.
TEST_F(variable, operators_store_as_specified) {
  assign("op_b = 1");
  assign("op_rec = $(op_b)");
  assign("op_simple := $(op_b)");
  assign("op_b = 2");
  EXPECT_EQ("2", expand("$(op_rec)"));
  EXPECT_EQ("1", expand("$(op_simple)"));
  EXPECT_STREQ("$(op_b)", lookup("op_rec")->value);

  // An undefined name takes the text alone, without a joining blank. Compare the last case below,
  // where a defined but empty variable gives " x".
  assign("op_new += x");  // as a plain `='
  EXPECT_TRUE(lookup("op_new")->recursive);
  EXPECT_STREQ("x", lookup("op_new")->value);

  // The flavor of the existing variable decides how the addition is treated: a simple one gets it
  // expanded now, so "1" becomes "1 2", while a recursive one takes the reference as text.
  assign("op_s := 1");
  assign("op_s += $(op_b)");
  EXPECT_STREQ("1 2", lookup("op_s")->value);
  EXPECT_FALSE(lookup("op_s")->recursive);
  assign("op_r = 1");
  assign("op_r += $(op_b)");
  EXPECT_STREQ("1 $(op_b)", lookup("op_r")->value);

  assign("op_e =");
  assign("op_e += x");
  EXPECT_STREQ(" x", lookup("op_e")->value);
}

// An empty value still counts as defined, so `?=' leaves it alone. Where it does assign, the value
// is stored unexpanded, as with `='.
TEST_F(variable, conditional_assignment_only_when_undefined) {
  define("cond_env", "", o_env);
  assign("cond_env ?= x");
  EXPECT_STREQ("", lookup("cond_env")->value);
  ::variable *v = assign("cond_new ?= $(cond_env)y");
  EXPECT_TRUE(v->conditional);
  EXPECT_TRUE(v->recursive);
  EXPECT_STREQ("$(cond_env)y", v->value);
}

// An append obeys origin precedence like any other assignment: the makefile's is dropped without a
// trace, while an override is joined to the command line value.
TEST_F(variable, command_line_value_beats_makefile_append) {
  assign("cl_a = cmd", o_command);
  assign("cl_a += file");
  EXPECT_STREQ("cmd", lookup("cl_a")->value);
  assign("cl_a += over", o_override);
  EXPECT_STREQ("cmd over", lookup("cl_a")->value);
}

// With no definition in the target's own set, `+=' stores only the new text there and marks it,
// and the outer value is joined when the variable is expanded.
TEST_F(variable, target_append_joins_outer_scopes) {
  assign("ta_x = a");
  file *t = make_file("ta_t");
  ::variable *v = assign_for(t, "ta_x += b");
  EXPECT_TRUE(v->append);
  // This one meets the marked entry of the line before, and both pieces must follow the global
  // value: "a", then "b", then "c".
  assign_for(t, "ta_x += c");
  EXPECT_EQ("a b c", expand_for(t, "$(ta_x)"));

  // A simple global value is not expanded again.
  assign("ta_s := $$y");
  assign_for(t, "ta_s += z");
  // The global `$$y' is stored as "$y". Expanding it once more would read that as a reference, so
  // only the target's own piece may go through expansion here.
  EXPECT_EQ("$y z", expand_for(t, "$(ta_s)"));

  // A plain definition in the target's own set takes the new text at once.
  assign_for(t, "ta_own = 1");
  ::variable *own = assign_for(t, "ta_own += 2");
  EXPECT_FALSE(own->append);
  EXPECT_STREQ("1 2", own->value);
}

TEST_F(variable, target_conditional_leaves_global_flags_alone) {
  ::variable *g = assign("tc_x = 1");
  g->export_ = v_export;
  file *t = make_file("tc_t");
  ::variable *v = assign_for(t, "tc_x ?= 2");
  // The definition step hands back the global variable; it is not the target's own.
  EXPECT_EQ(g, v);
  // Code that sets per-target flags on the result has to make this check first, or it would change
  // the global variable.
  EXPECT_FALSE(variable_in_set(v, t->variables->set));
  ::variable *own = assign_for(t, "tc_y ?= 2");
  EXPECT_TRUE(variable_in_set(own, t->variables->set));
}

TEST_F(variable, pattern_conditional_leaves_global_flags_alone) {
  ::variable *g = assign("pc_x = 1");
  g->export_ = v_export;
  // The global exists already, so applying this record to a target defines nothing. Its private
  // and export settings must then be dropped and not land on the global record.
  pattern_var *p = pattern_assign("%.pc", "pc_x ?= 2");
  p->variable.private_var = 1;
  p->variable.export_ = v_noexport;
  file *t = make_file("a.pc");
  // The 0 stands for use after reading, when pattern-specific values are applied too; `assign_for`
  // passes 1. The tests that expect pattern or parent values all pass 0.
  initialize_file_variables(t, 0);
  EXPECT_EQ(v_export, g->export_);
  EXPECT_FALSE(g->private_var);
  EXPECT_FALSE(g->per_target);
  EXPECT_EQ("1", expand_for(t, "$(pc_x)"));
}

// The pattern record holds only "-g"; the global "-O" is joined in front when the target's value
// is expanded.
TEST_F(variable, pattern_append_joins_global_value) {
  assign("pa_cflags = -O");
  pattern_assign("%.pa", "pa_cflags += -g");
  file *t = make_file("x.pa");
  initialize_file_variables(t, 0);
  EXPECT_EQ("-O -g", expand_for(t, "$(pa_cflags)"));
}

TEST_F(variable, command_line_value_replacing_pattern_append_appears_once) {
  ::variable *g = assign("pcl_cflags = -O", o_command);
  pattern_var *p = pattern_assign("%.pcl", "pcl_cflags += -g");
  // The reader's yielding to the command line: the record takes the global value.
  free(p->variable.value);
  p->variable.value = xstrdup(g->value);
  p->variable.origin = g->origin;
  p->variable.recursive = g->recursive;
  // If the mark stayed set, the copied value would be joined to the global one again and give "-O
  // -O".
  p->variable.append = 0;
  file *t = make_file("x.pcl");
  initialize_file_variables(t, 0);
  EXPECT_EQ("-O", expand_for(t, "$(pcl_cflags)"));
}

// Several matching patterns may define one variable, and the one applied last wins.
TEST_F(variable, pattern_definitions_apply_in_order) {
  pattern_assign("%.pl", "po_v = short");
  pattern_assign("f%.pl", "po_v = long");
  // Equal lengths apply in the order they were made, whatever the patterns say.
  pattern_assign("g%.pl", "po_w = first");
  pattern_assign("%x.pl", "po_w = second");
  pattern_assign("%y.pl", "po_u = first");
  pattern_assign("g%.pl", "po_u = second");
  pattern_assign("%.pl", "po_s := $(po_v)!");  // the value is taken when read
  const struct {
    const char *name;
    const char *expected;
  } rows[] = {
      {"fa.pl", "long,,,!"},
      {"a.pl", "short,,,!"},
      {"gx.pl", "short,second,second,!"},
      {"gy.pl", "short,first,second,!"},
  };
  // For gy.pl, `g%.pl' sets po_w to "first" and `%x.pl' does not match; po_u is set by `%y.pl' and
  // then replaced by `g%.pl'. The fourth field is a bare "!" in each row because po_v had no
  // global value when the simple definition was made.
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    file *f = make_file(r.name);
    initialize_file_variables(f, 0);
    EXPECT_EQ(r.expected, expand_for(f, "$(po_v),$(po_w),$(po_u),$(po_s)"));
  }
}

// The `%' must stand for at least one character: pm_foo.o matches `pm_foo%' with the stem ".o",
// but `pm_foo%.o' would need an empty stem.
TEST_F(variable, pattern_needs_non_empty_stem) {
  pattern_var *foo = pattern_assign("pm_foo%", "pm_v = 1");
  pattern_var *foo_o = pattern_assign("pm_foo%.o", "pm_v = 2");
  const struct {
    const char *name;
    bool matches_foo;
    bool matches_foo_o;
  } rows[] = {
      {"pm_foo", false, false},
      {"pm_foo.o", true, false},
      {"pm_foox.o", true, true},
      {"pm_fo", false, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    bool seen_foo = false, seen_foo_o = false;
    // A null first argument starts the search, and passing the last match continues behind it.
    // Records of other tests share the list, so only the two pointers of interest are compared.
    for (pattern_var *p = lookup_pattern_var(nullptr, r.name); p;
         p = lookup_pattern_var(p, r.name)) {
      seen_foo |= p == foo;
      seen_foo_o |= p == foo_o;
    }
    EXPECT_EQ(r.matches_foo, seen_foo);
    EXPECT_EQ(r.matches_foo_o, seen_foo_o);
  }
}

TEST_F(variable, private_target_variable_not_inherited) {
  file *t = make_file("pt_t");
  file *prereq = make_file("pt_p");
  assign_for(t, "pt_priv = secret")->private_var = 1;
  assign_for(t, "pt_pub = shared");
  // The parent link must be set before the prerequisite's chain is built, since it decides what
  // follows its own set.
  prereq->parent = t;
  initialize_file_variables(prereq, 0);
  initialize_file_variables(t, 0);
  EXPECT_EQ("secret shared", expand_for(t, "$(pt_priv) $(pt_pub)"));
  // The leading blank is the separator after pt_priv, which expands to nothing for the
  // prerequisite.
  EXPECT_EQ(" shared", expand_for(prereq, "$(pt_priv) $(pt_pub)"));

  // A private global is not seen from inside a target's chain.
  define("pt_g", "g")->private_var = 1;
  EXPECT_EQ("", expand_for(t, "$(pt_g)"));
  EXPECT_EQ("g", expand("$(pt_g)"));
}

// Both entries of the target name the first one as head, the first naming itself. What is defined
// on the head is then seen by the second through its chain.
TEST_F(variable, double_colon_entries_share_first_chain) {
  file *first = make_file("dc_t");
  file *second = make_file("dc_t");
  first->double_colon = first;
  second->double_colon = first;
  assign_for(first, "dc_v = one");
  initialize_file_variables(second, 0);
  EXPECT_EQ(first->variables, second->variables->next);
  EXPECT_EQ("one", expand_for(second, "$(dc_v)"));
}

// On a conflict the definition already in the receiving list stays, so mg_x remains "a"; names it
// lacks, such as mg_y, are taken over.
TEST_F(variable, merge_keeps_surviving_definitions) {
  file *a = make_file("mg_a");
  file *b = make_file("mg_b");
  assign_for(a, "mg_x = a");
  assign_for(b, "mg_x = b");
  assign_for(b, "mg_y = b");
  // The address of the list pointer is passed, so the merge can also fill in a list that is still
  // null.
  merge_variable_set_lists(&a->variables, b->variables);
  EXPECT_EQ("a b", expand_for(a, "$(mg_x) $(mg_y)"));
}

// Each entry is split at its first `=', so "ENV_IMP=$(x)=y" has the value "$(x)=y". The result
// counts the entries before the terminating null.
TEST_F(variable, environment_import_marks_export) {
  char shell[] = "SHELL=/bin/imported";
  char restarts[] = "MAKE_RESTARTS=3";
  char plain[] = "ENV_IMP=$(x)=y";
  char *envp[] = {shell, restarts, plain, nullptr};
  EXPECT_EQ(3u, import_environment(envp));
  ::variable *v = lookup("ENV_IMP");
  ASSERT_NE(nullptr, v);
  EXPECT_STREQ("$(x)=y", v->value);
  EXPECT_TRUE(v->recursive);
  EXPECT_EQ(o_env, v->origin);
  EXPECT_EQ(v_export, v->export_);
  // These two names are exceptions to the export of imported variables. The value of SHELL is also
  // kept apart in `shell_var`, with the name length 5.
  EXPECT_EQ(v_noexport, lookup("SHELL")->export_);
  EXPECT_EQ(v_noexport, lookup("MAKE_RESTARTS")->export_);
  EXPECT_STREQ("/bin/imported", shell_var.value);
  EXPECT_EQ(5, shell_var.length);
}

TEST_F(variable, printout_formats) {
  struct row {
    const char *name;
    const char *value;
    int recursive;
    int append;
    int private_var;
    const char *expected;
  };
  // The form depends on the value: a dollar in a simple variable is doubled so that it reads back
  // as one, a value of blanks is wrapped in a call that yields them, and a recursive value with a
  // newline becomes a define block.
  const row rows[] = {
      {"pr_a", "$(x) y", 1, 0, 0, "# makefile (from `Mf', line 4)\nP pr_a = $(x) y\n"},
      {"pr_b", "$x", 0, 0, 0, "# makefile (from `Mf', line 4)\nP pr_b := $$x\n"},
      {"pr_c", "  ", 1, 0, 0, "# makefile (from `Mf', line 4)\nP pr_c = $(subst ,,  )\n"},
      {"pr_d", "a\nb", 1, 0, 0, "# makefile (from `Mf', line 4)\nP define pr_d\na\nb\nendef\n"},
      {"pr_e", "a\nb", 0, 0, 0, "# makefile (from `Mf', line 4)\nP pr_e := a\nb\n"},
      {"pr_f", "g", 1, 1, 1, "# makefile private (from `Mf', line 4)\nP pr_f += g\n"},
      {"pr_g", "", 1, 0, 0, "# makefile (from `Mf', line 4)\nP pr_g = \n"},
  };
  floc where = {"Mf", 4};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // A set of its own per row, so that the printout holds exactly one variable.
    variable_set_list *l = create_new_variable_set();
    ::variable *v = define_variable_in_set(r.name, unsigned(strlen(r.name)), r.value, o_file,
                                           r.recursive, l->set, &where);
    v->append = r.append;
    v->private_var = r.private_var;
    EXPECT_EQ(r.expected, printed(l->set, "P "));
    free_variable_set(l);
  }

  variable_set_list *l = create_new_variable_set();
  define_variable_in_set("pr_h", 4, "x", o_command, 1, l->set, nullptr);
  std::string out = captured_stdout([&] { print_variable_set(l->set, ""); });
  // Offset 0 pins the start of the output. Without a location the "from" part is left out, and
  // "1/16" is one entry in a table of 16 slots; the text after it is not compared.
  EXPECT_EQ(0u,
            out.find("# command line\npr_h = x\n# variable set hash-table stats:\n# Load=1/16="));
  EXPECT_EQ('\n', out.back());
  free_variable_set(l);
}

// The printout covers the whole process, including records left by other tests, so apart from the
// fixed heading only fragments are searched for.
TEST_F(variable, printout_of_pattern_values) {
  pattern_assign("%.pp", "pp_v += x");
  std::string out = captured_stdout([] { print_variable_data_base(); });
  EXPECT_EQ(0u, out.find("\n# Variables\n\n"));
  EXPECT_NE(std::string::npos, out.find("\n# Pattern-specific Variable Values\n"));
  EXPECT_NE(std::string::npos, out.find("\n%.pp :\n# makefile\n# pp_v += x\n"));
  // The count before this text is not checked, because it depends on which tests ran earlier.
  EXPECT_NE(std::string::npos, out.find(" pattern-specific variable values"));
  EXPECT_NE('\n', out.back());
}

}  // namespace
