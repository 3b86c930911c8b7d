// main_test.cpp: decoding the command line and MAKEFLAGS into settings, goals and
// command-line variables, and writing MFLAGS and MAKEFLAGS back for sub-invocations. The
// variable tables are process-wide: every test uses variable names of its own.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "dep.h"
#include "expand.h"
#include "filedef.h"
#include "make.h"
#include "test_support.h"
#include "variable.h"

namespace {

// Every setting the switch table writes, back to its initial value.
void reset_settings() {
  always_make_set = debug_flag = env_overrides = print_usage_flag = ignore_errors_flag = 0;
  keep_going_flag = check_symlink_flag = just_print_flag = print_data_base_flag = 0;
  question_flag = no_builtin_rules_flag = no_builtin_variables_flag = silent_flag = 0;
  touch_flag = print_version_flag = print_directory_flag = inhibit_print_directory_flag = 0;
  warn_undefined_variables_flag = posix_pedantic = 0;
  job_slots = 1;
  max_load_average = -1.0;
  db_flags = jobserver_fds = verbosity_flags = makefiles = directories = nullptr;
  include_directories = old_files = new_files = eval_strings = nullptr;
  command_variables = nullptr;
  goals = lastgoal = nullptr;
  // Under -e MAKEFLAGS is defined with a higher origin; start each case from none.
  undefine_variable_in_set("MAKEFLAGS", 9, o_automatic, nullptr);
  undefine_variable_in_set("MFLAGS", 6, o_automatic, nullptr);
}

// The global tables, created once for the program; a fresh string cache and file table for
// each test, since goals are entered as files.
class main : public ::testing::Test {
protected:
  static void SetUpTestSuite() { init_global_tables(); }
  void SetUp() override {
    reset_settings();
    undefine_variable_in_set("MAKECMDGOALS", 12, o_automatic, nullptr);
  }
  void TearDown() override { reset_settings(); }

private:
  fresh_strcache strings_;
  fresh_file_table files_;  // the records are left behind: a test makes a handful
};

// Decodes WORDS as a command line (program name included).
void decode(std::vector<std::string> words) {
  // The settings keep pointers into the words, so they must outlive the test.
  std::vector<char *> argv;
  for (const std::string &w : words)
    argv.push_back(xstrdup(w.c_str()));
  argv.push_back(nullptr);
  decode_switches(static_cast<int>(words.size()), argv.data(), 0);
}

// Decodes ARGS, which follow the program name, from the initial settings.
void decode_after_reset(const std::vector<std::string> &args) {
  reset_settings();
  std::vector<std::string> words = {"make"};
  words.insert(words.end(), args.begin(), args.end());
  decode(words);
}

// A table row's name for SCOPED_TRACE: its arguments, each in brackets.
std::string row_name(const std::vector<std::string> &args) {
  std::string name;
  for (const std::string &a : args)
    name += "[" + a + "]";
  return name;
}

std::string value_of(const char *name) {
  const ::variable *v = lookup_variable(name, static_cast<unsigned int>(strlen(name)));
  return v == nullptr ? std::string("<undefined>") : std::string(v->value);
}

std::string list_of(const stringlist *sl) {
  std::string text;
  for (unsigned int i = 0; sl != nullptr && i < sl->idx; ++i)
    text += std::string(i ? "|" : "") + sl->list[i];
  return text;
}

std::string goal_names() {
  std::string text;
  for (const dep *d = goals; d != nullptr; d = d->next)
    text += std::string(text.empty() ? "" : " ") + d->file->name;
  return text;
}

std::string quoted(const char *in) {
  std::string out(2 * strlen(in), '\0');
  char *end = quote_for_env(out.data(), in);
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

TEST_F(main, quote_for_env_doubles_dollars_and_escapes_blanks_and_backslashes) {
  const std::pair<const char *, const char *> cases[] = {
      {"", ""},          {"plain", "plain"}, {"a b\tc", "a\\ b\\\tc"},
      {"$(X)", "$$(X)"}, {"a\\b", "a\\\\b"}, {"-", "-"},
  };
  for (const auto &[in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(out, quoted(in));
  }
}

struct makeflags_case {
  std::vector<std::string> args;  // after the program name
  bool jobserver;                 // as after the job server was set up on descriptors 3 and 4
  const char *mflags;
  const char *makeflags;
};

TEST_F(main, define_makeflags_writes_both_variables) {
  const makeflags_case cases[] = {
      {{}, false, "", ""},
      {{"-k", "-s"}, false, "-sk", "sk"},
      {{"-j4"}, true, "--jobserver-fds=3,4 -j", "--jobserver-fds=3,4 -j"},
      {{"-j4"}, false, "-j 1", "j 1"},  // no job server: the children run one job each
      {{"-j"}, false, "-j", "j"},
      {{"-j1", "-l"}, false, "", ""},  // the defaults are not passed on
      {{"-k", "mf_a=bar"}, false, "-k", "k -- $(MAKEOVERRIDES)"},
      {{"mf_b=bar"}, false, "", "$(MAKEOVERRIDES)"},
      {{"--no-print-directory", "-I", "inc"},
       false,
       "--no-print-directory -I inc",
       "--no-print-directory -I inc"},
      {{"--eval=X=1", "-k"}, false, "-k", "k $(-*-eval-flags-*-)"},
      {{"--eval=X=1", "mf_c=1"}, false, "", "$(-*-eval-flags-*-) -- $(MAKEOVERRIDES)"},
      {{"-I", "my dir"}, false, "-I my\\ dir", "I my\\ dir"},
      {{"-l", "2.5", "-i"}, false, "-l 2.5 -i", "l 2.5 -i"},
      {{"-I", "a$b"}, false, "-I a$$b", "I a$$b"},
      {{"-I", "inc-", "mf_d=1"}, false, "-I inc-", "I inc- -- $(MAKEOVERRIDES)"},
      {{"-I", "a", "-I", "b"}, false, "-I a -I b", "I a -I b"},
      {{"-k", "-S"}, false, "", ""},  // -S only restores the default
      {{"-n", "-q", "-t", "-d"}, false, "-tqnd", "tqnd"},
      {{"--debug"}, false, "--debug=basic", "--debug=basic"},
      {{"-e", "--warn-undefined-variables"},
       false,
       "--warn-undefined-variables -e",
       "--warn-undefined-variables -e"},
  };
  for (const makeflags_case &c : cases) {
    SCOPED_TRACE(row_name(c.args));
    decode_after_reset(c.args);
    if (c.jobserver) {
      job_slots = 0;
      jobserver_fds = nullptr;
      decode({"make", "--jobserver-fds=3,4"});
    }
    EXPECT_EQ(c.makeflags, std::string(define_makeflags(1, 0)));
    EXPECT_EQ(c.mflags, value_of("MFLAGS"));
    EXPECT_EQ(c.makeflags, value_of("MAKEFLAGS"));
  }
}

TEST_F(main, define_makeflags_leaves_out_what_the_call_excludes) {
  decode({"make", "-n", "-q", "-t", "-k", "-I", "inc", "-j3", "mf_e=1"});
  // While the makefiles are remade, -n, -q and -t stay home.
  EXPECT_EQ("kj 1 -I inc -- $(MAKEOVERRIDES)", std::string(define_makeflags(1, 1)));
  EXPECT_EQ("-kj 1 -I inc", value_of("MFLAGS"));
  // Before reading: flags only, and MAKEFLAGS is exported from then on.
  EXPECT_EQ("tqnk", std::string(define_makeflags(0, 0)));
  const ::variable *v = lookup_variable("MAKEFLAGS", 9);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(v_export, v->export_);
  EXPECT_EQ(o_file, v->origin);
  posix_pedantic = 1;
  EXPECT_EQ("tqnkj 1 -I inc -- $(-*-command-variables-*-)", std::string(define_makeflags(1, 0)));
}

TEST_F(main, command_variables_are_listed_last_first_and_once) {
  decode({"make", "cv_a=1", "cv_b:=2", "cv_c=x y", "cv_d=$$", "cv_a=3"});
  define_command_variables_text();
  EXPECT_EQ("cv_d=$$$$ cv_c=x\\ y cv_b:=2 cv_a=3", value_of("-*-command-variables-*-"));
  EXPECT_EQ("${-*-command-variables-*-}", value_of("MAKEOVERRIDES"));
  const ::variable *v = lookup_variable("cv_a", 4);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(o_command, v->origin);
}

TEST_F(main, goals_keep_command_line_order_and_name_one_file) {
  decode({"make", "b", "./a", "-", "c", "gv_x=1", "a", "-k", "--", "-x", ".//./d"});
  EXPECT_EQ("b a c a -x d", goal_names());
  EXPECT_EQ(goals->next->file, goals->next->next->next->file);  // ./a and a
  EXPECT_EQ(1u, goals->file->cmd_target);
  EXPECT_EQ(1, keep_going_flag);
  EXPECT_EQ("1", value_of("gv_x"));
  EXPECT_EQ("b a c a -x d", value_of("MAKECMDGOALS"));
}

TEST_F(main, dot_slash_alone_stays_the_current_directory) {
  decode({"make", "./", ".//", "-I", "./inc", "-I", "././"});
  EXPECT_EQ("./ ./", goal_names());
  EXPECT_EQ("inc|./", list_of(include_directories));
}

struct numeric_case {
  std::vector<std::string> args;
  unsigned int jobs;
  double load;
  const char *goals;
};

TEST_F(main, job_and_load_arguments_take_a_following_number) {
  const numeric_case cases[] = {
      {{"-j"}, 0, -1.0, ""},
      {{"-j", "4"}, 4, -1.0, ""},
      {{"-j4"}, 4, -1.0, ""},
      {{"-j", "x"}, 0, -1.0, "x"},
      {{"--jobs=3"}, 3, -1.0, ""},
      {{"--jobs", "5"}, 5, -1.0, ""},
      {{"-kj", "6"}, 6, -1.0, ""},
      {{"-l"}, 1, -1.0, ""},
      {{"-l", "2.5"}, 1, 2.5, ""},
      {{"-l", ".5"}, 1, 0.5, ""},
      {{"-l3"}, 1, 3.0, ""},
      {{"-l", "x"}, 1, -1.0, "x"},
      {{"--max-load=1.5"}, 1, 1.5, ""},
      {{"--load-average", "7"}, 1, 7.0, ""},
  };
  for (const numeric_case &c : cases) {
    SCOPED_TRACE(row_name(c.args));
    decode_after_reset(c.args);
    EXPECT_EQ(c.jobs, job_slots);
    EXPECT_EQ(c.load, max_load_average);
    EXPECT_EQ(c.goals, goal_names());
  }
}

TEST_F(main, long_names_aliases_and_lists) {
  decode({"make", "--dir=sub", "--directory", "two", "--debug", "--debug=v,j", "--quiet",
          "--dry-run", "--makefile=m1", "-fm2", "--assume-old=o", "--new-file", "w", "--stop",
          "--verbosity=x"});
  EXPECT_EQ("sub|two", list_of(directories));
  EXPECT_EQ("basic|v,j", list_of(db_flags));
  EXPECT_EQ(1, silent_flag);
  EXPECT_EQ(1, just_print_flag);
  EXPECT_EQ("m1|m2", list_of(makefiles));
  EXPECT_EQ("o", list_of(old_files));
  EXPECT_EQ("w", list_of(new_files));
  EXPECT_EQ("x", list_of(verbosity_flags));
  EXPECT_EQ("", goal_names());
}

// Decodes TEXT as the value of MAKEFLAGS inherited from the environment.
void decode_makeflags_text(const char *text) {
  // Whatever an earlier definition's origin, the inherited value is the one decoded.
  undefine_variable_in_set("MAKEFLAGS", 9, o_automatic, nullptr);
  define_variable_global("MAKEFLAGS", 9, text, o_env, 1, nullptr);
  decode_env_switches("MAKEFLAGS", 9);
}

TEST_F(main, makeflags_words_set_what_the_environment_may_set) {
  std::string err = captured_stderr([] {
    decode_makeflags_text("ks");
    EXPECT_EQ(1, keep_going_flag);
    EXPECT_EQ(1, silent_flag);

    reset_settings();
    decode_makeflags_text("-k -- ev_x=1 goal");
    EXPECT_EQ(1, keep_going_flag);
    const ::variable *v = lookup_variable("ev_x", 4);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(o_command, v->origin);
    EXPECT_EQ(v, command_variables->variable);
    EXPECT_EQ("", goal_names());  // goals in MAKEFLAGS are ignored

    // Options that only the command line may give, and unknown ones, do nothing.
    reset_settings();
    decode_makeflags_text("-C dir -f mk -o old -W new -h -b -m -x --zzz=1 --no -i");
    EXPECT_EQ(nullptr, directories);
    EXPECT_EQ(nullptr, makefiles);
    EXPECT_EQ(nullptr, old_files);
    EXPECT_EQ(nullptr, new_files);
    EXPECT_EQ(0, print_usage_flag);
    EXPECT_EQ(1, ignore_errors_flag);  // a good option after them still counts
    EXPECT_EQ("", goal_names());
  });
  EXPECT_EQ("", err);
}

TEST_F(main, makeflags_backslashes_quote_the_next_character) {
  const std::pair<const char *, const char *> cases[] = {
      {"-I my\\ dir", "my dir"},
      {"-I a\\\\b", "a\\b"},
      {"-I ab\\", "ab\\"},  // a backslash at the very end stays
      {"  -I x   -I y  ", "x|y"},
  };
  for (const auto &[text, dirs] : cases) {
    SCOPED_TRACE(text);
    reset_settings();
    decode_makeflags_text(text);
    EXPECT_EQ(dirs, list_of(include_directories));
  }
}

TEST_F(main, makeflags_are_expanded_before_decoding) {
  define_variable_global("mx_flags", 8, "-k", o_file, 0, nullptr);
  decode_makeflags_text("$(mx_flags) -s");
  EXPECT_EQ(1, keep_going_flag);
  EXPECT_EQ(1, silent_flag);
}

TEST_F(main, decoding_again_restarts_the_scan) {
  decode_makeflags_text("-k");
  EXPECT_EQ(1, keep_going_flag);
  decode_makeflags_text("-s");  // a second scan starts from its first word again
  EXPECT_EQ(1, silent_flag);
}

TEST_F(main, sub_invocation_decodes_what_the_parent_wrote) {
  decode({"make", "-k", "-s", "-i", "-e", "-j", "-l", "2.5", "-I", "my dir", "-I", "inc-",
          "--debug=v,j", "--no-print-directory", "-B", "rt_a=1 2", "rt_b:=x", "rt_c=$$(rt_b)",
          "rt_d=back\\slash"});
  define_command_variables_text();
  define_makeflags(1, 0);
  // What a recipe's environment carries: MAKEFLAGS expanded once.
  std::string carried = variable_expand("$(MAKEFLAGS)");

  struct snapshot {
    int k, s, i, e, B, no_print;
    unsigned int jobs;
    double load;
    std::string dirs, debug;
    bool operator==(const snapshot &) const = default;
  };
  auto take = [] {
    return snapshot{keep_going_flag,  silent_flag,      ignore_errors_flag,
                    env_overrides,    always_make_set,  inhibit_print_directory_flag,
                    job_slots,        max_load_average, list_of(include_directories),
                    list_of(db_flags)};
  };
  snapshot parent = take();
  std::vector<std::string> parent_vars;
  for (const command_variable *cv = command_variables; cv != nullptr; cv = cv->next)
    parent_vars.push_back(std::string(cv->variable->name) + (cv->variable->recursive ? "=" : ":=") +
                          cv->variable->value);
  ASSERT_EQ(4u, parent_vars.size());

  // The child: undefine the parent's variables so that the decoding must define them anew.
  for (const char *name : {"rt_a", "rt_b", "rt_c", "rt_d"})
    undefine_variable_in_set(name, 4, o_command, nullptr);
  reset_settings();
  env_overrides = 0;
  decode_makeflags_text(carried.c_str());

  snapshot child = take();
  EXPECT_TRUE(parent == child) << "carried: " << carried;
  std::vector<std::string> child_vars;
  for (const command_variable *cv = command_variables; cv != nullptr; cv = cv->next)
    child_vars.push_back(std::string(cv->variable->name) + (cv->variable->recursive ? "=" : ":=") +
                         cv->variable->value);
  // Decoding pushes each at the head again, so the child lists them in reverse.
  std::reverse(child_vars.begin(), child_vars.end());
  EXPECT_EQ(parent_vars, child_vars) << "carried: " << carried;
}

}  // namespace
