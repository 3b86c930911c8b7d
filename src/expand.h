// expand.h: the expansion engine. References are replaced by values in one shared, growing
// output buffer; the `allocated_` variants and `expand_argument` return texts the caller
// frees. A position into the shared buffer is good only until the next append may move it.
#pragma once

#include <cstddef>

#include "make.h"

struct file;
struct variable;

// The shared output buffer; null until first used. It moves when it grows.
extern char *variable_buffer;
// Its allocated size.
extern unsigned int variable_buffer_length;
// The location fatal expansion errors are reported at; points at `reading_file` unless a
// variable with a location is being expanded.
extern const floc **expanding_var;
// The makefile line being read or the recipe being expanded; null when there is none.
extern const floc *reading_file;
// Recursive values being expanded right now. While it is non-zero a replaced value or a
// removed variable may still be read by an expansion, so its memory is kept until then.
extern unsigned int value_expansion_depth;

// Copies LENGTH bytes of STRING to PTR in the buffer, growing it; returns the position after
// them (no terminator is written).
char *variable_buffer_output(char *ptr, const char *string, size_t length);
// The start of the buffer, created when absent.
char *initialize_variable_output();
// Expands LENGTH characters of STRING (-1: up to its terminator) at LINE in the buffer (null:
// its start); returns the start of the terminated result.
char *variable_expand_string(char *line, const char *string, long length);
// Expands LINE at the start of the buffer, overwriting what it held.
char *variable_expand(const char *line);
// Expands LINE in FILE's chain with FILE's recipe location (null FILE: as `variable_expand`).
char *variable_expand_for_file(const char *line, file *file);
// As `variable_expand_for_file`, in a fresh buffer handed to the caller; the shared one is
// left intact.
char *allocated_variable_expand_for_file(const char *line, file *file);
// The expansion of LINE in the current chain, as a new string.
inline char *allocated_variable_expand(const char *line) {
  return allocated_variable_expand_for_file(line, nullptr);
}
// The expansion of the text from STR to END (null or a terminator: to STR's end), new string.
char *expand_argument(const char *str, const char *end);
// Writes the value of the variable NAME (LENGTH characters) at O; returns the position after.
char *reference_variable(char *o, const char *name, unsigned int length);
// V's value expanded in FILE's chain (null: the current one), joined to the outer scopes when
// V is append-marked; a new string. Stops the program when V references itself.
char *recursively_expand_for_file(variable *v, file *file);
// `recursively_expand_for_file` in the current chain.
inline char *recursively_expand(variable *v) {
  return recursively_expand_for_file(v, nullptr);
}
// The value of the append-marked V joined to the values of the outer scopes; a new string.
char *allocated_variable_append(const variable *v);
// Sets the shared buffer aside in *BUFP and *LENP and starts a fresh one.
void install_variable_buffer(char **bufp, unsigned int *lenp);
// Frees the buffer in use and reinstates BUF of LEN bytes saved by `install_variable_buffer`.
void restore_variable_buffer(char *buf, unsigned int len);
