// function.h: the built-in functions of the makefile language. The table and its
// dispatcher, the text, control and file-name functions, and the word-pattern primitives
// (`%' patterns, substitution) that the reader, the engine and the rule search share.
#pragma once

#include "hash.h"

// A handler: writes its result at O and returns the position after it. ARGV is terminated
// by a null entry; FUNCNAME tells a handler that serves two names which one was called.
using function_handler = char *(*)(char *o, char **argv, const char *funcname);

// One built-in function.
struct function_table_entry {
  const char *name;
  unsigned char len;           // characters of `name`
  unsigned char minimum_args;  // fewer is an error
  unsigned char maximum_args;  // the last argument keeps its commas; 0 is no limit
  char expand_args;            // 0: the handler receives its arguments unexpanded
  function_handler func_ptr;   // null while the function is not available yet
};

// The built-in functions, keyed by (name, len).
extern hash_table function_table;

// Process id of the child of the running `shell' call; 0 when none. The child collector
// recognises that child by it.
extern int shell_function_pid;
// 0 while that child runs; the collector sets -1 when it exited with 127, else 1.
extern int shell_function_completed;

// Builds `function_table`; called once at start-up.
void hash_init_function_table();
// The function whose name starts S and is followed by the end of the text or a blank; null
// when S starts no function call.
const function_table_entry *lookup_function(const char *s);
// *STRINGP is at the opener of a reference. If it is a function call: expands it at *OP,
// advances *OP past the result, leaves *STRINGP on the call's closer and returns 1. Returns
// 0 and changes nothing when the reference is no function call.
int handle_function(char **op, const char **stringp);
// Runs ENTRY_P on the ARGC arguments of ARGV (null-terminated) after checking their count;
// returns the new output position. Too few arguments, or a function not available, is fatal.
char *expand_builtin_function(char *o, int argc, char **argv, const function_table_entry *entry_p);

// Writes TEXT with each occurrence of SUBST (SLEN characters) replaced by REPLACE (RLEN).
// With BY_WORD only whole words are replaced. An empty SUBST without BY_WORD appends
// REPLACE once at the end. Returns the position after the output.
char *subst_expand(char *o, const char *text, const char *subst, const char *replace,
                   unsigned int slen, unsigned int rlen, int by_word);
// Writes the words of TEXT rewritten by the `%' PATTERN into REPLACE. PATTERN_PERCENT and
// REPLACE_PERCENT point just after the `%' of each, or are null when it has none.
char *patsubst_expand_pat(char *o, const char *text, const char *pattern, const char *replace,
                          const char *pattern_percent, const char *replace_percent);
// The same after finding the `%' of PATTERN and REPLACE, whose quoting backslashes are
// removed in place.
char *patsubst_expand(char *o, const char *text, char *pattern, char *replace);
// 1 when STR matches PATTERN. PERCENT is at the `%' of PATTERN, or null to have it searched
// in a copy (honouring `\%'); without a `%' the pattern must equal STR.
int pattern_matches(const char *pattern, const char *percent, const char *str);
// *BEGPP and *ENDPP are the first and last character (inclusive) of a text: moves them
// inwards past whitespace, never across each other. Returns the new *BEGPP.
char *strip_whitespace(const char **begpp, const char **endpp);
// Fills APATH (1024 bytes) with NAME made absolute against `starting_directory`, with
// "." and ".." resolved on the text alone. Returns APATH; null for an empty name, without
// a starting directory, or when the result would not fit.
char *abspath(const char *name, char *apath);
