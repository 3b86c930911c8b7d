// filedef.h: the file table, the nodes of the dependency graph, and the time stamps
// that decide which of them are out of date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>

#include "dep.h"
#include "hash.h"

struct commands;
struct variable_set_list;

// --- Time stamps ---

// Seconds shifted left by 30, plus 3, plus nanoseconds: ordinary times compare with one
// unsigned comparison, and the values below 3 and above the largest real time are free for
// the special values.
using file_timestamp = std::uint64_t;

constexpr file_timestamp MTIME_UNKNOWN = 0;       // not looked up yet
constexpr file_timestamp MTIME_NONEXISTENT = 1;   // no such file: older than any real time
constexpr file_timestamp MTIME_OLD = 2;           // exists, but older than any real time
constexpr file_timestamp MTIME_ORDINARY_MIN = 3;  // 0 s, 0 ns
constexpr file_timestamp MTIME_ORDINARY_MAX = 0xFFFFFFFFFB9ACA02;  // 2^34-1 s, 999999999 ns
constexpr file_timestamp MTIME_NEW = 0xFFFFFFFFFFFFFFFF;           // newer than any real time

// Bits of an ordinary time that hold the nanoseconds.
constexpr int FILE_TIMESTAMP_LO_BITS = 30;
// The largest second count an ordinary time can hold.
constexpr std::uint64_t FILE_TIMESTAMP_S_MAX = (std::uint64_t{1} << 34) - 1;
// Room `file_timestamp_sprintf' needs, the terminator included.
constexpr std::size_t FILE_TIMESTAMP_PRINT_SIZE = 43;

// The seconds of the ordinary time TS.
inline std::uint64_t file_timestamp_s(file_timestamp ts) {
  return (ts - MTIME_ORDINARY_MIN) >> FILE_TIMESTAMP_LO_BITS;
}
// The nanoseconds of the ordinary time TS.
inline int file_timestamp_ns(file_timestamp ts) {
  return static_cast<int>((ts - MTIME_ORDINARY_MIN) & ((1u << FILE_TIMESTAMP_LO_BITS) - 1));
}

// The time stamp of S seconds and NS nanoseconds. Out of range, the nearest ordinary time
// is substituted and reported, naming FNAME (null: the current time).
file_timestamp file_timestamp_cons(const char *fname, std::time_t s, int ns);
// The time stamp of the time T, reported as for `file_timestamp_cons'.
inline file_timestamp file_timestamp_of_timespec(const char *fname, const timespec &t) {
  return file_timestamp_cons(fname, t.tv_sec, static_cast<int>(t.tv_nsec));
}
// The modification time in ST of the file FNAME.
inline file_timestamp file_timestamp_of_stat(const char *fname, const struct stat &st) {
  return file_timestamp_of_timespec(fname, st.st_mtim);
}
// The current time; *RESOLUTION gets the clock's resolution in nanoseconds.
file_timestamp file_timestamp_now(int *resolution);
// Writes the local time of the ordinary TS into BUF (FILE_TIMESTAMP_PRINT_SIZE bytes),
// the fraction of a second without trailing zeros.
void file_timestamp_sprintf(char *buf, file_timestamp ts);

// --- The graph ---

// The state of a file's recipe.
enum cmd_state {
  cs_not_started,   // the zero value
  cs_deps_running,  // its prerequisites are being made
  cs_running,       // its own recipe is running
  cs_finished,
};

// One node of the graph: a file that some makefile or the command line mentions. Created
// zeroed except `update_status' (-1), and never freed.
struct file {
  const char *name;           // as recipes and messages call it; a search path may change it
  const char *hname;          // its key in `files'
  dep *deps;                  // normal and order-only prerequisites in the order given
  struct commands *cmds;      // may be shared with other records
  int command_flags;          // line flags added to every line of the recipe
  const char *stem;           // of the implicit or static pattern rule that supplied the recipe
  dep *also_make;             // the other targets the same recipe makes
  file_timestamp last_mtime;  // as far as known; MTIME_UNKNOWN until looked up
  file_timestamp mtime_before_update;  // before this program did anything to the file
  file *prev;     // the next entry of a double-colon chain, the one defined after this
  file *last;     // in the table's record: the last entry of its double-colon chain
  file *renamed;  // set once merged into another record: the one that stands for it now
  variable_set_list *variables;      // target-specific variables
  variable_set_list *pat_variables;  // pattern-specific variables found for this name
  file *parent;                      // the target this file was last examined for
  file *double_colon;                // a double-colon entry: the first of its chain; else null
  // -1: no attempt yet; 0: updated or nothing to do; 1: out of date under -q; 2: failed.
  short update_status;
  cmd_state command_state;
  unsigned int precious : 1;             // not deleted on interrupt or as intermediate
  unsigned int low_resolution_time : 1;  // the time stamp has whole seconds only
  unsigned int tried_implicit : 1;       // the implicit rule search was done
  unsigned int updating : 1;             // prerequisites being examined: meeting it is a cycle
  unsigned int updated : 1;              // dealt with in this run
  unsigned int is_target : 1;
  unsigned int cmd_target : 1;  // a goal named on the command line
  unsigned int phony : 1;
  unsigned int intermediate : 1;  // made on the way to something else, removed at the end
  unsigned int secondary : 1;     // intermediate, but never removed
  unsigned int dontcare : 1;      // a failure to make it is not reported
  unsigned int ignore_vpath : 1;  // the search-path name was dropped: the file is remade
  unsigned int pat_searched : 1;  // `pat_variables' were looked up
  unsigned int considered : 1;    // equals the goal loop's toggle when visited in this pass
  unsigned int no_diag : 1;       // failed while `dontcare' and not reported yet
};

// Every file record, keyed by `hname'.
extern hash_table files;
// Non-zero once the graph has been completed after reading; no rule may be added then.
extern int snapped_deps;

// Creates `files'; called once at start-up.
void init_hash_files();
// The record of NAME (non-empty), with leading "./" and the slashes after it dropped;
// null if there is none.
file *lookup_file(const char *name);
// The record of the interned, non-empty NAME, created when missing. For a name with
// double-colon entries, a new entry at the end of its chain.
file *enter_file(const char *name);
// Moves FROM to the key TO_HNAME, merging it into an existing record of that name.
void rehash_file(file *from, const char *to_hname);
// `rehash_file', then FROM and the entries after it in its chain take the new name.
void rename_file(file *from, const char *to_hname);
// Parses the prerequisite TEXT (written in place): the names after a `|' are order-only.
dep *split_prereqs(char *text);
// Puts STEM (or nothing) for the `%' of static pattern prerequisites and enters them as
// files; returns the chain, less the names that came out empty.
dep *enter_prereqs(dep *deps, const char *stem);
// Sets the command state of F and of every file its recipe also makes.
void set_command_state(file *f, cmd_state state);
// Reports every name of the table that is not interned; a sound program prints nothing.
void verify_file_data_base();
// Prints the prerequisites DEPS as a rule line shows them, order-only ones after " | ",
// and ends the line.
void print_prereqs(const dep *deps);

// --- Completing the graph and cleaning up after the run ---

// Once, after every makefile is read: expands the prerequisites written for secondary
// expansion and turns the special targets into flags and settings; sets `snapped_deps'.
void snap_deps();
// Deletes the intermediate files that something tried to make. SIG 0 at a normal end,
// echoing an "rm" line; SIG 1 from the fatal-signal handler, reporting each deletion.
void remove_intermediates(int sig);
// The file-records section of the data-base printout, on standard output.
void print_file_data_base();

// The record that stands for F now that merges may have replaced it.
inline file *follow_renamed(file *f) {
  while (f->renamed != nullptr)
    f = f->renamed;
  return f;
}
// The name of the prerequisite D, whether or not it has been entered.
inline const char *prereq_name(const dep *d) {
  return d->name != nullptr ? d->name : d->file->name;
}
