// function_test.cpp: the built-in functions as the expansion engine runs them: the text
// functions on ordinary and degenerate lists, argument splitting, the control functions and
// their laziness, `call' scopes, the file-name functions, and the errors that stop the program.
#include "function.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "expand.h"
#include "make.h"
#include "strcache.h"
#include "test_support.h"
#include "variable.h"

namespace {

// Fixture for the suite below. Its tests share one process and one set of global tables, and
// nothing clears the variables between tests, so a definition such as `f' or `x' outlives the test
// that made it. A test must therefore set each variable whose value it relies on, and undo a
// definition that would change another test's result.
class function : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // The static initialiser runs the set-up once per process, even if the suite is set up again
    // on a repeated run; `hash_init_function_table' is meant to be called a single time.
    static const bool initialised = [] {
      strcache_init();
      init_hash_global_variable_set();
      hash_init_function_table();
      return true;
    }();
    (void)initialised;
  }
};

// The expansion of TEXT, as a string of its own.
std::string expand(const char *text) {
  return variable_expand(text);
}

// Defines NAME globally as a makefile variable.
void set(const char *name, const char *value, bool recursive = true,
         variable_origin origin = o_file) {
  // VALUE is stored as given in both cases: RECURSIVE decides whether a reference expands it
  // later. With false, a value of "$(1)" comes back as that literal text, which the `simple_fn'
  // row of the `call' test relies on.
  define_variable_in_set(name, strlen(name), value, origin, recursive ? 1 : 0, nullptr, nullptr);
}

// Expands TEXT in a child process and checks its result there: a branch that should have
// been left unexpanded holds $(error ...), which ends the child with status 2 instead of 0.
void expect_lazy(const char *text, const char *expected) {
  SCOPED_TRACE(text);
  // The exit status separates the outcomes: 0 for the expected text, 1 for a wrong result, and 2
  // when a part that should have been skipped was expanded. Anything the expansion changes stays
  // in the child.
  EXPECT_EXIT(
      {
        std::string result = expand(text);
        exit(result == expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

using case_row = std::pair<const char *, const char *>;

// Runs the rows in order in this process, so a row sees what the earlier ones left behind. Closing
// rows such as "$(x)" after the `foreach' cases use this to check that nothing leaked out of a
// scope. A failing row does not stop the rest.
void check_cases(std::initializer_list<case_row> cases) {
  for (const auto &[text, expected] : cases) {
    // All rows share one EXPECT line, so the trace is what tells which row failed.
    SCOPED_TRACE(text);
    EXPECT_EQ(expected, expand(text));
  }
}

}  // namespace

TEST_F(function, subst_and_patsubst) {
  // Without a `%' the spacing of the text survives ("a  xa a" gives "b  xa b"); with one the
  // results are joined by single blanks. An empty replacement removes the word and its separator,
  // while a `%' replacement with an empty stem leaves an empty item: "a ab" under `a%' gives " b".
  // For "ab%ba" a word needs at least four characters, so "aba" stays. In makefile text "a\\%%" is
  // `a\%%': a literal `%', then the wildcard.
  check_cases({
      {"$(subst ee,EE,feet on the street)", "fEEt on the strEEt"},
      {"$(subst ,x,abc)", "abcx"},
      {"$(subst ,x,)", "x"},
      {"$(subst a,,banana)", "bnn"},
      {"$(subst aa,b,aaaa aaa)", "bb ba"},  // occurrences do not overlap
      {"$(subst a,b,)", ""},
      {"$(subst a,b,a,a)", "b,b"},       // the last argument keeps its commas
      {"$(subst  a ,b,x a y)", "x by"},  // blanks after the name go, the rest stays
      {"$(patsubst %.c,%.o,a.c b.h   c.c)", "a.o b.h c.o"},
      {"$(patsubst a,b,a  xa a)", "b  xa b"},
      {"$(patsubst a,b,\ta\t)", "\tb\t"},
      {"$(patsubst ,x,a )", "a x"},  // an empty word pattern matches only at a blank end
      {"$(patsubst ,x,a)", "a"},
      {"$(patsubst ,x,)", "x"},
      {"$(patsubst %.c,,a.c b.o)", "b.o"},
      {"$(patsubst %.c,,a.c)", ""},
      {"$(patsubst %,x%y,)", ""},
      {"$(patsubst %,[%],a\tb  c)", "[a] [b] [c]"},
      {"$(patsubst a%,%,a ab)", " b"},  // an empty stem still leaves its item
      {"$(patsubst %.c,%.o%,a.c)", "a.o%"},
      {"$(patsubst x%y%z,Q,x1y%z x1yz)", "Q x1yz"},
      {"$(patsubst %,,a b)", ""},
      {"$(patsubst ab%ba,X,aba abba)", "aba X"},  // prefix and suffix may not overlap
      {"$(patsubst a\\%%,[%],a%b a% ab)", "[b] [] ab"},
      {"$(patsubst \\%a,x,%a a)", "x a"},
      {"$(patsubst %.c,\\%%.o,a.c)", "%a.o"},
  });
}

TEST_F(function, word_list_functions) {
  // The file-name functions look for the dot after the last slash, so "a.b/c" has no suffix.
  // `suffix' drops a word without one, but `notdir' keeps an empty item for "c/", hence the blank
  // after "b". In "a/.hidden" the leading dot starts the suffix, which leaves "a/". `sort' also
  // removes duplicates, and `join' passes on the surplus of the longer list.
  check_cases({
      {"$(strip  a  b )", "a b"},
      {"$(strip \ta\n\n b\t)", "a b"},
      {"$(strip )", ""},
      {"$(findstring a,cat)", "a"},
      {"$(findstring x,cat)", ""},
      {"$(findstring ,cat)", ""},
      {"$(findstring at c,cat cat)", "at c"},
      {"$(sort b a b  c)", "a b c"},
      {"$(sort )", ""},
      {"$(sort a B _ 1 a)", "1 B _ a"},
      {"$(sort a \xc3\xa9 b)", "\xc3\xa9 a b"},  // first characters compare as signed bytes
      {"$(sort ab a abc ab)", "a ab abc"},
      {"$(words )", "0"},
      {"$(words a\tb  c)", "3"},
      {"$(words a\nb)", "1"},  // a newline is no blank
      {"$(firstword \t a b)", "a"},
      {"$(firstword )", ""},
      {"$(lastword a b  c )", "c"},
      {"$(lastword )", ""},
      {"$(join a b c,1 2)", "a1 b2 c"},
      {"$(join a,1 2 3)", "a1 2 3"},
      {"$(join , 1  2)", "1 2"},
      {"$(join ,)", ""},
      {"$(join a,)", "a"},  // a trailing comma gives an empty last argument
      {"$(addprefix x/,a  b)", "x/a x/b"},
      {"$(addprefix x ,a b)", "x a x b"},  // the whole first argument, blanks included
      {"$(addsuffix .o, a\tb )", "a.o b.o"},
      {"$(addsuffix .o,)", ""},
      {"$(notdir a/b c/)", "b "},
      {"$(notdir /x/y.c z)", "y.c z"},
      {"$(suffix a.b/c d.e)", ".e"},
      {"$(suffix a.tar.gz .x y. z)", ".gz .x ."},
      {"$(dir a/b c)", "a/ ./"},
      {"$(dir /x/y/ /)", "/x/y/ /"},
      {"$(basename a.b/c d.e)", "a.b/c d"},
      {"$(basename a/.hidden x.y.z /)", "a/ x.y /"},
  });
}

TEST_F(function, word_and_wordlist_bounds) {
  // `wordlist' copies a stretch of the original text, so the three blanks between "b" and "c"
  // survive. An end before the start, 0 included, gives an empty result, whereas a start of 0 is a
  // fatal error, checked among the errors further down.
  check_cases({
      {"$(word 1,a b)", "a"},
      {"$(word 2, a  b c)", "b"},
      {"$(word  2 ,a b)", "b"},  // blanks around the number are allowed
      {"$(word 3,a b)", ""},
      {"$(word 1,)", ""},
      {"$(word 99999999999999999999,a b)", ""},  // huge stays huge: no wrap to a small index
      {"$(wordlist 2,3,a  b   c d)", "b   c"},
      {"$(wordlist 3,2,a b c)", ""},
      {"$(wordlist 2,2,a b c)", "b"},
      {"$(wordlist 2,9,a b c)", "b c"},
      {"$(wordlist 4,5,a b c)", ""},
      {"$(wordlist 1,0,a b c)", ""},
      {"$(wordlist 1,99999999999999999999,a  b)", "a  b"},
  });
}

TEST_F(function, filter_and_filter_out) {
  // The output follows the order of the words, not of the patterns, and repeated words are kept.
  // An empty pattern list matches nothing: `filter' then gives nothing and `filter-out' gives all
  // the words, joined by single blanks.
  check_cases({
      {"$(filter %.c %.h,a.c b.o c.h a.c)", "a.c c.h a.c"},
      {"$(filter-out a,a b a)", "b"},
      {"$(filter a,a b a)", "a a"},
      {"$(filter ,a b)", ""},
      {"$(filter-out ,a  b)", "a b"},
      {"$(filter a,)", ""},
      {"$(filter-out a,)", ""},
      {"$(filter %,a b)", "a b"},
      {"$(filter \\%x,%x ax)", "%x"},
      {"$(filter a\\%%,a%1 a1)", "a%1"},
      // Enough literals and words for the hashed lookup, duplicates and order kept.
      {"$(filter a b c d e,e d x c b a a)", "e d c b a a"},
      {"$(filter-out a b,a b c d e a)", "c d e"},
      {"$(filter %.c b x,a.c b c.c b y z q r)", "a.c b c.c b"},
      {"$(filter-out %.c b x,a.c b c.c b y z q r)", "y z q r"},
      {"$(filter ab abc,a ab abc abcd ab a b c d e)", "ab abc ab"},
  });
}

TEST_F(function, arguments_split_by_the_calls_own_brackets) {
  set("comma", ",", false);
  // The bracket that opened the call decides what nests. In "$(join (a,b),c)" the inner comma is
  // protected, so the arguments are "(a,b)" and "c"; in "${join (a,b)}" parentheses do not count,
  // so they are "(a" and "b)", joined to "(ab)". Splitting comes before expansion, which is why a
  // comma from $(comma) does not separate arguments.
  check_cases({
      {"$(join (a,b),c)", "(a,b)c"},  // its own kind nests and protects commas
      {"${join (a,b)}", "(ab)"},      // the other kind does not
      {"${join {a,b},c}", "{a,b}c"},
      {"$(join {a,b})", "{ab}"},
      {"$(subst $(comma),;,a,b)", "a;b"},
      {"$(subst ${comma},;,a,b)", "a;b"},
      {"$(firstword $(subst x,y,x z))", "y"},
      {"${subst a,b,${subst c,a,ca}}", "bb"},
  });
}

TEST_F(function, names_need_a_blank_to_be_calls) {
  set("info", "a variable", false);
  set("subst,a", "comma name", false);
  // A name followed by the closer or a comma is read as a variable reference, so variables may
  // share a function's name. "Subst a,b,a" is no function either and expands as an undefined
  // variable.
  check_cases({
      {"$(info)", "a variable"},
      {"$(subst,a)", "comma name"},
      {"$(Subst a,b,a)", ""},  // names are lower case
  });
  // `lookup_function' is given the text after the opener. A closer there means a variable
  // reference, while the end of the text counts like a blank, and the match must cover the whole
  // name: "filter-outs" is not `filter-out'.
  EXPECT_EQ(nullptr, lookup_function("info)"));
  EXPECT_NE(nullptr, lookup_function("info"));
  EXPECT_NE(nullptr, lookup_function("info x"));
  EXPECT_NE(nullptr, lookup_function("filter-out\tx"));
  EXPECT_EQ(nullptr, lookup_function("filter-outs x"));
  EXPECT_EQ(nullptr, lookup_function(""));
}

TEST_F(function, table_has_every_row_with_its_limits) {
  struct limits {
    const char *name;
    int min, max, expand;
  };
  // Columns are the minimum, the maximum (0 for no limit) and whether the arguments arrive
  // expanded. The four rows ending in 0 are the functions that expand their own arguments:
  // `foreach' once per word, the others on demand.
  const limits rows[] = {
      {"abspath", 0, 1, 1},    {"addprefix", 2, 2, 1},  {"addsuffix", 2, 2, 1},
      {"basename", 0, 1, 1},   {"dir", 0, 1, 1},        {"notdir", 0, 1, 1},
      {"subst", 3, 3, 1},      {"suffix", 0, 1, 1},     {"filter", 2, 2, 1},
      {"filter-out", 2, 2, 1}, {"findstring", 2, 2, 1}, {"firstword", 0, 1, 1},
      {"flavor", 0, 1, 1},     {"join", 2, 2, 1},       {"lastword", 0, 1, 1},
      {"patsubst", 3, 3, 1},   {"realpath", 0, 1, 1},   {"shell", 0, 1, 1},
      {"sort", 0, 1, 1},       {"strip", 0, 1, 1},      {"wildcard", 0, 1, 1},
      {"word", 2, 2, 1},       {"wordlist", 3, 3, 1},   {"words", 0, 1, 1},
      {"origin", 0, 1, 1},     {"foreach", 3, 3, 0},    {"call", 1, 0, 1},
      {"info", 0, 1, 1},       {"error", 0, 1, 1},      {"warning", 0, 1, 1},
      {"if", 2, 3, 0},         {"or", 1, 0, 0},         {"and", 1, 0, 0},
      {"value", 0, 1, 1},      {"eval", 0, 1, 1},
  };
  // Together with the loop, the count pins the table to exactly these names: a function added to
  // the table fails here until it gets a row and the number is raised.
  EXPECT_EQ(35u, function_table.ht_fill);
  for (const limits &row : rows) {
    SCOPED_TRACE(row.name);
    // The blank is needed for a realistic call: a name followed by other text is not taken as a
    // function.
    std::string call = std::string(row.name) + " ";
    const function_table_entry *e = lookup_function(call.c_str());
    // Must be an ASSERT, because the entry is dereferenced below.
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ(row.name, e->name);
    EXPECT_EQ(strlen(row.name), static_cast<size_t>(e->len));
    EXPECT_EQ(row.min, e->minimum_args);
    EXPECT_EQ(row.max, e->maximum_args);
    EXPECT_EQ(row.expand, e->expand_args);
    // A null handler marks a function that is not available, and calling one is fatal.
    EXPECT_NE(nullptr, e->func_ptr);
  }
}

TEST_F(function, if_or_and_expand_only_what_they_need) {
  set("space", " ", false);
  // Blanks written around a condition are dropped before it is expanded, not after: "$(or , ,)"
  // finds nothing, yet $(space) expands to a blank and counts as true. The branches of `if' keep
  // their blanks (" a b "), unlike the arguments of `or' and `and'.
  check_cases({
      {"$(if  ,yes,no)", "no"},
      {"$(if $(space),yes,no)", "yes"},
      {"$(if a,yes)", "yes"},
      {"$(if ,yes)", ""},
      {"$(if $(undefined_cond),yes)", ""},
      {"$(if a,b,c,d)", "b"},
      {"$(if ,b,c,d)", "c,d"},  // the else part keeps its commas
      {"$(if x, a b ,c)", " a b "},
      {"$(or ,,b,c)", "b"},
      {"$(or , ,)", ""},
      {"$(or $(undefined_cond),  x )", "x"},
      {"$(and a,,c)", ""},
      {"$(and a,b,c)", "c"},
      {"$(and a, $(undefined_cond) ,c)", ""},
      {"$(and  x )", "x"},
      {"[$(if a,$(firstword x y))|$(or a,b)|$(and 1,2)]", "[x|a|2]"},
  });
  // In these calls $(error ...) sits where evaluation must not reach: the branch not chosen, an
  // argument after the first non-empty one of `or', or after the first empty one of `and'.
  expect_lazy("$(if a,$(firstword x y),$(error no))", "x");
  expect_lazy("$(if ,$(error no),z)", "z");
  expect_lazy("$(or ,,b,$(error c))", "b");
  expect_lazy("$(and a,,$(error x))", "");
  expect_lazy("$(and $(undefined_cond),$(error x))", "");
}

TEST_F(function, foreach_binds_each_word_and_restores_the_outer_variable) {
  set("x", "outer", true);
  set("vn", "y", false);
  set("body", "<$(x)>", true);
  set("comma", ",", false);
  // The list is expanded before it is cut into words, so "a$(comma)b c" yields "a,b" and "c". A
  // separator is written even when the body is empty, so two words give one blank. In the nested
  // case the inner loop hides `x' and then gives it back: "a" is followed by the outer "1".
  // $(body) is recursive, so it sees the current word.
  check_cases({
      {"$(foreach x,a b c,[$(x)])", "[a] [b] [c]"},
      {"$(foreach x,a b,)", " "},
      {"$(foreach x,,[$(x)])", ""},
      {"$(foreach x,\ta  b\t,$(x))", "a b"},
      {"$(foreach x,a b,[$(x)]) $(x)", "[a] [b] outer"},
      {"$(foreach x,1 2,$(foreach x,a,$(x))$(x))", "a1 a2"},
      {"$(foreach $(vn),p q,$(y)$(y))", "pp qq"},
      {"$(foreach x,a b,$(body))", "<a> <b>"},
      {"$(foreach x,a b,$(origin x) $(flavor x))", "automatic simple automatic simple"},
      {"$(foreach x,a$(comma)b c,$(x))", "a,b c"},
      {"$(x)", "outer"},
  });
}

// The expected text is 48889 characters: 5 fixed ones for each of 5000 words, 18890 digits and
// 4999 separators. The output therefore has to grow while the handler is writing, with nested
// references expanded in between.
TEST_F(function, foreach_output_grows_with_a_long_list) {
  std::string list;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    std::string w = "w" + std::to_string(i);
    list += w + " ";
    expected += (i ? " [" : "[") + w + ".o]";
  }
  set("long_list", list.c_str(), false);
  // No word ends in ".c", so the substitution reference returns the word unchanged and the ".o"
  // comes from the text after it. The trailing blank of the list adds no item.
  EXPECT_EQ(expected, expand("$(foreach x,$(long_list),[$(x:.c=.o).o])"));
}

TEST_F(function, call_binds_numbered_arguments) {
  set("f", "<$(0)|$(1)|$(2)>", true);
  set("g", "$(call f,x)", true);
  set("h", "$(1)-$(call k)", true);
  set("k", "[$(1)]", true);
  set("simple_fn", "$(1)", false);
  set("reverse", "$(if $(1),$(call reverse,$(wordlist 2,$(words $(1)),$(1))) $(firstword $(1)))",
      true);
  set("empty_fn", "", true);
  set("in_foreach", "$(foreach i,1 2,$(1)$(i))", true);
  // A call hides the caller's numbered arguments, including those it does not set: `h' passes
  // nothing to `k', which sees an empty $(1). `reverse' drops the first word at each level and
  // ends on an empty list; its innermost result leaves a leading blank, hence the `strip'.
  // Built-in functions can be called too, with arguments beyond their maximum ignored.
  check_cases({
      {"$(call f,a)", "<f|a|>"},
      {"$(call f,a,b,c)", "<f|a|b>"},
      {"$(call f)", "<f||>"},
      {"$(call  f ,a)", "<f|a|>"},
      {"$(call g,1,2,3)", "<f|x|>"},  // the outer third argument is hidden
      {"$(call h,a)", "a-[]"},
      {"$(call f,$$(x))", "<f|$(x)|>"},  // arguments are not expanded a second time
      {"$(call simple_fn,a)", "$(1)"},
      {"$(strip $(call reverse,a b c d))", "d c b a"},
      {"$(call firstword,a b)", "a"},
      {"$(call words)", ""},  // a function of no arguments writes nothing
      {"$(call addsuffix,.o,a b,ignored)", "a.o b.o"},
      {"$(call undefined_thing,x)", ""},
      {"$(call empty_fn,x)", ""},
      {"$(call ,x)", ""},
      {"$(call in_foreach,z)", "z1 z2"},
      {"[$(1)]", "[]"},  // nothing left behind
  });
}

TEST_F(function, call_expands_the_variable_it_found) {
  // A function named like an argument is still the function, not the argument.
  set("1", "one[$(1)]", true);
  // The body must be found before the arguments are bound. Looked up afterwards, `1' would be the
  // argument "x" and the result "x" instead of "one[x]".
  EXPECT_EQ("one[x]", expand("$(call 1,x)"));
  // Left defined, this global `1' would show through outside any call and break the "[$(1)]" row
  // of the previous test on a repeated or reordered run.
  undefine_variable_in_set("1", 1, o_file, nullptr);
}

TEST_F(function, value_origin_and_flavor) {
  set("rec", "$(undefined_inner)x", true);
  set("sim", "1", false);
  set("from_default", "", true, o_default);
  set("from_env", "", true, o_env);
  set("from_env_override", "", true, o_env_override);
  set("from_command", "", true, o_command);
  set("from_override", "", true, o_override);
  set("from_automatic", "", true, o_automatic);
  set("f", "$(origin 1) $(origin 0) $(origin 3)", true);
  // `origin' inside `f' shows what a call binds: $(0) and the arguments given are automatic, while
  // $(3) is undefined because just one was passed.
  check_cases({
      {"$(value rec)", "$(undefined_inner)x"},
      {"$(value sim)", "1"},
      {"$(value no_such_variable)", ""},
      {"$(origin no_such_variable)", "undefined"},
      {"$(origin rec)", "file"},
      {"$(origin rec )", "undefined"},  // the name is not stripped
      {"$(origin from_default)", "default"},
      {"$(origin from_env)", "environment"},
      {"$(origin from_env_override)", "environment override"},
      {"$(origin from_command)", "command line"},
      {"$(origin from_override)", "override"},
      {"$(origin from_automatic)", "automatic"},
      {"$(call f,a)", "automatic automatic undefined"},
      {"$(flavor rec)", "recursive"},
      {"$(flavor sim)", "simple"},
      {"$(flavor no_such_variable)", "undefined"},
  });
}

TEST_F(function, info_and_warning_write_messages_not_expansion) {
  // Output and expansion are checked apart: `captured' returns what was written to the descriptor,
  // and the lambda stores the expansion here.
  std::string result;
  EXPECT_EQ("a, b\n", captured(STDOUT_FILENO, [&] { result = expand("[$(info a, b)]"); }));
  EXPECT_EQ("[]", result);
  EXPECT_EQ("\n", captured(STDOUT_FILENO, [&] { result = expand("$(info )"); }));
  EXPECT_EQ("make: careful\n",
            captured(STDERR_FILENO, [&] { result = expand("[$(warning careful)]"); }));
  EXPECT_EQ("[]", result);

  // With no makefile being read a warning starts with "make: "; with one, the file and line take
  // its place. `reading_file' points at this local, so it must be restored before the test
  // returns.
  const floc here{"Makefile", 12};
  const floc *saved = reading_file;
  reading_file = &here;
  EXPECT_EQ("Makefile:12: at a place\n",
            captured(STDERR_FILENO, [&] { expand("$(warning at a place)"); }));
  reading_file = saved;
}

TEST_F(function, abspath_works_on_text_alone) {
  scratch_dir dir;
  // Restored at the end of the test. The checks are EXPECT rather than ASSERT, so a failure cannot
  // skip that.
  const char *saved = starting_directory;
  starting_directory = dir.path().c_str();
  const std::string here = dir.path();
  // Longer than the 1024-byte result buffer by itself; the function must skip this word and still
  // handle the next.
  std::string long_name(1100, 'x');
  set("long_name", long_name.c_str(), false);
  // The rows own their strings because the expected paths are built at run time; pointers as in
  // `case_row' would outlive the temporaries. In "a/../b/./c/" the `a' is cancelled by "..", "."
  // and the last slash vanish, and "b/c" remains, although none of these names exist.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$(abspath a/../b/./c/)", here + "/b/c"},
      {"$(abspath /..)", "/"},
      {"$(abspath /a/b/../../..)", "/"},
      {"$(abspath //x//y/)", "/x/y"},
      {"$(abspath /x/./y/..)", "/x"},
      {"$(abspath .)", here},
      {"$(abspath )", ""},
      {"$(abspath no/such/file /c)", here + "/no/such/file /c"},
      {"$(abspath $(long_name) /d)", "/d"},  // too long: dropped
  };
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(expected, expand(text.c_str()));
  }

  char buf[1024];
  EXPECT_EQ(nullptr, abspath("", buf));
  // A root starting directory must not give a doubled slash, and ".." cannot climb above it.
  starting_directory = "/";
  EXPECT_STREQ("/a", abspath("a", buf));
  EXPECT_STREQ("/", abspath("..", buf));
  // The starting directory matters to relative names alone: "a" fails without one, "/a" does not.
  starting_directory = nullptr;
  EXPECT_EQ(nullptr, abspath("a", buf));
  EXPECT_STREQ("/a", abspath("/a", buf));
  // A result that would reach 1024 characters fails instead of overflowing.
  std::string deep = "/" + std::string(600, 'y') + "/" + std::string(600, 'z');
  EXPECT_EQ(nullptr, abspath(deep.c_str(), buf));
  starting_directory = saved;
}

TEST_F(function, realpath_resolves_existing_names_only) {
  // The files below are created by relative names and expected under `path()', so this test needs
  // the scratch directory to be the current one and its path to hold no symbolic links.
  scratch_dir dir;
  FILE *f = fopen("real", "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
  ASSERT_EQ(0, symlink("real", "link"));
  // Unlike `abspath', which works on text, "./sub/../real" is resolved through the file system, so
  // `sub' has to exist.
  ASSERT_EQ(0, mkdir("sub", 0700));
  const std::string here = dir.path();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$(realpath link)", here + "/real"},
      {"$(realpath ./sub/../real missing .)", here + "/real " + here},
      {"$(realpath missing)", ""},
      {"$(realpath )", ""},
  };
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(expected, expand(text.c_str()));
  }
  rmdir("sub");  // best effort: the scratch directory is removed anyway
}

TEST_F(function, primitives_for_other_modules) {
  // pattern_matches searches the `%' itself (honouring `\%') without touching the pattern.
  const char quoted[] = "a\\%%";
  EXPECT_TRUE(pattern_matches(quoted, nullptr, "a%x"));
  EXPECT_FALSE(pattern_matches(quoted, nullptr, "ax"));
  EXPECT_STREQ("a\\%%", quoted);
  EXPECT_TRUE(pattern_matches("a\\%b", nullptr, "a%b"));
  EXPECT_TRUE(pattern_matches("abc", nullptr, "abc"));
  EXPECT_FALSE(pattern_matches("abc", nullptr, "abcd"));
  const char pat[] = "lib%.a";
  // Here PERCENT points at the `%' itself, index 3 after "lib". `patsubst_expand_pat' below takes
  // pointers just after it, hence the `+ 1' for a `%' at index 0. "lib.a" matches with an empty
  // stem.
  EXPECT_TRUE(pattern_matches(pat, pat + 3, "lib.a"));
  EXPECT_TRUE(pattern_matches(pat, pat + 3, "libm.a"));
  EXPECT_FALSE(pattern_matches(pat, pat + 3, "lib.b"));
  EXPECT_FALSE(pattern_matches(pat, pat + 3, "lia"));

  // The word-pattern writers append at a position in the shared buffer.
  char *o = initialize_variable_output();
  o = subst_expand(o, "a b ab", "a", "X", 1, 1, 1);
  o = variable_buffer_output(o, "|", 1);
  const char *pattern = "%.c";
  const char *replace = "%.o";
  o = patsubst_expand_pat(o, "x.c y.h", pattern, replace, pattern + 1, replace + 1);
  // Length 1 copies the literal's terminating null, which the comparison below needs to read the
  // buffer as a C string.
  variable_buffer_output(o, "", 1);
  EXPECT_STREQ("X b ab|x.o y.h", variable_buffer);

  const char text[] = " \t a b \n";
  const char *beg = text;
  // Both ends are inclusive, so END starts on the last character and the range is rebuilt below
  // with `end + 1'.
  const char *end = text + strlen(text) - 1;
  EXPECT_EQ(text + 3, strip_whitespace(&beg, &end));
  EXPECT_EQ(std::string("a b"), std::string(beg, end + 1));
}

// The expected message of a fatal error without location: "make: *** TEXT.  Stop.".
std::string stop_message(const std::string &text) {
  // The result is a regular expression, so TEXT must arrive with its own special characters
  // escaped, as in "\\(2\\)".
  return "make: \\*\\*\\* " + text + "\\.  Stop\\.";
}

TEST_F(function, errors_stop_with_their_messages) {
  set("space", " ", false);
  // An argument that expands to a blank passes the digit check and fails as not greater than 0,
  // while an empty one is reported as non-numeric. A closer of the wrong kind does not end a call:
  // "${subst a,b,c)" still misses its `}'. In the `foreach' row the one `)' closes $(x), not the
  // call.
  const std::pair<const char *, std::string> cases[] = {
      {"$(word 0,a b)", "first argument to `word' function must be greater than 0"},
      {"$(word $(space),a b)", "first argument to `word' function must be greater than 0"},
      {"$(word x,a)", "non-numeric first argument to `word' function: 'x'"},
      {"$(word ,a)", "non-numeric first argument to `word' function: ''"},
      {"$(word -1,a)", "non-numeric first argument to `word' function: '-1'"},
      {"$(word 1 2,a)", "non-numeric first argument to `word' function: '1 2'"},
      {"$(wordlist 0,2,a)", "invalid first argument to `wordlist' function: `0'"},
      {"$(wordlist a,2,a)", "non-numeric first argument to `wordlist' function: 'a'"},
      {"$(wordlist 1,b ,a)", "non-numeric second argument to `wordlist' function: 'b '"},
      {"$(subst a,b)", "insufficient number of arguments \\(2\\) to function `subst'"},
      {"$(if a)", "insufficient number of arguments \\(1\\) to function `if'"},
      {"$(call subst,a)", "insufficient number of arguments \\(1\\) to function `subst'"},
      {"$(subst a,b,c", "unterminated call to function `subst': missing `\\)'"},
      {"${subst a,b,c)", "unterminated call to function `subst': missing `}'"},
      {"$(foreach x,a,$(x)", "unterminated call to function `foreach': missing `\\)'"},
      {"$(error it broke, badly)", "it broke, badly"},
  };
  for (const auto &[text, message] : cases) {
    SCOPED_TRACE(text);
    // Each of these errors ends the process with status 2, so every row needs a child of its own.
    EXPECT_EXIT(expand(text), testing::ExitedWithCode(2), stop_message(message));
  }
}

TEST_F(function, error_names_the_makefile_line) {
  const floc here{"Makefile", 7};
  // `reading_file' is set inside the child, so there is nothing to restore here. The `^' checks
  // that the location replaces the "make: " prefix instead of following it.
  EXPECT_EXIT(
      {
        reading_file = &here;
        expand("$(error no good)");
      },
      testing::ExitedWithCode(2), "^Makefile:7: \\*\\*\\* no good\\.  Stop\\.");
}

TEST_F(function, self_reference_stops_also_beside_a_call) {
  // The call below returns normally; the direct reference after it is still a loop.
  set("f", "$(if $(1),$(call f)$(f))", true);
  set("X", "$(X) y", true);
  // `call' may re-enter a variable that is being expanded; a plain reference may not. For "$(call
  // f,a)" the inner $(call f) has an empty $(1) and returns nothing, then $(f) refers to `f' while
  // it is still being expanded. The permission given to the inner call must have ended by then, or
  // the loop would go undetected.
  const char *cases[] = {"$(call f,a)", "$(X)"};
  for (const char *text : cases) {
    SCOPED_TRACE(text);
    const char *name = strcmp(text, "$(X)") == 0 ? "X" : "f";
    EXPECT_EXIT(expand(text), testing::ExitedWithCode(2),
                stop_message(std::string("Recursive variable `") + name +
                             "' references itself \\(eventually\\)"));
  }
}
