// job_test.cpp: the argument vectors built from command lines, the Bourne shell names, the
// folding of `shell' output, real jobs started and reaped (their echo, their exit messages,
// ignored failures, a killed command and a program that cannot run), and the job server's
// pipe as it is made, joined and cleaned up, and the load limit.
#include "job.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "dep.h"
#include "expand.h"
#include "filedef.h"
#include "function.h"
#include "make.h"
#include "rule.h"
#include "strcache.h"
#include "test_support.h"
#include "variable.h"

namespace {

using words = std::vector<std::string>;

// The vector for LINE with SHELL, FLAGS and IFS, as words; nothing when there is none.
// REST receives what follows the command line when asked for.
std::optional<words> argv_of(const char *line, const char *shell = "/bin/sh",
                             const char *flags = "-c", const char *ifs = "",
                             std::string *rest = nullptr) {
  std::string copy = line;
  char *end = nullptr;
  char **argv = construct_command_argv_internal(copy.data(), rest != nullptr ? &end : nullptr,
                                                shell, flags, ifs, 0, nullptr);
  if (rest != nullptr)
    *rest = end != nullptr ? std::string(end) : "(none)";
  if (argv == nullptr)
    return std::nullopt;
  words result;
  for (char **a = argv; *a != nullptr; ++a)
    result.emplace_back(*a);
  free(argv[0]);
  free(argv);
  return result;
}

// The vector that runs LINE through the standard shell.
words via_shell(const std::string &line) {
  return {"/bin/sh", "-c", line};
}

TEST(job, simple_lines_run_directly_others_through_the_shell) {
  const std::pair<const char *, std::optional<words>> cases[] = {
      {"cc -c foo.c -o foo.o", words{"cc", "-c", "foo.c", "-o", "foo.o"}},
      {"  echo   a\tb  ", words{"echo", "a", "b"}},
      {"echo 'a b' c", words{"echo", "a b", "c"}},
      {"echo ''", words{"echo", ""}},
      {"echo '' x", words{"echo", "", "x"}},
      {"echo a\\ b \\$x", words{"echo", "a b", "$x"}},
      {"echo 'a\\\nb'", words{"echo", "a\\\nb"}},  // single quotes keep backslash-newline
      {"ls \\\n  -l", words{"ls", "-l"}},
      {"ls\\\n-l", words{"ls-l"}},
      {"echo x\\", words{"echo", "x"}},
      {"cmd FOO=1", words{"cmd", "FOO=1"}},
      {"echo \"a b\"", via_shell("echo \"a b\"")},
      {"echo $HOME", via_shell("echo $HOME")},
      {"a; b", via_shell("a; b")},
      {"ls *.c", via_shell("ls *.c")},
      {"echo ~", via_shell("echo ~")},
      {"FOO=1 cmd", via_shell("FOO=1 cmd")},
      {"A=1 B=2", via_shell("A=1 B=2")},
      {"cd sub", via_shell("cd sub")},
      {":", via_shell(":")},
      {"exit", via_shell("exit")},
      {"echo 'open", via_shell("echo 'open")},
      {"ls \\\n-l; x", via_shell("ls \\\n-l; x")},  // the shell sees the pair unchanged
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"\\\n", std::nullopt},
  };
  for (const auto &[line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(expected, argv_of(line));
  }
}

TEST(job, shell_flags_and_ifs_decide_the_direct_way) {
  EXPECT_EQ((words{"/bin/ksh", "-c", "echo a"}), argv_of("echo a", "/bin/ksh"));
  EXPECT_EQ((words{"echo", "a"}), argv_of("echo a", "/bin/sh", "-ec"));
  EXPECT_EQ((words{"/bin/sh", "-xc", "echo a"}), argv_of("echo a", "/bin/sh", "-xc"));
  EXPECT_EQ((words{"/bin/sh", "-c", "echo a"}), argv_of("echo a", "/bin/sh", "-c", ":"));
  EXPECT_EQ((words{"echo", "a"}), argv_of("echo a", "/bin/sh", "-c", " \t\n"));
  EXPECT_EQ((words{"echo", "a"}), argv_of("echo a", nullptr, nullptr, nullptr));
  // SHELL and .SHELLFLAGS are split at their blanks, the line stays one argument.
  EXPECT_EQ((words{"/usr/bin/env", "my shell", "-e", "-c", "a  b"}),
            argv_of("a  b", "/usr/bin/env 'my shell'", "-e -c"));
}

TEST(job, command_line_ends_at_the_first_unescaped_newline) {
  std::string rest;
  EXPECT_EQ((words{"echo", "a"}), argv_of("echo a\necho b", "/bin/sh", "-c", "", &rest));
  EXPECT_EQ("\necho b", rest);
  EXPECT_EQ(via_shell("echo $a"), argv_of("echo $a\necho b", "/bin/sh", "-c", "", &rest));
  EXPECT_EQ("\necho b", rest);
  EXPECT_EQ(via_shell("echo $a \\\nb"), argv_of("echo $a \\\nb\nc", "/bin/sh", "-c", "", &rest));
  EXPECT_EQ("\nc", rest);
  EXPECT_EQ((words{"echo", "a", "b"}), argv_of("echo a \\\nb", "/bin/sh", "-c", "", &rest));
  EXPECT_EQ("(none)", rest);
  // A line whose first command is empty yields nothing, but still says where it ended.
  EXPECT_EQ(std::nullopt, argv_of("\necho b", "/bin/ksh", "-c", "", &rest));
  EXPECT_EQ("\necho b", rest);
  // Without a place to put the rest, a newline belongs to the command.
  EXPECT_EQ((words{"echo", "a\nb"}), argv_of("echo a\nb"));
  EXPECT_EQ(via_shell("echo $a\necho b"), argv_of("echo $a\necho b"));
}

TEST(job, one_shell_runs_the_whole_recipe_as_one_script) {
  one_shell = 1;
  std::string rest;
  EXPECT_EQ(via_shell("echo a\nfalse\necho b"),
            argv_of("echo a\n-false\n @+echo b", "/bin/sh", "-c", "", &rest));
  EXPECT_EQ("(none)", rest);
  EXPECT_EQ(via_shell("echo a \\\n-x\nb"), argv_of("echo a \\\n-x\n@b"));  // -x continues a line
  EXPECT_EQ((words{"/usr/bin/python3", "-c", "print(1)\n@x"}),
            argv_of("print(1)\n@x", "/usr/bin/python3"));  // other shells get the text as is
  EXPECT_EQ((words{"echo", "a"}), argv_of("echo a"));
  one_shell = 0;
}

TEST(job, bourne_compatible_shells_by_last_component) {
  const std::pair<const char *, int> cases[] = {
      {"sh", 1},       {"/bin/sh", 1},       {"/usr/bin/bash", 1},
      {"ksh", 1},      {"/bin/rksh", 1},     {"zsh", 1},
      {"ash", 1},      {"/bin/dash", 1},     {"C:\\bin\\sh", 1},
      {"/bin/csh", 0}, {"/bin/sh5", 0},      {"/bin/sh/", 0},
      {"", 0},         {"/usr/bin/fish", 0},
  };
  for (const auto &[path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(expected, is_bourne_compatible_shell(path));
  }
}

TEST(job, fold_newlines_joins_lines_and_drops_trailing_ones) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb\n\n", "a b"}, {"x \n", "x "}, {"a\r\nb\r\n", "a b"}, {"a\rb", "a\rb"},
      {"\n\n", ""},        {"", ""},       {"one", "one"},        {"a\n\nb", "a  b"},
  };
  for (const auto &[in, out] : cases) {
    SCOPED_TRACE(in);
    std::string buf = in;
    unsigned int length = unsigned(buf.size());
    fold_newlines(buf.data(), &length);
    EXPECT_EQ(out, std::string(buf.c_str()));
    EXPECT_EQ(out.size(), length);
  }
}

TEST(job, child_error_tells_status_signal_and_core) {
  struct row {
    int exit_code, exit_sig, coredump, ignored, silent;
    std::string expected;
  };
  const row cases[] = {
      {1, 0, 0, 0, 0, "make: *** [t] Error 1\n"},
      {127, 0, 0, 0, 1, "make: *** [t] Error 127\n"},
      {2, 0, 0, 1, 0, "make: [t] Error 2 (ignored)\n"},
      {2, 0, 0, 1, 1, ""},
      {0, SIGSEGV, 1, 0, 0,
       std::string("make: *** [t] ") + strsignal(SIGSEGV) + " (core dumped)\n"},
      {0, SIGINT, 0, 0, 0, std::string("make: *** [t] ") + strsignal(SIGINT) + "\n"},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.expected);
    silent_flag = r.silent;
    EXPECT_EQ(r.expected, captured_stderr([&] {
                child_error("t", r.exit_code, r.exit_sig, r.coredump, r.ignored);
              }));
  }
  silent_flag = 0;
}

// A scratch directory with its own string cache, directory cache and file table, and the
// settings a job reads put back afterwards.
class scratch {
public:
  scratch() {
    init_global_tables();
    define_variable_global(".SHELLFLAGS", 11, "-c", o_default, 0, nullptr);
    // A failed line must not end the test program.
    keep_going_flag = 1;
  }
  ~scratch() {
    keep_going_flag = 0;
    just_print_flag = 0;
    silent_flag = 0;
    ignore_errors_flag = 0;
  }

private:
  scratch_dir dir_;
  fresh_strcache strings_;
  fresh_dir_cache dirs_;
  fresh_file_table file_table_;
  scoped_value<file *> suffixes_{suffix_file, nullptr};
  // Recipes see every exported global: other tests' variables must not reach them.
  fresh_global_variables globals_;
};

// The output of running the recipe TEXT for the new target NAME: what it wrote on standard
// output and on standard error, and the target's record.
struct run_result {
  std::string out;
  std::string err;
  file *f;
};

run_result run_recipe(const char *name, const char *text) {
  file *f = enter_file(strcache_add(name));
  f->is_target = 1;
  f->last_mtime = MTIME_NONEXISTENT;
  commands *cmds = static_cast<commands *>(xcalloc(sizeof(commands)));
  cmds->fileinfo.filenm = "Makefile";
  cmds->fileinfo.lineno = 1;
  cmds->commands = xstrdup(text);
  f->cmds = cmds;
  chop_commands(cmds);

  run_result r;
  // Serial jobs: the recipe has ended when the call returns.
  r.out = captured_stdout([&] { r.err = captured_stderr([&] { execute_file_commands(f); }); });
  r.f = f;
  return r;
}

TEST(job, recipe_lines_run_one_after_another_with_their_echo) {
  scratch dir;
  run_result r = run_recipe("t", "echo one\n@echo two > t.out\n@cat t.out\n");
  EXPECT_EQ("echo one\none\ntwo\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.f->update_status);
  EXPECT_EQ(cs_finished, r.f->command_state);
  EXPECT_EQ(nullptr, children);
  EXPECT_EQ(0u, job_slots_used);
}

TEST(job, failures_report_their_status_and_stop_the_recipe) {
  scratch dir;
  run_result r = run_recipe("t", "false\necho not reached\n");
  EXPECT_EQ("false\n", r.out);
  EXPECT_EQ("make: *** [t] Error 1\n", r.err);
  EXPECT_EQ(2, r.f->update_status);

  r = run_recipe("u", "-exit 3\n@echo reached\n");
  EXPECT_EQ("exit 3\nreached\n", r.out);
  EXPECT_EQ("make: [u] Error 3 (ignored)\n", r.err);
  EXPECT_EQ(0, r.f->update_status);

  silent_flag = 1;
  r = run_recipe("v", "-false\necho quiet\n");
  EXPECT_EQ("quiet\n", r.out);
  EXPECT_EQ("", r.err);
  silent_flag = 0;

  ignore_errors_flag = 1;
  r = run_recipe("w", "false\n@echo on\n");
  EXPECT_EQ("make: [w] Error 1 (ignored)\n", r.err);
  EXPECT_EQ(0, r.f->update_status);
}

TEST(job, program_that_cannot_run_exits_127) {
  scratch dir;
  run_result r = run_recipe("t", "@kmake-no-such-program-here arg\n");
  EXPECT_EQ("make: kmake-no-such-program-here: Command not found\nmake: *** [t] Error 127\n",
            r.err);
  EXPECT_EQ(2, r.f->update_status);

  // An executable file that is no binary runs as a script of the shell.
  int fd = open("script", O_WRONLY | O_CREAT | O_TRUNC, 0755);
  ASSERT_GE(fd, 0);
  const char body[] = "echo from script $1\n";
  ASSERT_EQ(ssize_t(sizeof body - 1), write(fd, body, sizeof body - 1));
  close(fd);
  r = run_recipe("s", "@./script x\n");
  EXPECT_EQ("from script x\n", r.out);
  EXPECT_EQ("", r.err);
}

TEST(job, killed_command_deletes_its_target) {
  scratch dir;
  run_result r = run_recipe("t", "@echo half > t; kill -TERM $$$$\n");
  EXPECT_EQ(std::string("make: *** [t] ") + strsignal(SIGTERM) + "\nmake: *** Deleting file `t'\n",
            r.err);
  EXPECT_FALSE(scratch_dir::exists("t"));
  EXPECT_EQ(2, r.f->update_status);
}

TEST(job, just_print_echoes_and_runs_only_recursive_lines) {
  scratch dir;
  just_print_flag = 1;
  run_result r = run_recipe("t", "@touch a\n+@touch b\nexit 1\n");
  just_print_flag = 0;
  EXPECT_EQ("touch a\ntouch b\nexit 1\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_FALSE(scratch_dir::exists("a"));
  EXPECT_TRUE(scratch_dir::exists("b"));
  EXPECT_EQ(0, r.f->update_status);
}

TEST(job, expanded_lines_may_hold_several_commands_and_prefixes) {
  scratch dir;
  define_variable_global("JT_TWO", 6, "@echo a\n-false\necho b", o_file, 0, nullptr);
  define_variable_global("JT_EMPTY", 8, "", o_file, 0, nullptr);
  run_result r = run_recipe("t", "$(JT_TWO)\n$(JT_EMPTY)\n:\n");
  EXPECT_EQ("a\nfalse\necho b\nb\n:\n", r.out);
  EXPECT_EQ("make: [t] Error 1 (ignored)\n", r.err);
  EXPECT_EQ(0, r.f->update_status);

  // A recipe whose lines all expand to nothing finishes without a process.
  r = run_recipe("e", "$(JT_EMPTY)\n");
  EXPECT_EQ("", r.out);
  EXPECT_EQ(0, r.f->update_status);
  EXPECT_EQ(cs_finished, r.f->command_state);
}

TEST(job, shell_function_captures_output_and_reports_what_cannot_run) {
  scratch dir;
  std::string cmd = "printf 'a\\nb\\n\\n'";
  char *args[] = {cmd.data(), nullptr};
  char *end = func_shell(initialize_variable_output(), args, "shell");
  EXPECT_EQ("a b", std::string(variable_buffer, end));
  EXPECT_EQ(0, shell_function_pid);

  std::string missing = "kmake-no-such-program-here";
  char *args2[] = {missing.data(), nullptr};
  std::string err =
      captured_stderr([&] { end = func_shell(initialize_variable_output(), args2, "shell"); });
  EXPECT_EQ("make: kmake-no-such-program-here: Command not found\n", err);
  EXPECT_EQ(variable_buffer, end);
}

// The job-server settings as they were before the test, put back afterwards with the
// descriptors the set-up made closed; descriptors the test opened itself are its own.
class jobserver_state {
public:
  jobserver_state() { jobserver_fds = nullptr; }
  ~jobserver_state() {
    if (job_rfd >= 0)
      close(job_rfd);
    job_rfd = job_fds[0] = job_fds[1] = -1;
    master_job_slots = 0;
    if (jobserver_fds != nullptr) {
      free(jobserver_fds->list);
      free(jobserver_fds);
    }
    jobserver_fds = saved_fds_;
  }

private:
  stringlist *saved_fds_ = jobserver_fds;
  scoped_value<unsigned int> slots_{job_slots, 1};
  scoped_value<unsigned int> tokens_{jobserver_tokens, 0};
  scoped_value<int> db_level_{db_level, 0};
  scoped_value<double> load_{max_load_average, -1.0};
};

// Makes --jobserver-fds hold VALUE, as the switch decoding does.
void given_jobserver_fds(const char *value) {
  jobserver_fds = static_cast<stringlist *>(xmalloc(sizeof(stringlist)));
  jobserver_fds->list = static_cast<const char **>(xmalloc(2 * sizeof(const char *)));
  jobserver_fds->list[0] = value;
  jobserver_fds->list[1] = nullptr;
  jobserver_fds->idx = 1;
  jobserver_fds->max = 2;
}

// The tokens waiting in the pipe whose read end is FD; reads them all.
unsigned int tokens_in(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  EXPECT_EQ(0, fcntl(fd, F_SETFL, flags | O_NONBLOCK));
  unsigned int n = 0;
  char c;
  while (read(fd, &c, 1) == 1) {
    EXPECT_EQ('+', c);
    ++n;
  }
  EXPECT_EQ(0, fcntl(fd, F_SETFL, flags));
  return n;
}

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

// "R,W" for the descriptors R and W.
std::string fds_text(int r, int w) {
  return std::to_string(r) + "," + std::to_string(w);
}

TEST(job, jobs_pipe_holds_a_token_for_each_slot_beyond_our_own) {
  jobserver_state state;
  job_slots = 4;
  setup_jobserver();
  EXPECT_EQ(0u, job_slots);
  EXPECT_EQ(4u, master_job_slots);
  ASSERT_GE(job_fds[0], 0);
  ASSERT_GE(job_fds[1], 0);
  EXPECT_GE(job_rfd, 0);
  // The read copy is ours alone; the pipe itself goes to recursive invocations.
  EXPECT_EQ(FD_CLOEXEC, fcntl(job_rfd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(0, fcntl(job_fds[0], F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(0, fcntl(job_fds[1], F_GETFD) & FD_CLOEXEC);
  ASSERT_NE(nullptr, jobserver_fds);
  ASSERT_EQ(1u, jobserver_fds->idx);
  EXPECT_EQ(fds_text(job_fds[0], job_fds[1]), jobserver_fds->list[0]);

  // Every token is home: the clean-up says nothing and leaves no trace of the pipe.
  const int read_end = job_fds[0];
  const int write_end = job_fds[1];
  EXPECT_EQ("", captured_stderr([] { clean_jobserver(0); }));
  EXPECT_FALSE(is_open(read_end));
  EXPECT_FALSE(is_open(write_end));
  EXPECT_EQ(-1, job_fds[0]);
  EXPECT_EQ(-1, job_fds[1]);
  EXPECT_EQ(default_job_slots, job_slots);
  EXPECT_EQ(nullptr, jobserver_fds);
  EXPECT_EQ(0u, master_job_slots);
  // A second clean-up (a failure after a restart began) finds nothing left to do.
  EXPECT_EQ("", captured_stderr([] { clean_jobserver(2); }));
}

TEST(job, serial_and_unlimited_jobs_make_no_pipe) {
  for (unsigned int slots : {0u, 1u}) {
    SCOPED_TRACE(slots);
    jobserver_state state;
    job_slots = slots;
    setup_jobserver();
    EXPECT_EQ(slots, job_slots);
    EXPECT_EQ(-1, job_fds[0]);
    EXPECT_EQ(0u, master_job_slots);
    EXPECT_EQ(nullptr, jobserver_fds);
  }
}

TEST(job, slots_beyond_what_the_pipe_holds_are_cut_instead_of_blocking) {
  jobserver_state state;
  job_slots = 10'000'000;
  setup_jobserver();
  EXPECT_GT(master_job_slots, 1u);
  EXPECT_LT(master_job_slots, 10'000'000u);
  EXPECT_EQ("", captured_stderr([] { clean_jobserver(0); }));
}

TEST(job, clean_up_reports_tokens_that_did_not_come_home) {
  jobserver_state state;
  job_slots = 3;
  setup_jobserver();
  char c;
  ASSERT_EQ(1, read(job_fds[0], &c, 1));
  EXPECT_EQ("make: INTERNAL: Exiting with 2 jobserver tokens available; should be 3!\n",
            captured_stderr([] { clean_jobserver(0); }));
}

TEST(job, tokens_held_at_exit_go_back_only_after_a_failure) {
  int pd[2];
  ASSERT_EQ(0, pipe(pd));
  {
    // A client holding its implicit token and two from the pipe.
    jobserver_state state;
    job_fds[0] = pd[0];
    job_fds[1] = pd[1];
    jobserver_tokens = 3;
    EXPECT_EQ("", captured_stderr([] { clean_jobserver(2); }));
    EXPECT_EQ(0u, jobserver_tokens);
    EXPECT_EQ(2u, tokens_in(pd[0]));

    jobserver_tokens = 2;
    EXPECT_EQ("make: INTERNAL: Exiting with 2 jobserver tokens (should be 0)!\n",
              captured_stderr([] { clean_jobserver(0); }));
    EXPECT_EQ(0u, tokens_in(pd[0]));
    // A client leaves the parent's pipe open: it is not its to close.
    EXPECT_TRUE(is_open(pd[0]));
    EXPECT_TRUE(is_open(pd[1]));
  }
  close(pd[0]);
  close(pd[1]);
}

TEST(job, client_joins_the_pipe_its_parent_names) {
  int pd[2];
  ASSERT_EQ(0, pipe(pd));
  const std::string value = fds_text(pd[0], pd[1]);
  {
    jobserver_state state;
    job_slots = 0;  // the bare -j that comes with the descriptors
    given_jobserver_fds(value.c_str());
    db_level = debug_jobs;
    std::string err;
    const std::string out =
        captured_stdout([&] { err = captured_stderr([] { setup_jobserver(); }); });
    EXPECT_EQ("Jobserver client (fds " + value + ")\n", out);
    EXPECT_EQ("", err);
    EXPECT_EQ(0u, job_slots);
    EXPECT_EQ(0u, master_job_slots);
    EXPECT_EQ(pd[0], job_fds[0]);
    EXPECT_EQ(pd[1], job_fds[1]);
    EXPECT_GE(job_rfd, 0);
    EXPECT_NE(pd[0], job_rfd);
    ASSERT_NE(nullptr, jobserver_fds);
    EXPECT_EQ(value, jobserver_fds->list[0]);
  }
  close(pd[0]);
  close(pd[1]);
}

TEST(job, client_given_its_own_j_leaves_the_parents_pipe_for_its_own) {
  int pd[2];
  ASSERT_EQ(0, pipe(pd));
  struct stat parent_pipe;
  ASSERT_EQ(0, fstat(pd[0], &parent_pipe));
  const std::string value = fds_text(pd[0], pd[1]);
  jobserver_state state;
  job_slots = 2;
  given_jobserver_fds(value.c_str());
  EXPECT_EQ("make: warning: -jN forced in submake: disabling jobserver mode.\n",
            captured_stderr([] { setup_jobserver(); }));
  // The parent's descriptors are closed; the new pipe may have taken their numbers.
  struct stat own_pipe;
  ASSERT_EQ(0, fstat(job_fds[0], &own_pipe));
  EXPECT_NE(parent_pipe.st_ino, own_pipe.st_ino);
  for (int fd : pd) {
    SCOPED_TRACE(fd);
    EXPECT_TRUE(!is_open(fd) || fd == job_fds[0] || fd == job_fds[1] || fd == job_rfd);
  }
  EXPECT_EQ(2u, master_job_slots);
  EXPECT_EQ(0u, job_slots);
  EXPECT_EQ(1u, tokens_in(job_fds[0]));
  ASSERT_NE(nullptr, jobserver_fds);
  EXPECT_EQ(fds_text(job_fds[0], job_fds[1]), jobserver_fds->list[0]);
}

TEST(job, client_without_the_pipe_runs_one_job_and_leaves_the_descriptors_alone) {
  scratch_dir dir;
  // One descriptor closed, one open on a plain file: neither is a token pipe.
  const int file_fd = open("f", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file_fd, 0);
  int pd[2];
  ASSERT_EQ(0, pipe(pd));
  close(pd[1]);
  for (const std::string &value : {fds_text(pd[1], file_fd), fds_text(file_fd, file_fd)}) {
    SCOPED_TRACE(value);
    jobserver_state state;
    job_slots = 0;
    given_jobserver_fds(value.c_str());
    EXPECT_EQ("make: warning: jobserver unavailable: using -j1.  Add `+' to parent make "
              "rule.\n",
              captured_stderr([] { setup_jobserver(); }));
    EXPECT_EQ(1u, job_slots);
    EXPECT_EQ(-1, job_fds[0]);
    EXPECT_EQ(-1, job_fds[1]);
    EXPECT_EQ(-1, job_rfd);
    EXPECT_EQ(nullptr, jobserver_fds);
    EXPECT_TRUE(is_open(file_fd));
  }
  close(file_fd);
  close(pd[0]);
}

TEST(job, load_limit_holds_jobs_at_or_above_the_limit) {
  jobserver_state state;
  const std::pair<double, int> cases[] = {{-1.0, 0}, {0.0, 1}, {1e9, 0}};
  for (const auto &[limit, expected] : cases) {
    SCOPED_TRACE(limit);
    max_load_average = limit;
    EXPECT_EQ(expected, load_too_high());
  }

  // Under the jobs level the estimate is told with the limit.
  db_level = debug_jobs;
  max_load_average = 1e9;
  int result = -1;
  const std::string out = captured_stdout([&] { result = load_too_high(); });
  EXPECT_EQ(0, result);
  EXPECT_EQ(0u, out.find("Estimated system load = ")) << out;
  EXPECT_NE(std::string::npos, out.find(") (max requested = 1000000000.000000)\n")) << out;
}

}  // namespace
