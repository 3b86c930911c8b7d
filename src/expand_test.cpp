// expand_test.cpp: the reference grammar, substitution references, recursion detection, the
// joining of `+=' scopes and the buffer handling of the expansion engine. The variable
// tables are process-wide: every test uses names of its own.
#include "expand.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "filedef.h"
#include "function.h"
#include "make.h"
#include "test_support.h"
#include "variable.h"

namespace {

class expand : public ::testing::Test {
protected:
  // Runs once for the suite, so definitions made by one test are still in the tables when the next
  // one starts.
  static void SetUpTestSuite() { init_global_tables(); }
  // Runs even when a test returns early, so the undefined names expanded elsewhere do not start
  // printing warnings.
  void TearDown() override { warn_undefined_variables_flag = 0; }
};

// Returning a string copies the result out of the shared buffer, which the next expansion
// overwrites from its start.
std::string expanded(const char *text) {
  return variable_expand(text);
}

// With RECURSIVE 1 a reference expands VALUE again through `recursively_expand`; with 0 its text
// is copied as it stands. No location is given, so fatal errors cannot name a definition.
variable *define(const char *name, const char *value, int recursive = 1) {
  return define_variable_global(name, unsigned(strlen(name)), value, o_file, recursive, nullptr);
}

TEST_F(expand, reference_forms) {
  define("a", "A");
  define("ab", "AB");
  define("e_b", "B", 0);
  define("e_x y", "spaced");
  define("e_y", "e_x");
  define("e_x", "1");
  define("e_rec", "<$(e_x)>");
  define("e_deep", "[$(e_rec)$(e_rec)]");
  define("e_s", "a.c b.c  c.h");
  // The colon and the equals sign are searched for after a computed name is expanded, so this
  // value turns `$($(e_r))' into a substitution reference on e_s.
  define("e_r", "e_s:.c=.o");
  define("e_s:a", "colon");
  define("e_n", "e_");
  // In `$(e_$(p)' the only closer brings the count back to 0, never below it, so nothing is
  // expanded and the raw text up to that closer, `e_$(p', is looked up as the name.
  define("e_$(p", "unbalanced");
  define("e_pct", "x%.c y.c");
  define("e_srec", "$(e_s)");
  define("e_empty", "");
  const std::pair<const char *, const char *> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"$$x", "$x"},
      {"x$", "x"},  // a trailing dollar vanishes
      {"$ab", "Ab"},
      {"$(ab)${ab}", "ABAB"},
      {"$(e_b)", "B"},
      {"$(e_x y)", "spaced"},
      {"$($(e_y))", "1"},
      {"${$(e_n)b}", "B"},
      {"$(e_deep)", "[<1><1>]"},
      {"$(e_s:.c=.o)", "a.o b.o c.h"},
      {"$(e_s:%.c=%.o)", "a.o b.o c.h"},
      {"$(e_s:.c=)", "a b c.h"},
      {"$(e_s:c.h=%)", "a.c b.c %"},  // without `%' in the pattern, the replacement's is literal
      {"$(e_s:a)", "colon"},          // no `=': the colon is part of the name
      {"$($(e_r))", "a.o b.o c.h"},
      {"$(e_srec:.c=.o)", "a.o b.o c.h"},
      {"$(e_pct:\\%.c=z)", "xz y.c"},  // a quoted `%' is literal
      {"$(e_pct:%.c=%)", "x% y"},
      {"$(e_nothing:.c=.o)|$(e_empty:=x)", "|"},
      {"$(e_$(p)", "unbalanced"},  // the text ends before the computed name closes
      {"$(e_x)$(e_undefined)$(e_x)", "11"},
      {"$(e_empty)$()$ $", ""},
  };
  for (const auto &[text, result] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(result, expanded(text));
  }
}

TEST_F(expand, unterminated_reference_is_fatal) {
  for (const char *text : {"$(x", "${x)", "$(x}", "a ${b $(c)"}) {
    SCOPED_TRACE(text);
    // The expansion runs in a child process, so the exit with status 2 does not end the test run.
    EXPECT_EXIT(variable_expand(text), testing::ExitedWithCode(2),
                "unterminated variable reference");
  }
}

TEST_F(expand, self_reference_is_fatal) {
  floc where = {"Makefile", 3};
  // The first expansion marks x, and the nested one finds the mark with `exp_count` 0 and stops.
  // The location passed here is what puts `Makefile:3' in the message.
  define_variable_global("x", 1, "$(x) y", o_file, 1, &where);
  EXPECT_EXIT(variable_expand("$(x)"), testing::ExitedWithCode(2),
              "Makefile:3: \\*\\*\\* Recursive variable `x' references itself \\(eventually\\)");
  define("sr_a", "$(sr_b)");
  define("sr_b", "$(sr_a)");
  // The chain runs sr_a, sr_b, sr_a; the error names sr_a because it is the first variable entered
  // twice.
  EXPECT_EXIT(variable_expand("$(sr_a)"), testing::ExitedWithCode(2),
              "Recursive variable `sr_a' references itself \\(eventually\\)");
}

TEST_F(expand, nested_licensed_expansion_keeps_outer_mark) {
  variable *v = define("lic_f", "body");
  v->expanding = 1;  // as while `call' runs its body
  v->exp_count = 1;
  // The nested expansion uses up the single licence, taking `exp_count` from 1 to 0, and puts the
  // mark back to 1 instead of clearing it.
  char *value = recursively_expand(v);
  EXPECT_STREQ("body", value);
  free(value);
  EXPECT_TRUE(v->expanding);
  EXPECT_EQ(0u, v->exp_count);
  // The variable stays in the global table, so a mark left set would make a later reference look
  // recursive.
  v->expanding = 0;
}

TEST_F(expand, self_reference_after_call_is_fatal) {
  // The call returns; the direct reference after it is a true self-reference.
  define("sc_f", "$(if $(1),done,$(call sc_f,x)$(sc_f))");
  // Here `$(1)' is not empty, so the body stops at `done'; a plain `$(sc_f)' takes the other
  // branch.
  EXPECT_EQ("done", expanded("$(call sc_f,1)"));
  EXPECT_EXIT(variable_expand("$(sc_f)"), testing::ExitedWithCode(2),
              "Recursive variable `sc_f' references itself \\(eventually\\)");
}

TEST_F(expand, undefined_variables_warned_by_name) {
  warn_undefined_variables_flag = 1;
  floc where = {"Mk", 12};
  const floc *saved = reading_file;
  reading_file = &where;
  // The two references reach the warning by different paths, `reference_variable` and
  // `substitution_reference`, and neither writes any output.
  std::string err = captured_stderr([] { EXPECT_EQ("", expanded("$(wu_none)$(wu_sub:a=b)")); });
  // `where` is a local, so the global pointer must not outlive this test.
  reading_file = saved;
  EXPECT_NE(std::string::npos, err.find("Mk:12: warning: undefined variable `wu_none'\n"));
  EXPECT_NE(std::string::npos, err.find("Mk:12: warning: undefined variable `wu_sub'\n"));

  warn_undefined_variables_flag = 0;
  EXPECT_EQ("", captured_stderr([] { expanded("$(wu_none)"); }));
}

TEST_F(expand, length_limits_the_text) {
  define("ll_a", "A");
  // Seven characters cover exactly `$(ll_a)'; as the text goes on after them, the engine expands a
  // terminated copy.
  EXPECT_STREQ("A", variable_expand_string(nullptr, "$(ll_a)tail", 7));
  EXPECT_STREQ("", variable_expand_string(nullptr, "$(ll_a)", 0));
  // Written at a position, the result starts there and what lies before it stays.
  char *start = variable_expand("head ");
  // `head ' has five characters, so this is the position of its terminator, which the next
  // expansion overwrites.
  char *o = start + 5;
  char *r = variable_expand_string(o, "$(ll_a)", -1);
  EXPECT_STREQ("A", r);
  EXPECT_STREQ("head A", variable_buffer);
}

TEST_F(expand, long_values_grow_buffer) {
  std::string big(100000, 'w');
  define("lv_big", big.c_str(), 0);
  define("lv_two", "$(lv_big)-$(lv_big)");
  std::string result = expanded("$(lv_two)");
  EXPECT_EQ(big + "-" + big, result);
  // The result has 200001 characters and a terminator. While lv_two is expanded, its own buffer
  // grows from 200 to 100100 bytes and then doubles to 200200.
  EXPECT_GE(variable_buffer_length, result.size() + 1);
}

TEST_F(expand, allocated_expansion_leaves_buffer_intact) {
  define("al_a", "alpha");
  char *shared = variable_expand("$(al_a) shared");
  char *own = allocated_variable_expand("$(al_a) own");
  EXPECT_STREQ("alpha own", own);
  EXPECT_STREQ("alpha shared", shared);
  // The same address shows that the shared buffer was set aside and put back, not copied.
  EXPECT_EQ(shared, variable_buffer);
  free(own);

  const char *text = "$(al_a)xyz";
  char *arg = expand_argument(text, strchr(text, 'x'));
  EXPECT_STREQ("alpha", arg);
  free(arg);
  std::string long_arg = "$(al_a)" + std::string(2000, 'z');
  // 1500 characters exceed the 1000-byte stack copy, so this takes the heap path; the reference
  // uses 7 of them, leaving 1493 z's.
  arg = expand_argument(long_arg.c_str(), long_arg.c_str() + 1500);
  EXPECT_EQ("alpha" + std::string(1493, 'z'), arg);
  free(arg);
}

TEST_F(expand, installed_buffer_is_restored) {
  char *before = variable_expand("kept");
  char *saved;
  unsigned int saved_length;
  install_variable_buffer(&saved, &saved_length);
  // The saved buffer is still allocated, so the fresh one cannot have the same address.
  EXPECT_NE(before, variable_buffer);
  variable_expand("scratch");
  restore_variable_buffer(saved, saved_length);
  EXPECT_EQ(before, variable_buffer);
  EXPECT_STREQ("kept", variable_buffer);
}

TEST_F(expand, file_context_and_append_joining) {
  define("fc_x", "a");
  define("fc_inner", "[$(fc_x)]");
  file *t = static_cast<file *>(xcalloc(sizeof(file)));
  t->name = "fc_t";
  initialize_file_variables(t, 1);
  variable *v = define_variable_in_set("fc_x", 4, "$(fc_y)", o_file, 1, t->variables->set, nullptr);
  v->append = 1;
  define_variable_in_set("fc_y", 4, "b", o_file, 0, t->variables->set, nullptr);
  // The lookup finds the append-marked definition in the file's set; the outer `a' is written
  // first, then a blank, then `$(fc_y)' expanded to `b'.
  EXPECT_STREQ("a b", variable_expand_for_file("$(fc_x)", t));
  // fc_inner is global, but the references in its value are looked up in the chain of the file
  // being expanded for.
  EXPECT_STREQ("[a b]", variable_expand_for_file("$(fc_inner)", t));
  EXPECT_EQ("[a]", expanded("$(fc_inner)"));
  char *joined = allocated_variable_append(v);
  EXPECT_STREQ("a", joined);  // the global chain holds no append-marked definition
  free(joined);
}

TEST_F(expand, eval_redefining_variable_during_its_expansion) {
  // A value may replace its own variable while it is being expanded; its text must survive.
  const function_table_entry *eval = lookup_function("eval x");
  if (eval == nullptr || eval->func_ptr == nullptr)
    GTEST_SKIP() << "the eval function is not available yet";
  define("ev_memo", "$(eval ev_memo := cached)$(ev_memo)");
  // The expansion reads the old value in place while eval replaces it, so that memory must last
  // until the outermost expansion ends. The second reference then finds a simple variable and is
  // no self-reference.
  EXPECT_EQ("cached", expanded("$(ev_memo)"));
  EXPECT_EQ("cached", expanded("$(ev_memo)"));
}

}  // namespace
