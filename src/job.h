// job.h: running recipes. Jobs and their child processes, the job slots that limit how many
// run at once, the argument vectors built from recipe lines, and the code that runs in a new
// process until it executes its program.
#pragma once

#include <csignal>
#include <sys/types.h>

struct file;

// One job: a target whose recipe is being run, line by line.
struct child {
  child *next;                // the next job in `children` or `waiting_jobs`
  struct file *file;          // the target being remade
  char **environment;         // for the recipe's processes; made on the first start, owned
  char **command_lines;       // the expanded recipe lines, one per line of the recipe, owned
  unsigned int command_line;  // index of the next recipe line to take
  // Where the rest of the current line begins: one recipe line may expand to several
  // command lines separated by newlines. Null when the line is used up.
  char *command_ptr;
  pid_t pid;                    // the running process
  char *sh_batch_file;          // a temporary script to remove at the end; never set here
  unsigned int remote : 1;      // runs on another host; always 0 here
  unsigned int noerror : 1;     // a failure of the current line is ignored
  unsigned int good_stdin : 1;  // holds the program's real standard input
  unsigned int deleted : 1;     // its targets were deleted already
  unsigned int dontcare : 1;    // the target's `dontcare`, taken when the job was made
};

// Jobs whose process is running, newest first.
extern child *children;
// Jobs held back until the load drops.
extern child *waiting_jobs;
// Number of jobs in `children`.
extern unsigned int job_slots_used;
// Children that died and have not been reaped yet, as the SIGCHLD handler counted them.
extern volatile sig_atomic_t dead_children;
// Processes started and not yet reaped, for the load estimate.
extern unsigned long job_counter;
// 1 while some running job holds the real standard input.
extern int good_stdin_used;
// Job tokens this process holds, its own implicit one included.
extern unsigned int jobserver_tokens;
// Recipe lines echoed or started (and files touched); the goal loop compares it before and
// after an update to learn whether anything was done.
extern unsigned int commands_started;
// The token pipe of the job server: read and write ends, -1 while there is none.
extern int job_fds[2];
// A duplicate of `job_fds[0]` for blocking reads; -1 while closed.
extern int job_rfd;
// In the invocation that created the token pipe, the -j value it filled it for; else 0.
extern unsigned int master_job_slots;
// The shell assumed when SHELL says nothing: "/bin/sh".
extern const char *default_shell;

// --- Jobs ---

// Expands the recipe of FILE, waits for a job slot and starts its first line.
void new_job(file *file);
// Starts C unless the load is too high; 0 when C went onto `waiting_jobs`, else 1.
int start_waiting_job(child *c);
// Starts the held-back jobs until one has to wait again.
void start_waiting_jobs();
// Runs the next command line of C, skipping those with nothing to run. Returns with the
// fatal signals blocked when a process was started (the caller links C, then unblocks).
void start_job_command(child *c);
// Moves C to its next non-empty command line; 0 when the recipe is used up.
int job_next_command(child *c);
// Collects finished processes: with BLOCK waits for at least one; with ERR announces once
// that the program waits for unfinished jobs after an error.
void reap_children(int block, int err);
// Reports the failed line of TARGET_NAME: its exit code or its signal, IGNORED or not.
void child_error(const char *target_name, int exit_code, int exit_sig, int coredump, int ignored);
// Releases the finished job C and the job token it held.
void free_child(child *c);
// Blocks the fatal signals while the chain of children changes.
void block_sigs();
// Empties the whole signal mask.
void unblock_sigs();
// SIGCHLD: counts the dead child and closes `job_rfd`, so a blocked token read ends.
void child_handler(int sig);
// The process id as decimal text, in a buffer reused by the next call.
const char *pid2str(pid_t pid);

// --- The job server and the load limit ---

// Joins the job server named by --jobserver-fds, or creates one for -jN with N above 1;
// afterwards `job_slots` is 0 whenever the pipe decides. Stops on a malformed value.
void setup_jobserver();
// At exit (STATUS) or before a restart (0): gives back the tokens still held after a
// failure and, in the creator of the pipe, checks that every token came home and closes it.
void clean_jobserver(int status);
// 1 when the estimated load is at or above the -l limit, so that a new job must wait.
int load_too_high();

// --- The new process (runs after the process is created; never returns) ---

// Puts STDIN_FD and STDOUT_FD on descriptors 0 and 1, then `exec_command`.
[[noreturn]] void child_execute_job(int stdin_fd, int stdout_fd, char **argv, char **envp);
// Executes ARGV[0], searched in the PATH of ENVP, with ENVP as its environment; a file
// that is no executable runs as a script of the SHELL of ENVP. On failure reports why and
// ends the process with status 127, without the exit handlers.
[[noreturn]] void exec_command(char **argv, char **envp);

// --- Command lines ---

// The argument vector of the command line at LINE for a recipe of FILE (null: the current
// scope), run directly when it has no shell syntax and SHELL is the default shell, else as
// $(SHELL) $(.SHELLFLAGS) LINE. With RESTP, the command line ends at the first unescaped
// newline, whose position is stored there (null when it ended at the terminator). The
// caller frees the first entry, then the vector. Null when the line holds nothing to run.
char **construct_command_argv(char *line, char **restp, file *file, int cmd_flags,
                              char **batch_filename);
// As `construct_command_argv` with the values of SHELL, .SHELLFLAGS and IFS given (each
// may be null).
char **construct_command_argv_internal(char *line, char **restp, const char *shell,
                                       const char *shellflags, const char *ifs, int cmd_flags,
                                       char **batch_filename);
// 1 when the last component of PATH names a Bourne-compatible shell.
int is_bourne_compatible_shell(const char *path);

// --- The `shell' function ---

// Runs ARGV[0] as a command line with the program's own environment and writes its output,
// newlines folded to blanks, at O; returns the position after it. The handler of `shell'.
char *func_shell(char *o, char **argv, const char *funcname);
// Rewrites the LENGTH bytes of BUFFER in place: drops a CR before a newline, turns newlines
// into blanks and cuts the trailing ones; stores the new length.
void fold_newlines(char *buffer, unsigned int *length);
