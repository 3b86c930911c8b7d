// job.cpp: running recipes. A job expands its target's recipe, waits for a job slot and runs
// the command lines one after another as child processes; reaping a child reports how it
// ended and starts the next line or finishes the target. Also the argument vectors built
// from command lines (directly, or through the shell when a line needs one) and the code
// that runs in a new process until it executes its program.
#include "job.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "expand.h"
#include "filedef.h"
#include "function.h"
#include "make.h"
#include "remake.h"
#include "variable.h"

extern char **environ;

child *children = nullptr;
child *waiting_jobs = nullptr;
unsigned int job_slots_used = 0;
volatile sig_atomic_t dead_children = 0;
unsigned long job_counter = 0;
int good_stdin_used = 0;
unsigned int jobserver_tokens = 0;
unsigned int commands_started = 0;
int job_fds[2] = {-1, -1};
int job_rfd = -1;
unsigned int master_job_slots = 0;
const char *default_shell = "/bin/sh";

// The read end of a pipe whose write end is closed: the standard input of every job but the
// one that holds the real one, so that only one job at a time can read the terminal.
static int bad_stdin = -1;

// --- Signals ---

void block_sigs() {
  if (sigprocmask(SIG_BLOCK, &fatal_signal_set, nullptr) < 0)
    pfatal_with_name("sigprocmask");
}

void unblock_sigs() {
  sigset_t empty;
  sigemptyset(&empty);
  if (sigprocmask(SIG_SETMASK, &empty, nullptr) < 0)
    pfatal_with_name("sigprocmask");
}

void child_handler(int) {
  dead_children = dead_children + 1;
  // A token read blocked on this descriptor fails at once instead of sleeping through the
  // return of the token this very death frees.
  if (job_rfd >= 0) {
    close(job_rfd);
    job_rfd = -1;
  }
}

const char *pid2str(pid_t pid) {
  static char buf[24];
  snprintf(buf, sizeof buf, "%ld", static_cast<long>(pid));
  return buf;
}

// --- The job server and the load limit ---

// Interrupts the token read once a second while jobs wait for the load to drop.
static void alarm_handler(int) {}

// Around the blocking token read (SET_HANDLER 1) a dying child must interrupt the read, so
// SIGCHLD does not restart it; outside it (0) system calls restart as usual. With SET_ALARM
// a one-second alarm is armed for the read and disarmed after it.
static void set_child_handler_action_flags(int set_handler, int set_alarm) {
  struct sigaction sa {};
  sa.sa_handler = child_handler;
  sa.sa_flags = set_handler ? 0 : SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGCHLD, &sa, nullptr) < 0)
    pfatal_with_name("sigaction");
  if (!set_alarm)
    return;
  if (set_handler) {
    sa.sa_handler = alarm_handler;
    sa.sa_flags = 0;
    if (sigaction(SIGALRM, &sa, nullptr) < 0)
      pfatal_with_name("sigaction");
    alarm(1);
  } else {
    // Disarmed first: a default SIGALRM would end the program.
    alarm(0);
    if (signal(SIGALRM, SIG_DFL) == SIG_ERR)
      pfatal_with_name("signal");
  }
}

// Writes one token to the pipe, retrying while a signal interrupts; 1 when it was written.
static bool write_token() {
  ssize_t r;
  do
    r = write(job_fds[1], "+", 1);
  while (r < 0 && errno == EINTR);
  return r == 1;
}

// A copy of the pipe's read end for the blocking read; close-on-exec, so that a restart
// does not hand it on. -1 with errno set on failure.
static int dup_read_end() {
  return fcntl(job_fds[0], F_DUPFD_CLOEXEC, 0);
}

// Whether FD is open and a pipe.
static bool is_pipe(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Forgets the --jobserver-fds values, so that none is passed on.
static void discard_jobserver_fds() {
  if (jobserver_fds == nullptr)
    return;
  free(jobserver_fds->list);
  free(jobserver_fds);
  jobserver_fds = nullptr;
}

// The client side: the pipe named by the parent, used unless -jN overrides it or the
// descriptors did not reach us. `job_slots` stays 0 only when the pipe is ours to use.
static void join_jobserver() {
  const char *value = jobserver_fds->list[0];
  // The same value may arrive twice: once from MAKEFLAGS and once from the command line.
  for (unsigned int i = 1; i < jobserver_fds->idx; ++i)
    if (strcmp(jobserver_fds->list[i], value) != 0)
      fatal(nullptr, "%s", _("internal error: multiple --jobserver-fds options"));

  if (sscanf(value, "%d,%d", &job_fds[0], &job_fds[1]) != 2) {
    job_fds[0] = job_fds[1] = -1;
    fatal(nullptr, _("internal error: invalid --jobserver-fds string `%s'"), value);
  }

  if (ISDB(debug_jobs)) {
    printf(_("Jobserver client (fds %d,%d)\n"), job_fds[0], job_fds[1]);
    fflush(stdout);
  }

  // A parent that did not take our line for a recursive one closed the pipe for it, and
  // the numbers may have been reused since for descriptors of our own, such as a
  // directory being read: those are neither used nor closed.
  const bool usable = is_pipe(job_fds[0]) && is_pipe(job_fds[1]);
  if (job_slots > 0) {
    error(nullptr, "%s", _("warning: -jN forced in submake: disabling jobserver mode."));
  } else if (!usable) {
    error(nullptr, "%s",
          _("warning: jobserver unavailable: using -j1.  Add `+' to parent make rule."));
    job_slots = 1;
  } else {
    job_rfd = dup_read_end();
    if (job_rfd < 0)
      pfatal_with_name("dup jobserver");
  }

  if (job_slots > 0) {
    // We do not take part: our children must not see the parent's pipe either.
    if (usable) {
      close(job_fds[0]);  // best effort: the pipe is only given up
      close(job_fds[1]);
    }
    job_fds[0] = job_fds[1] = -1;
    discard_jobserver_fds();
  }
}

void setup_jobserver() {
  if (jobserver_fds != nullptr)
    join_jobserver();

  if (job_slots <= 1)
    return;

  // We are the top of a tree that shares -jN: one token in the pipe per job beyond the
  // one every invocation may run on its own.
  if (pipe(job_fds) < 0 || (job_rfd = dup_read_end()) < 0)
    pfatal_with_name("creating jobs pipe");

  // A pipe holds only so many bytes, and nobody reads it yet: a larger -j is cut to what
  // fits instead of blocking for ever.
  const int write_flags = fcntl(job_fds[1], F_GETFL);
  if (write_flags < 0 || fcntl(job_fds[1], F_SETFL, write_flags | O_NONBLOCK) < 0)
    pfatal_with_name("init jobserver pipe");
  master_job_slots = 1;
  while (master_job_slots < job_slots) {
    if (!write_token()) {
      if (errno == EAGAIN)
        break;
      pfatal_with_name("init jobserver pipe");
    }
    ++master_job_slots;
  }
  if (fcntl(job_fds[1], F_SETFL, write_flags) < 0)
    pfatal_with_name("init jobserver pipe");
  job_slots = 0;

  char buf[32];
  snprintf(buf, sizeof buf, "%d,%d", job_fds[0], job_fds[1]);
  discard_jobserver_fds();
  jobserver_fds = static_cast<stringlist *>(xmalloc(sizeof(stringlist)));
  jobserver_fds->list = static_cast<const char **>(xmalloc(2 * sizeof(const char *)));
  jobserver_fds->list[0] = xstrdup(buf);
  jobserver_fds->list[1] = nullptr;
  jobserver_fds->idx = 1;
  jobserver_fds->max = 2;
}

void clean_jobserver(int status) {
  if (job_fds[0] >= 0 && jobserver_tokens != 0) {
    if (status == 2) {
      // A failure stopped jobs that held tokens: the rest of the tree may still use them.
      for (; jobserver_tokens > 1; --jobserver_tokens)
        if (!write_token())
          perror_with_name("write", "");
      jobserver_tokens = 0;
    } else {
      error(nullptr, _("INTERNAL: Exiting with %u jobserver tokens (should be 0)!"),
            jobserver_tokens);
    }
  }

  if (master_job_slots == 0)
    return;

  // With our write end closed and every child gone, the read ends at the last token.
  close(job_fds[1]);  // best effort: only the count below depends on it
  unsigned int tokens = 1;
  for (;;) {
    char token;
    const ssize_t r = read(job_fds[0], &token, 1);
    if (r < 0 && errno == EINTR)
      continue;
    if (r != 1)
      break;
    ++tokens;
  }
  if (tokens != master_job_slots)
    error(nullptr, _("INTERNAL: Exiting with %u jobserver tokens available; should be %u!"), tokens,
          master_job_slots);
  close(job_fds[0]);  // best effort: the pipe is done with
  job_fds[0] = job_fds[1] = -1;
  master_job_slots = 0;
  // Nothing of the job server reaches a restarted program or anything run after this.
  job_slots = default_job_slots;
  discard_jobserver_fds();
}

int load_too_high() {
  // The error of the last failure to read the load, -1 before any: each kind is told once.
  static int lossage = -1;
  // The second of the last correction for recent starts, and the share of the second
  // before it.
  static time_t last_now = 0;
  static double last_sec = 0.0;

  if (max_load_average < 0)
    return 0;

  double load;
  errno = 0;
  if (getloadavg(&load, 1) != 1) {
    if (lossage == -1 || errno != lossage) {
      if (errno == 0)
        error(nullptr, "%s", _("cannot enforce load limits on this operating system"));
      else
        perror_with_name(_("cannot enforce load limit: "), "getloadavg");
    }
    lossage = errno;
    load = 0.0;
  }

  // The load average moves slowly: jobs started in the last second or two are not in it
  // yet, so each counts for a quarter.
  const time_t now = time(nullptr);
  if (now > last_now) {
    last_sec = last_now == now - 1 ? 0.25 * static_cast<double>(job_counter) : 0.0;
    job_counter = 0;
    last_now = now;
  }
  const double guess = load + 0.25 * (static_cast<double>(job_counter) + last_sec);

  if (ISDB(debug_jobs)) {
    printf(_("Estimated system load = %f (actual = %f) (max requested = %f)\n"), guess, load,
           max_load_average);
    fflush(stdout);
  }
  return guess >= max_load_average ? 1 : 0;
}

// --- Command lines ---

// Characters that only a shell understands, outside single quotes.
static constexpr std::string_view sh_chars = "#;\"*?[]&|<>(){}$`^~!";

// Shell built-ins: a command line that starts with one of them needs the shell.
static constexpr const char *sh_cmds[] = {
    ".",      ":",    "break", "case",  "cd",     "continue", "eval",     "exec", "exit",
    "export", "for",  "if",    "login", "logout", "read",     "readonly", "set",  "shift",
    "switch", "test", "times", "trap",  "ulimit", "umask",    "unset",    "wait", "while",
};

// Shells that read the Bourne shell's language.
static constexpr const char *bourne_shells[] = {"sh", "bash", "ksh", "rksh", "zsh", "ash", "dash"};

static bool is_sh_builtin(const char *word) {
  for (const char *cmd : sh_cmds)
    if (strcmp(word, cmd) == 0)
      return true;
  return false;
}

int is_bourne_compatible_shell(const char *path) {
  const char *name = path;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\')
      name = p + 1;
  for (const char *sh : bourne_shells)
    if (strcmp(name, sh) == 0)
      return 1;
  return 0;
}

// Frees a vector built by `construct_command_argv'.
static void free_argv(char **argv) {
  if (argv == nullptr)
    return;
  free(argv[0]);
  free(argv);
}

// A vector whose entries all live in one buffer owned by the first: WORDS, then the
// terminator.
static char **pack_argv(const std::vector<std::string> &words) {
  size_t size = 0;
  for (const std::string &w : words)
    size += w.size() + 1;
  char **argv = static_cast<char **>(xmalloc((words.size() + 1) * sizeof(char *)));
  char *buf = static_cast<char *>(xmalloc(size > 0 ? size : 1));
  for (size_t i = 0; i < words.size(); ++i) {
    memcpy(buf, words[i].c_str(), words[i].size() + 1);
    argv[i] = buf;
    buf += words[i].size() + 1;
  }
  argv[words.size()] = nullptr;
  return argv;
}

// Splits TEXT (the value of SHELL or .SHELLFLAGS) into words as a command line is split:
// at blanks, with single quotes and backslashes. Every other character stands for itself,
// so a shell path may hold characters that would make a command line need a shell.
static void split_words(const char *text, std::vector<std::string> &words) {
  std::string word;
  bool have_word = false;
  for (const char *p = text; *p != '\0'; ++p) {
    if (is_blank(*p) || *p == '\n') {
      if (have_word)
        words.push_back(word);
      word.clear();
      have_word = false;
    } else if (*p == '\'') {
      have_word = true;
      for (++p; *p != '\0' && *p != '\''; ++p)
        word += *p;
      if (*p == '\0')
        break;
    } else if (*p == '\\') {
      if (p[1] == '\0')
        break;
      ++p;
      if (*p != '\n') {
        word += *p;
        have_word = true;
      }
    } else {
      word += *p;
      have_word = true;
    }
  }
  if (have_word)
    words.push_back(word);
}

// The shell way of one-shell mode: the whole recipe is the script. A Bourne shell would
// take the prefixes of the second and later recipe lines for commands, so they go.
static char **one_shell_argv(const char *line, const char *shell, const char *shellflags) {
  std::string script;
  if (is_bourne_compatible_shell(shell)) {
    const char *f = line;
    while (*f != '\0') {
      while (is_blank(*f) || *f == '-' || *f == '@' || *f == '+')
        ++f;
      bool escaped = false;
      while (*f != '\0') {
        const char c = *f++;
        script += c;
        if (c == '\\') {
          escaped = !escaped;
          continue;
        }
        if (c == '\n' && !escaped)
          break;
        escaped = false;
      }
    }
  } else {
    script = line;
  }

  std::vector<std::string> words;
  split_words(shell, words);
  if (shellflags != nullptr)
    split_words(shellflags, words);
  words.push_back(script);
  return pack_argv(words);
}

// The shell way: SHELL and .SHELLFLAGS split at their blanks, then the command line as one
// argument, up to its first newline that is not escaped. The shell sees exactly the text,
// backslash-newline pairs included.
static char **shell_argv(const char *line, char **restp, const char *shell,
                         const char *shellflags) {
  std::string command;
  for (const char *p = line; *p != '\0'; ++p) {
    if (restp != nullptr && *p == '\n') {
      *restp = const_cast<char *>(p);
      break;
    }
    if (*p == '\\' && p[1] == '\n') {
      command += "\\\n";
      ++p;
      continue;
    }
    command += *p;
  }
  if (command.empty())
    return nullptr;

  std::vector<std::string> words;
  split_words(shell, words);
  if (shellflags != nullptr)
    split_words(shellflags, words);
  words.push_back(command);
  return pack_argv(words);
}

char **construct_command_argv_internal(char *line, char **restp, const char *shell,
                                       const char *shellflags, const char *ifs, int, char **) {
  if (restp != nullptr)
    *restp = nullptr;

  while (is_blank(*line))
    ++line;
  if (*line == '\0')
    return nullptr;

  // An empty SHELL would leave nothing to run the line with.
  if (shell == nullptr || *shell == '\0')
    shell = default_shell;
  if (shellflags != nullptr && *shellflags == '\0')
    shellflags = nullptr;

  // The line is split here only when the shell that would run it is the standard one,
  // with standard word splitting and no option that changes how it reads the line.
  bool direct = strcmp(shell, default_shell) == 0;
  if (direct && ifs != nullptr)
    for (const char *c = ifs; *c != '\0'; ++c)
      if (*c != ' ' && *c != '\t' && *c != '\n')
        direct = false;
  if (direct && shellflags != nullptr && strcmp(shellflags, "-c") != 0 &&
      strcmp(shellflags, "-ec") != 0)
    direct = false;

  if (direct) {
    const size_t length = strlen(line);
    char **argv = static_cast<char **>(xmalloc((length + 1) * sizeof(char *)));
    char *buf = static_cast<char *>(xmalloc(length + 1));
    unsigned int i = 0;
    argv[0] = buf;
    char *ap = buf;
    bool last_argument_was_empty = false;
    bool seen_nonequals = false;  // some word without `=' was seen
    bool word_has_equals = false;
    char instring = 0;
    bool need_shell = false;

    const char *p = line;
    for (; *p != '\0' && !need_shell; ++p) {
      if (instring) {
        if (*p == instring) {
          instring = 0;
          if (ap == argv[i])
            last_argument_was_empty = true;
        } else if (*p == '\\' && p[1] == '\n') {
          // Inside single quotes the shell keeps a backslash-newline.
          *ap++ = *p++;
          *ap++ = *p;
        } else if (*p == '\n' && restp != nullptr) {
          *restp = const_cast<char *>(p);
          break;
        } else {
          *ap++ = *p;
        }
        continue;
      }

      if (sh_chars.find(*p) != std::string_view::npos || (one_shell && *p == '\n')) {
        need_shell = true;
        break;
      }

      if (*p == '=') {
        // Leading assignments set the command's environment: the shell's business.
        if (!seen_nonequals) {
          need_shell = true;
          break;
        }
        word_has_equals = true;
        *ap++ = '=';
      } else if (*p == '\\') {
        if (p[1] == '\n') {
          // A continuation joins the words; blanks that follow it start no new one.
          ++p;
          if (ap == argv[i])
            p = next_token(p + 1) - 1;
        } else if (p[1] != '\0') {
          *ap++ = *++p;
        }
      } else if (*p == '\'') {
        instring = *p;
      } else if (*p == '\n') {
        if (restp != nullptr) {
          *restp = const_cast<char *>(p);
          break;
        }
        *ap++ = '\n';
      } else if (is_blank(*p)) {
        *ap++ = '\0';
        argv[++i] = ap;
        last_argument_was_empty = false;
        seen_nonequals |= !word_has_equals;
        if (word_has_equals && !seen_nonequals) {
          need_shell = true;
          break;
        }
        word_has_equals = false;
        if (i == 1 && is_sh_builtin(argv[0])) {
          need_shell = true;
          break;
        }
        p = next_token(p) - 1;
      } else {
        *ap++ = *p;
      }
    }

    if (!need_shell && instring)
      need_shell = true;
    if (!need_shell) {
      *ap = '\0';
      if (*argv[i] != '\0' || last_argument_was_empty)
        ++i;
      argv[i] = nullptr;
      if (i == 1 && is_sh_builtin(argv[0]))
        need_shell = true;
      else if (i == 0) {
        free(buf);
        free(argv);
        return nullptr;
      } else {
        return argv;
      }
    }
    free(buf);
    free(argv);
    if (restp != nullptr)
      *restp = nullptr;
  }

  if (one_shell)
    return one_shell_argv(line, shell, shellflags);
  return shell_argv(line, restp, shell, shellflags);
}

char **construct_command_argv(char *line, char **restp, file *file, int cmd_flags,
                              char **batch_filename) {
  // These three are looked up for every command line; they say nothing the user must hear
  // about when undefined.
  const int save = warn_undefined_variables_flag;
  warn_undefined_variables_flag = 0;
  char *shell = allocated_variable_expand_for_file("$(SHELL)", file);
  char *shellflags = allocated_variable_expand_for_file("$(.SHELLFLAGS)", file);
  char *ifs = allocated_variable_expand_for_file("$(IFS)", file);
  warn_undefined_variables_flag = save;

  char **argv = construct_command_argv_internal(line, restp, shell, shellflags, ifs, cmd_flags,
                                                batch_filename);
  free(shell);
  free(shellflags);
  free(ifs);
  return argv;
}

// --- The new process ---

// The value of NAME in ENVP; null when it has none.
static const char *env_value(char **envp, const char *name) {
  const size_t length = strlen(name);
  for (char **e = envp; *e != nullptr; ++e)
    if (strncmp(*e, name, length) == 0 && (*e)[length] == '=')
      return *e + length + 1;
  return nullptr;
}

// Executes FILE, searched in the PATH of ENVP when it has no slash; returns only on failure,
// with errno set. A file found that is no executable format stops the search with ENOEXEC,
// its path in SCRIPT (PATH_MAX bytes).
static void exec_searched(const char *file, char **argv, char **envp, char *script) {
  if (strchr(file, '/') != nullptr || *file == '\0') {
    execve(file, argv, envp);
    if (errno == ENOEXEC)
      snprintf(script, PATH_MAX, "%s", file);
    return;
  }

  const char *path = env_value(envp, "PATH");
  if (path == nullptr)
    path = "/bin:/usr/bin";

  bool denied = false;
  char candidate[PATH_MAX];
  for (const char *dir = path;; ++dir) {
    const char *end = strchr(dir, ':');
    if (end == nullptr)
      end = dir + strlen(dir);
    const int dir_length = static_cast<int>(end - dir);
    // An empty entry is the working directory.
    const int n = dir_length == 0
                      ? snprintf(candidate, sizeof candidate, "%s", file)
                      : snprintf(candidate, sizeof candidate, "%.*s/%s", dir_length, dir, file);
    if (n > 0 && static_cast<size_t>(n) < sizeof candidate) {
      execve(candidate, argv, envp);
      switch (errno) {
      case EACCES:
        // Another directory may still hold one we may run.
        denied = true;
        break;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        break;
      case ENOEXEC:
        snprintf(script, PATH_MAX, "%s", candidate);
        return;
      default:
        return;
      }
    }
    if (*end == '\0')
      break;
    dir = end;
  }
  errno = denied ? EACCES : ENOENT;
}

void exec_command(char **argv, char **envp) {
  char script[PATH_MAX];
  script[0] = '\0';
  exec_searched(argv[0], argv, envp, script);

  switch (errno) {
  case ENOENT:
    error(nullptr, _("%s: Command not found"), argv[0]);
    break;
  case ENOEXEC: {
    // A script without a "#!" line: the shell of the command's environment reads it. The
    // path found is passed, so that the shell need not search for it again.
    const char *shell = env_value(envp, "SHELL");
    if (shell == nullptr)
      shell = default_shell;
    int argc = 0;
    while (argv[argc] != nullptr)
      ++argc;
    // This process may share the parent's heap until it executes, so what it allocates
    // would stay behind there: the vector lives on the stack unless it is very long. Plain
    // malloc for that: a failure must end this process only, never the program's exit path.
    char *stack_argv[64];
    char **new_argv =
        argc + 2 <= 64 ? stack_argv : static_cast<char **>(malloc((argc + 2) * sizeof(char *)));
    if (new_argv == nullptr) {
      perror_with_name("execvp: ", shell);
      break;
    }
    new_argv[0] = const_cast<char *>(shell);
    new_argv[1] = script;
    for (int i = 1; i <= argc; ++i)
      new_argv[i + 1] = argv[i];
    char shell_script[PATH_MAX];
    exec_searched(shell, new_argv, envp, shell_script);
    if (errno == ENOENT)
      error(nullptr, _("%s: Shell program not found"), shell);
    else
      perror_with_name("execvp: ", shell);
    break;
  }
  default:
    perror_with_name("execvp: ", argv[0]);
    break;
  }
  _exit(127);
}

void child_execute_job(int stdin_fd, int stdout_fd, char **argv, char **envp) {
  if (stdin_fd >= 0 && stdin_fd != 0) {
    if (dup2(stdin_fd, 0) < 0) {
      perror_with_name("dup2", "");
      _exit(127);
    }
    close(stdin_fd);  // best effort: the descriptor is close-on-exec anyway
  }
  if (stdout_fd != 1) {
    if (dup2(stdout_fd, 1) < 0) {
      perror_with_name("dup2", "");
      _exit(127);
    }
    close(stdout_fd);  // best effort: the copy on 1 is the one that counts
  }
  exec_command(argv, envp);
}

// The signals this program catches. Their handlers must not run in a new process that
// still shares our memory, so it sets them to their default actions before it unblocks.
static constexpr int caught_signals[] = {SIGHUP,  SIGQUIT, SIGINT,  SIGTERM, SIGXCPU,
                                         SIGXFSZ, SIGCHLD, SIGUSR1, SIGALRM};

// Runs in the process made by `vfork': it borrows our memory until it executes its program,
// so it changes only what is its own (descriptors, signal dispositions, limits).
[[noreturn]] static void run_child(int stdin_fd, int stdout_fd, char **argv, char **envp,
                                   bool keep_jobserver) {
  for (int sig : caught_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN &&
        old.sa_handler != SIG_DFL)
      signal(sig, SIG_DFL);
  }
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);  // cannot fail with a valid set

  // Only a sub-invocation of this program takes part in the job server.
  if (!keep_jobserver) {
    if (job_fds[0] >= 0)
      close(job_fds[0]);
    if (job_fds[1] >= 0)
      close(job_fds[1]);
  }
  if (job_rfd >= 0)
    close(job_rfd);

  // The raised stack limit was for our own recursion; the program gets what we were given.
  if (stack_limit.rlim_cur != 0)
    setrlimit(RLIMIT_STACK, &stack_limit);  // best effort: the raised limit also works

  child_execute_job(stdin_fd, stdout_fd, argv, envp);
}

// Creates the process that runs ARGV with ENVP; its pid, or -1 with errno set. The parent
// sleeps until the child has executed its program or ended, which costs no copy of our
// address space however large it is.
static pid_t spawn_child(int stdin_fd, int stdout_fd, char **argv, char **envp,
                         bool keep_jobserver) {
  const pid_t pid = vfork();
  if (pid == 0)
    run_child(stdin_fd, stdout_fd, argv, envp, keep_jobserver);
  return pid;
}

// --- Jobs ---

void child_error(const char *target_name, int exit_code, int exit_sig, int coredump, int ignored) {
  if (ignored && silent_flag)
    return;
  if (exit_sig == 0)
    error(nullptr, ignored ? _("[%s] Error %d (ignored)") : _("*** [%s] Error %d"), target_name,
          exit_code);
  else
    error(nullptr, _("*** [%s] %s%s"), target_name, strsignal(exit_sig),
          coredump ? _(" (core dumped)") : "");
}

void free_child(child *c) {
  if (jobserver_tokens == 0)
    fatal(nullptr, _("INTERNAL: Freeing child %p (%s) but no tokens left!\n"),
          static_cast<void *>(c), c->file->name);

  // Every token but our implicit one goes back to the pipe for others to use.
  if (job_fds[1] >= 0 && jobserver_tokens > 1) {
    ssize_t r;
    do
      r = write(job_fds[1], "+", 1);
    while (r < 0 && errno == EINTR);
    if (r != 1)
      pfatal_with_name("write jobserver");
    if (ISDB(debug_jobs)) {
      printf(_("Released token for child %p (%s).\n"), static_cast<void *>(c), c->file->name);
      fflush(stdout);
    }
  }
  --jobserver_tokens;

  // The program is dying: freeing could meet memory the interrupted code was changing.
  if (handling_fatal_signal)
    return;

  if (c->command_lines != nullptr) {
    for (unsigned int i = 0; i < c->file->cmds->ncommand_lines; ++i)
      free(c->command_lines[i]);
    free(c->command_lines);
  }
  if (c->environment != nullptr) {
    for (char **e = c->environment; *e != nullptr; ++e)
      free(*e);
    free(c->environment);
  }
  free(c);
}

int job_next_command(child *c) {
  while (c->command_ptr == nullptr || *c->command_ptr == '\0') {
    if (c->command_line == c->file->cmds->ncommand_lines) {
      c->command_ptr = nullptr;
      return 0;
    }
    c->command_ptr = c->command_lines[c->command_line++];
  }
  return 1;
}

// What became of one command line.
enum line_outcome {
  lo_next,  // nothing ran: go on with the next command line
  lo_done,  // a process was started, or the target was finished
};

// True when ARGV would only run ":" in a Bourne shell, which does nothing.
static bool is_empty_shell_command(char **argv) {
  return argv[0] != nullptr && is_bourne_compatible_shell(argv[0]) && argv[1] != nullptr &&
         (strcmp(argv[1], "-c") == 0 || strcmp(argv[1], "-ec") == 0) && argv[2] != nullptr &&
         strcmp(argv[2], ":") == 0 && argv[3] == nullptr;
}

// Echoes and runs the command line at C's `command_ptr'.
static line_outcome run_command_line(child *c) {
  file *f = c->file;
  unsigned char &stored_flags = f->cmds->lines_flags[c->command_line - 1];
  int flags = f->command_flags | stored_flags;
  c->noerror = (flags & line_noerror) != 0;

  // The prefixes may also come from the expansion of the line.
  char *p = c->command_ptr;
  for (;; ++p) {
    if (*p == '@')
      flags |= line_silent;
    else if (*p == '+')
      flags |= line_recurse;
    else if (*p == '-')
      c->noerror = 1;
    else if (!is_blank(*p))
      break;
  }
  stored_flags |= flags & line_recurse;

  char *end = nullptr;
  char **argv = construct_command_argv(p, &end, f, stored_flags, &c->sh_batch_file);
  if (end == nullptr) {
    c->command_ptr = nullptr;
  } else {
    *end = '\0';
    c->command_ptr = end + 1;
  }

  // -q: a line that would run means the target is out of date.
  if (argv != nullptr && question_flag && !(flags & line_recurse)) {
    free_argv(argv);
    f->update_status = 1;
    notice_finished_file(f);
    return lo_done;
  }

  // -t: only recursive lines run; the vector was built to find where the line ends.
  if (touch_flag && !(flags & line_recurse)) {
    free_argv(argv);
    argv = nullptr;
  }
  if (argv == nullptr)
    return lo_next;

  // A silent line still goes through `message', which announces the directory before
  // the command's own messages can appear.
  if (just_print_flag || (!(flags & line_silent) && !silent_flag))
    message(0, "%s", p);
  else
    message(0, nullptr);
  ++commands_started;

  if (is_empty_shell_command(argv) || (just_print_flag && !(flags & line_recurse))) {
    free_argv(argv);
    return lo_next;
  }

  // Our buffered output must come out before the child's.
  fflush(stdout);
  fflush(stderr);

  if (bad_stdin == -1) {
    int pd[2];
    if (pipe(pd) == 0) {
      close(pd[1]);  // best effort: it is the end nobody may write to
      if (fcntl(pd[0], F_SETFD, FD_CLOEXEC) < 0)
        perror_with_name("fcntl", "");
      bad_stdin = pd[0];
    }
  }

  c->good_stdin = !good_stdin_used;
  if (c->good_stdin)
    good_stdin_used = 1;
  c->deleted = 0;

  if (c->environment == nullptr)
    c->environment = target_environment(f);

  block_sigs();
  c->remote = 0;
  c->pid = spawn_child(c->good_stdin ? 0 : bad_stdin, 1, argv, c->environment,
                       (flags & line_recurse) != 0);
  if (c->pid < 0) {
    const int saved_errno = errno;
    unblock_sigs();
    if (c->good_stdin)
      good_stdin_used = 0;
    errno = saved_errno;
    perror_with_name("vfork", "");
    free_argv(argv);
    f->update_status = 2;
    notice_finished_file(f);
    return lo_done;
  }

  ++job_counter;
  set_command_state(f, cs_running);
  free_argv(argv);
  // The fatal signals stay blocked until the caller has linked the job into `children'.
  return lo_done;
}

void start_job_command(child *c) {
  for (;;) {
    if (c->command_ptr != nullptr && run_command_line(c) == lo_done)
      return;
    if (!job_next_command(c))
      break;
  }
  // Every line was empty, skipped or only echoed: the recipe is done, and ran as far as
  // the flags allow.
  set_command_state(c->file, cs_running);
  c->file->update_status = 0;
  notice_finished_file(c->file);
}

int start_waiting_job(child *c) {
  file *f = c->file;

  // Held back only while another job runs: with none running, no end of a job would come
  // to let this one go.
  if (job_slots_used > 0 && load_too_high()) {
    set_command_state(f, cs_running);
    c->next = waiting_jobs;
    waiting_jobs = c;
    return 0;
  }

  start_job_command(c);

  switch (f->command_state) {
  case cs_running:
    c->next = children;
    if (ISDB(debug_jobs)) {
      printf(_("Putting child %p (%s) PID %s%s on the chain.\n"), static_cast<void *>(c), f->name,
             pid2str(c->pid), c->remote ? _(" (remote)") : "");
      fflush(stdout);
    }
    children = c;
    ++job_slots_used;
    unblock_sigs();
    break;
  case cs_not_started:
    f->update_status = 0;
    notice_finished_file(f);
    free_child(c);
    break;
  case cs_finished:
    // `start_job_command' finished the target itself; a second notice would touch it
    // again under -t.
    free_child(c);
    break;
  case cs_deps_running:
    assert(false && "a job's target went back to waiting for its prerequisites");
    break;
  }
  return 1;
}

void start_waiting_jobs() {
  while (waiting_jobs != nullptr) {
    reap_children(0, 0);
    child *job = waiting_jobs;
    waiting_jobs = job->next;
    if (!start_waiting_job(job))
      break;
  }
}

// Collapses, in place, the backslash-newlines inside the variable and function references
// of LINE, with the blanks around them, into single blanks: a function must not see them
// in its arguments. Those outside references stay for the echo and the shell.
static void collapse_in_references(char *line) {
  char *in = line;
  char *out = line;
  char *ref;
  while ((ref = strchr(in, '$')) != nullptr) {
    ++ref;
    if (out != in)
      memmove(out, in, size_t(ref - in));
    out += ref - in;
    in = ref;

    if (*ref != '(' && *ref != '{')
      continue;
    const char openparen = *ref;
    const char closeparen = openparen == '(' ? ')' : '}';
    *out++ = *in++;
    char *outref = out;
    int count = 0;
    while (*in != '\0') {
      if (*in == closeparen && --count < 0)
        break;
      if (*in == '\\' && in[1] == '\n') {
        bool quoted = false;
        for (const char *p = in - 1; p > ref && *p == '\\'; --p)
          quoted = !quoted;
        if (quoted) {
          // An escaped backslash: the line is collapsed again after expansion.
          *out++ = *in++;
          continue;
        }
        in = next_token(in + 2);
        while (out > outref && is_blank(out[-1]))
          --out;
        *out++ = ' ';
        continue;
      }
      if (*in == openparen)
        ++count;
      *out++ = *in++;
    }
  }
  if (out != in)
    memmove(out, in, strlen(in) + 1);
}

// Gets C a job token. While we hold none, C runs on our implicit one; otherwise we sleep on
// the pipe until some invocation of the tree gives a token back, our own children included.
static void get_jobserver_token(child *c) {
  for (;;) {
    if (ISDB(debug_jobs)) {
      printf(_("Need a job token; we %shave children\n"), children != nullptr ? "" : _("don't "));
      fflush(stdout);
    }
    if (jobserver_tokens == 0)
      return;

    // The SIGCHLD handler closed the copy we sleep on when a child died.
    if (job_rfd < 0) {
      if (ISDB(debug_jobs)) {
        fputs(_("Duplicate the job FD\n"), stdout);
        fflush(stdout);
      }
      job_rfd = dup_read_end();
      if (job_rfd < 0)
        pfatal_with_name("dup jobserver");
    }

    // Our children that ended give their tokens back, and held-back jobs get their chance,
    // before we sleep.
    reap_children(0, 0);
    start_waiting_jobs();
    if (jobserver_tokens == 0)
      return;
    if (children == nullptr)
      fatal(nullptr, "%s", _("INTERNAL: no children as we go to sleep on read\n"));

    // From here on a child that dies closes `job_rfd': the read fails at once instead of
    // sleeping through the return of the token its death frees.
    const int set_alarm = waiting_jobs != nullptr ? 1 : 0;
    set_child_handler_action_flags(1, set_alarm);
    char token;
    // Closed already (-1) is as good as closed during the read: EBADF either way.
    const ssize_t got = read(job_rfd, &token, 1);
    const int saved_errno = errno;
    set_child_handler_action_flags(0, set_alarm);

    if (got == 1) {
      if (ISDB(debug_jobs)) {
        printf(_("Obtained token for child %p (%s).\n"), static_cast<void *>(c), c->file->name);
        fflush(stdout);
      }
      return;
    }
    errno = saved_errno;
    if (errno != EINTR && errno != EBADF)
      pfatal_with_name("read jobs pipe");
    if (errno == EBADF && ISDB(debug_jobs)) {
      fputs(_("Read returned EBADF.\n"), stdout);
      fflush(stdout);
    }
  }
}

// Waits until a job slot is free for C: a local one under -jN without job server, a token
// from the pipe with one, at once for unlimited jobs.
static void get_job_slot(child *c) {
  if (job_slots != 0) {
    while (job_slots_used == job_slots)
      reap_children(1, 0);
  } else if (job_fds[0] >= 0) {
    get_jobserver_token(c);
  }
}

void new_job(file *file) {
  commands *cmds = file->cmds;

  // Finished jobs free their slots and held-back ones get their chance first.
  start_waiting_jobs();
  reap_children(0, 0);

  chop_commands(cmds);

  const unsigned int n = cmds->ncommand_lines;
  char **lines = static_cast<char **>(xmalloc((n > 0 ? n : 1) * sizeof(char *)));
  for (unsigned int i = 0; i < n; ++i) {
    collapse_in_references(cmds->command_lines[i]);
    lines[i] = allocated_variable_expand_for_file(cmds->command_lines[i], file);
  }

  child *c = static_cast<child *>(xcalloc(sizeof(child)));
  c->file = file;
  c->command_lines = lines;
  c->sh_batch_file = nullptr;
  c->dontcare = file->dontcare;
  job_next_command(c);

  get_job_slot(c);
  ++jobserver_tokens;

  if (ISDB(debug_basic)) {
    if (cmds->fileinfo.filenm == nullptr)
      printf(_("Invoking builtin recipe to update target `%s'.\n"), file->name);
    else
      printf(_("Invoking recipe from %s:%lu to update target `%s'.\n"), cmds->fileinfo.filenm,
             cmds->fileinfo.lineno, file->name);
    fflush(stdout);
  }

  start_waiting_job(c);

  // One recipe at a time: the next target is examined only once this one is done.
  if (job_slots == 1 || not_parallel)
    while (file->command_state == cs_running)
      reap_children(1, 0);
}

// --- Reaping ---

// Whether `.DELETE_ON_ERROR' is a target: -1 until the first failure asks.
static int delete_on_error = -1;

// Unlinks C from `children'.
static void unlink_child(child *c) {
  for (child **link = &children; *link != nullptr; link = &(*link)->next)
    if (*link == c) {
      *link = c->next;
      return;
    }
  assert(false && "a reaped job was not on the chain");
}

// Waits (with BLOCK) or looks for a child that has ended, without collecting it: its pid, 0
// when none has ended. On return with a pid the fatal signals are blocked. A fatal signal
// that arrived before found the child still to be collected, so the handler, which reaps
// everything before the program dies, reports it; had we collected it first, the handler
// would never learn how it ended.
static pid_t wait_for_child(int block) {
  siginfo_t info;
  int r;
  do {
    info.si_pid = 0;
    r = waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    // While dying, a job whose process the interrupted code had collected already is
    // still on the chain: nothing is left to wait for.
    if (errno == ECHILD && handling_fatal_signal)
      return 0;
    pfatal_with_name("wait");
  }
  if (info.si_pid != 0)
    block_sigs();
  return info.si_pid;
}

void reap_children(int block, int err) {
  static bool announced_waiting = false;

  // Every round collects one process; the loop ends when none has ended (or, while BLOCK
  // is still set, none is left to wait for).
  while (children != nullptr || shell_function_pid != 0) {
    if (err && block) {
      // The wait may be long; say why, once.
      fflush(stdout);
      if (!announced_waiting)
        error(nullptr, "%s", _("*** Waiting for unfinished jobs...."));
      announced_waiting = true;
    }

    if (dead_children > 0)
      dead_children = dead_children - 1;

    bool any_local = shell_function_pid != 0;
    for (const child *c = children; c != nullptr; c = c->next) {
      any_local |= !c->remote;
      if (ISDB(debug_jobs)) {
        printf(_("Live child %p (%s) PID %s %s\n"), static_cast<const void *>(c), c->file->name,
               pid2str(c->pid), c->remote ? _(" (remote)") : "");
        fflush(stdout);
      }
    }

    const pid_t pid = any_local ? wait_for_child(block) : 0;
    if (pid == 0)
      return;
    // From here until the job is handled, fatal signals wait (see `wait_for_child').
    int status = 0;
    pid_t reaped;
    do
      reaped = waitpid(pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    if (reaped < 0)
      pfatal_with_name("wait");

    const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    const int exit_sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const int coredump = WIFSIGNALED(status) && WCOREDUMP(status) ? 1 : 0;
    if (job_counter > 0)
      --job_counter;

    if (pid == shell_function_pid) {
      // 127 is the shell's word for a command that could not be run.
      shell_function_completed = WIFEXITED(status) && exit_code == 127 ? -1 : 1;
      unblock_sigs();
      return;
    }

    int child_failed = exit_sig != 0 || exit_code != 0;

    child *c = children;
    while (c != nullptr && c->pid != pid)
      c = c->next;
    // Not ours: a process the invoker started before it executed us.
    if (c == nullptr) {
      unblock_sigs();
      continue;
    }

    if (ISDB(debug_jobs)) {
      printf(child_failed ? _("Reaping losing child %p PID %s %s\n")
                          : _("Reaping winning child %p PID %s %s\n"),
             static_cast<void *>(c), pid2str(c->pid), c->remote ? _(" (remote)") : "");
      fflush(stdout);
    }

    if (c->good_stdin)
      good_stdin_used = 0;

    const int dontcare = c->dontcare;
    // Set when starting the next line finished the target already.
    bool noticed = false;

    if (child_failed && !c->noerror && !ignore_errors_flag) {
      if (!dontcare)
        child_error(c->file->name, exit_code, exit_sig, coredump, 0);
      c->file->update_status = 2;
      if (delete_on_error == -1) {
        const file *f = lookup_file(".DELETE_ON_ERROR");
        delete_on_error = f != nullptr && f->is_target;
      }
      // A killed command may have left anything behind.
      if (exit_sig != 0 || delete_on_error)
        delete_child_targets(c);
    } else {
      if (child_failed) {
        child_error(c->file->name, exit_code, exit_sig, coredump, 1);
        child_failed = 0;
      }
      if (job_next_command(c)) {
        if (handling_fatal_signal) {
          // No new command while dying: the target was not completely remade.
          c->file->update_status = 2;
        } else {
          start_job_command(c);
          // The job is on the chain already, so a fatal signal may come now.
          unblock_sigs();
          if (c->file->command_state == cs_running)
            continue;
          noticed = true;
        }
        if (c->file->update_status != 0)
          delete_child_targets(c);
      } else {
        c->file->update_status = 0;
      }
    }

    if (!handling_fatal_signal && !noticed)
      notice_finished_file(c->file);

    if (ISDB(debug_jobs)) {
      printf(_("Removing child %p PID %s%s from chain.\n"), static_cast<void *>(c), pid2str(c->pid),
             c->remote ? _(" (remote)") : "");
      fflush(stdout);
    }

    block_sigs();
    if (job_slots_used > 0)
      --job_slots_used;
    unlink_child(c);
    free_child(c);
    unblock_sigs();

    if (!err && child_failed && !dontcare && !keep_going_flag && !handling_fatal_signal)
      die(2);

    // After one job, later rounds only collect what has finished already.
    block = 0;
  }
}

// --- The `shell' function ---

void fold_newlines(char *buffer, unsigned int *length) {
  char *dst = buffer;
  char *keep = buffer;  // just after the last character that was no newline
  for (const char *src = buffer; *src != '\0'; ++src) {
    if (src[0] == '\r' && src[1] == '\n')
      continue;
    if (*src == '\n') {
      *dst++ = ' ';
    } else {
      *dst++ = *src;
      keep = dst;
    }
  }
  *keep = '\0';
  *length = static_cast<unsigned int>(keep - buffer);
}

char *func_shell(char *o, char **argv, const char *) {
  char **command_argv = construct_command_argv(argv[0], nullptr, nullptr, 0, nullptr);
  if (command_argv == nullptr)
    return o;

  std::string prefix;
  if (reading_file != nullptr && reading_file->filenm != nullptr) {
    char buf[32];
    snprintf(buf, sizeof buf, ":%lu: ", reading_file->lineno);
    prefix = std::string(reading_file->filenm) + buf;
  }

  int pd[2];
  if (pipe(pd) < 0) {
    perror_with_name(prefix.c_str(), "pipe");
    free_argv(command_argv);
    return o;
  }
  // Jobs started while we read must not hold the pipe open.
  if (fcntl(pd[0], F_SETFD, FD_CLOEXEC) < 0 || fcntl(pd[1], F_SETFD, FD_CLOEXEC) < 0)
    perror_with_name(prefix.c_str(), "fcntl");

  block_sigs();
  const pid_t pid = spawn_child(0, pd[1], command_argv, environ, false);
  const int saved_errno = errno;
  unblock_sigs();
  free_argv(command_argv);
  close(pd[1]);  // best effort: only the child's copy must stay open
  if (pid < 0) {
    errno = saved_errno;
    perror_with_name(prefix.c_str(), "fork");
    close(pd[0]);  // best effort: nothing was read
    return o;
  }
  shell_function_pid = pid;
  shell_function_completed = 0;

  std::string output;
  char chunk[512];
  for (;;) {
    const ssize_t n = read(pd[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    output.append(chunk, size_t(n));
  }
  close(pd[0]);  // best effort: everything was read

  while (shell_function_completed == 0)
    reap_children(1, 0);
  shell_function_pid = 0;

  // The command could not be run: what it said is for the user, not for the makefile.
  if (shell_function_completed == -1) {
    fputs(output.c_str(), stderr);
    fflush(stderr);
    return o;
  }

  unsigned int length = static_cast<unsigned int>(output.size());
  fold_newlines(output.data(), &length);
  return variable_buffer_output(o, output.data(), length);
}
