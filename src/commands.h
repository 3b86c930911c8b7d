// commands.h: a recipe as the makefile gave it, and the flags of its lines once it has
// been split.
#pragma once

#include "make.h"

struct child;
struct file;

// One recipe; a record may be shared by several targets (a rule with several targets, a
// pattern rule, `.DEFAULT').
struct commands {
  floc fileinfo;  // where it was defined; a null file name marks a built-in recipe
  // The text as read: lines separated by newlines, without the recipe prefix character
  // that introduced each line in the makefile.
  char *commands;
  unsigned int ncommand_lines;  // entries of `command_lines'; 0 until the recipe is split
  char **command_lines;         // the owned recipe lines; null until split
  unsigned char *lines_flags;   // the line flags below, one byte per line
  int any_recurse;              // the union of the `line_recurse' flags of all lines
};

// --- Line flags, bits of a `lines_flags' byte ---

constexpr int line_recurse = 1;  // "+" or $(MAKE): runs even under -n, -t and -q
constexpr int line_silent = 2;   // "@": not echoed
constexpr int line_noerror = 4;  // "-": a failure is ignored

// Prints CMDS for the data base: the heading with its origin, then every line behind the
// recipe prefix character.
void print_commands(const commands *cmds);

// Splits CMDS into lines and computes their flags, once; nothing for null or split CMDS.
void chop_commands(commands *cmds);
// Starts the recipe of FILE, which must be remade; an empty recipe finishes FILE at once.
void execute_file_commands(file *file);
// Removes FILE if a job left it changed, unless it is precious or phony. ON_BEHALF_OF names
// the target whose job made it, or is null.
void delete_target(file *file, const char *on_behalf_of);
// `delete_target' for the target of CHILD and every other file its recipe makes, once.
void delete_child_targets(child *child);
// The handler of the fatal signals: stops or waits for the jobs, deletes their half-made
// targets and the intermediate files, then ends the process by the same signal.
void fatal_error_signal(int sig);
// 1 once the fatal-signal handler has started; the job code then stays quiet.
extern volatile sig_atomic_t handling_fatal_signal;
// (Re)defines the automatic variables $@ $% $< $? $^ $+ $* $| in FILE's own set, which
// must exist (`initialize_file_variables').
void set_file_variables(file *file);
