// make.h: what every module needs: the message functions, the allocators, the text
// helpers, the debug levels and the program-wide settings that the switches fill in.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <sys/resource.h>

// Every text a user sees goes through the message catalogue of the domain "make";
// with no catalogue installed the English text is its own translation.
#define _(msgid) gettext(msgid)
// Marks a text for the catalogue where it is translated later, at its point of use.
#define N_(msgid) msgid

#define PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

struct variable;
struct file;
struct dep;

// The values of an option given several times (-f, -C, -I, ...), in command-line order.
struct stringlist {
  const char **list;  // terminated by a null entry
  unsigned int idx;   // number of entries
  unsigned int max;   // capacity, the terminator included
};

// A place in a makefile: messages, variables and recipes carry one.
struct floc {
  const char *filenm;  // absent for texts that came from no makefile
  unsigned long lineno;
};

// A blank is a space or a horizontal tab; the text helpers know no other white space.
inline bool is_blank(int c) {
  return c == ' ' || c == '\t';
}

// Debug levels, a bit set in `db_level`.
constexpr int debug_basic = 0x001;      // main phases and the decisions to remake targets
constexpr int debug_verbose = 0x002;    // more detail on those decisions
constexpr int debug_jobs = 0x004;       // starting, reaping and token traffic of jobs
constexpr int debug_implicit = 0x008;   // implicit rule search
constexpr int debug_makefiles = 0x100;  // the remaking of makefiles
constexpr int debug_all = 0xfff;

// --- Program-wide settings (the driver owns them; the switch table writes most) ---

extern const char *program;             // prefix of every message
extern unsigned int makelevel;          // recursion depth, from MAKELEVEL
extern const char *starting_directory;  // working directory after all -C changes
extern char *directory_before_chdir;    // working directory at start; restored at exit
extern int db_level;
extern int print_directory_flag;
extern int inhibit_print_directory_flag;
extern int always_make_set;
extern int always_make_flag;
extern int rebuilding_makefiles;
extern int clock_skew_detected;
extern int posix_pedantic;
extern int second_expansion;
extern int one_shell;
extern int not_parallel;
extern int warn_undefined_variables_flag;
extern struct rlimit stack_limit;  // rlim_cur 0: nothing to restore in children
extern sigset_t fatal_signal_set;

// Settings written by the switch table.
extern int debug_flag;          // -d
extern stringlist *db_flags;    // --debug words
extern int env_overrides;       // -e
extern int print_usage_flag;    // -h
extern int ignore_errors_flag;  // -i
extern unsigned int job_slots;  // -j; 0 is unlimited
extern stringlist *jobserver_fds;
extern int keep_going_flag;            // -k
extern double max_load_average;        // -l; below 0 is no limit
extern int check_symlink_flag;         // -L
extern int just_print_flag;            // -n
extern int print_data_base_flag;       // -p
extern int question_flag;              // -q
extern int no_builtin_rules_flag;      // -r
extern int no_builtin_variables_flag;  // -R
extern int silent_flag;                // -s
extern int touch_flag;                 // -t
extern int print_version_flag;         // -v
extern stringlist *verbosity_flags;
extern stringlist *makefiles;            // -f
extern stringlist *directories;          // -C
extern stringlist *include_directories;  // -I
extern stringlist *old_files;            // -o
extern stringlist *new_files;            // -W
extern stringlist *eval_strings;         // --eval
extern unsigned int default_job_slots;   // the -j value that need not be passed on

// Build-time descriptions and the records the driver keeps for other modules.
extern const char *version_string;
extern const char *make_host;              // the host the program was built for
extern const char *remote_description;     // null: only local execution exists
extern struct file *default_file;          // the record of .DEFAULT
extern struct variable *default_goal_var;  // the .DEFAULT_GOAL variable

// True when any of the levels in LEVEL is on.
inline bool ISDB(int level) {
  return (db_level & level) != 0;
}

// --- The driver ---

// The program's entry: start-up, reading, remaking, goals; ends in `die`.
int make_main(int argc, char **argv, char **envp);
// The only normal end of the program: waits for children, cleans up, exits with STATUS.
[[noreturn]] void die(int status);
// Prints the whole data base (-p).
void print_data_base();
// Removes the temporary copy of a makefile read from standard input, if there is one.
void remove_stdin_copy();

// --- The command line and MAKEFLAGS (main) ---

// One assignment made on the command line or through MAKEFLAGS; the chain lists them
// last-first and names each variable once.
struct command_variable {
  command_variable *next;
  struct variable *variable;  // `struct`: the field has the type's name
};
extern command_variable *command_variables;
// The goals named on the command line, in order, and the last of them.
extern struct dep *goals;
extern struct dep *lastgoal;

// Decodes ARGV[1..ARGC-1]: options, assignments and (ENV 0) goals; ENV 1 for MAKEFLAGS words.
void decode_switches(int argc, char **argv, int env);
// Decodes the expanded value of the variable ENVAR (LEN characters) as MAKEFLAGS words.
void decode_env_switches(const char *envar, unsigned int len);
// Defines "-*-command-variables-*-" and MAKEOVERRIDES from `command_variables`.
void define_command_variables_text();
// Rebuilds MFLAGS and MAKEFLAGS; ALL 0: flags only; MAKEFILE 1: without -n, -q, -t.
// Returns the value of MAKEFLAGS.
const char *define_makeflags(int all, int makefile);
// Copies IN to OUT with `$' doubled and a backslash before blanks and backslashes; returns
// the position after the copy, unterminated. OUT needs room for twice IN.
char *quote_for_env(char *out, const char *in);
// The usage text: on standard error when BAD, else on standard output.
void print_usage(int bad);
// The version banner, once per process.
void print_version();

// --- Messages (misc); FMT has already been through the catalogue ---

// On standard output, with "prog: " when PREFIX is non-zero; a null FMT only flushes.
void message(int prefix, const char *fmt, ...) PRINTF_LIKE(2, 3);
// On standard error, with "file:line: " when FLOCP names a file, else "prog: ".
void error(const floc *flocp, const char *fmt, ...) PRINTF_LIKE(2, 3);
// As `error` with "*** " and ".  Stop."; then die(2).
[[noreturn]] void fatal(const floc *flocp, const char *fmt, ...) PRINTF_LIKE(2, 3);
// "STR NAME: system error text" on standard error.
void perror_with_name(const char *str, const char *name);
// "NAME: system error text" as a fatal error.
[[noreturn]] void pfatal_with_name(const char *name);
// Prints the "Entering directory" (ENTERING 1) or "Leaving directory" line once each.
void log_working_directory(int entering);

// --- Debug levels (misc) ---

// Turns -d and the --debug words into `db_level`; a bad letter is fatal.
void decode_debug_flags();
// A debug line at LEVEL: DEPTH blanks, then FMT (a catalogue key, translated here) on
// standard output, flushed at once so that it interleaves with the output of recipes.
void db_line(int level, unsigned int depth, const char *fmt, ...) PRINTF_LIKE(3, 4);
// SIGUSR1: toggles the basic debug level.
void debug_signal_handler(int sig);

// --- Memory (misc): none of these returns on failure ---

void *xmalloc(size_t size);
void *xcalloc(size_t size);
void *xrealloc(void *ptr, size_t size);
char *xstrdup(const char *str);
char *xstrndup(const char *str, size_t length);
// Stops the program with "virtual memory exhausted".
[[noreturn]] void out_of_memory();

// --- Text helpers (misc) ---

// Joins COUNT texts (null counts as empty) in one reused buffer, valid until the next call.
const char *concat(unsigned int count, ...);
// The first position at or after S that is not blank.
char *next_token(const char *s);
// The first position at or after S that is blank or the terminator.
char *end_of_token(const char *s);
// The next word from *PTR, advancing *PTR past it; null at the end of the text.
char *find_next_token(const char **ptr, unsigned int *lengthptr);
// The first C in [S, LIMIT); null when there is none.
char *lindex(const char *s, const char *limit, int c);
// Writes N blanks to standard output.
void print_spaces(unsigned int n);
// Sort order of two text references: first characters as signed bytes, then strcmp.
int alpha_compare(const void *a, const void *b);

// Hooks for switching between user and program identities; they do nothing here.
void user_access();
void make_access();
void child_access();

// At-exit handler: a write error on standard output ends the process with status 1.
void close_stdout();
