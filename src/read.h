// read.h: reading makefiles. Logical lines, statements and directives, conditionals and
// `define`, rule lines, the recording of rules into the graph, includes, the makefile
// search and the name-list parser every module uses to split file names.
#pragma once

#include <cstdio>

#include "make.h"

struct dep;
struct nameseq;

// --- Reading flags, kept with each makefile read (the `changed` field of its record) ---

constexpr int READ_NO_DEFAULT_GOAL = 1;  // its rules may not choose the default goal
constexpr int READ_SEARCH_PATH = 2;      // a relative name not found is searched in -I dirs
constexpr int READ_DONT_CARE = 4;        // a makefile that cannot be read is no error
constexpr int READ_NO_TILDE = 8;         // the name was tilde-expanded already

// The recipe prefix character: a tab unless `.RECIPEPREFIX` says otherwise. Read anew for
// every line, so an assignment to `.RECIPEPREFIX` applies from the next line on.
extern char cmd_prefix;

// --- Makefile reading ---

// Reads the makefiles of MAKEFILES, then the -f names MAKEFILES (terminated list, or
// null) or the first default makefile. Each -f name is replaced by the name it was read
// under. Returns the chain of makefiles read or tried, the most recent first.
dep *read_all_makefiles(const char **makefiles);
// Reads one makefile with the READ_* FLAGS. 1 when read; 0 when it could not be opened,
// with errno telling why (it stays on the list of makefiles so it may yet be remade).
int eval_makefile(const char *filename, int flags);
// Evaluates BUFFER as makefile statements, cutting it up in place: pass a private copy.
// Messages carry the location of the makefile line being read when the call came.
void eval_buffer(char *buffer);
// Builds the include search path from the -I names ARG_DIRS (terminated list, or null)
// followed by the built-in directories; only existing directories are kept.
void construct_include_path(const char **arg_dirs);

// --- Name lists ---

// Splits the text at *STRINGP into a chain of zeroed T records (`nameseq` or `dep`), one
// per name, stopping at the end or at STOPCHAR (0: none); *STRINGP is left at the stop.
// Backslashes quote blanks and STOPCHAR; PREFIX (or null) goes in front of every name;
// FLAGS are the PARSE_* flags of dep.h. Records come from xcalloc, names from the string
// cache (owned copies with PARSE_NO_CACHE).
template <typename T>
T *parse_file_seq(char **stringp, int stopchar, const char *prefix, int flags);
// NAME with its leading `~` or `~user` replaced by the home directory, newly allocated;
// null when that home directory cannot be found.
char *tilde_expand(const char *name);

// --- Text primitives (all work in place and allocate nothing) ---

// The first of STOP1, STOP2 (0: none) and, with BLANK, a blank, that no backslash quotes;
// with IGNOREVARS, stop characters inside $(...) and ${...} are not seen. Quoting
// backslashes are removed in place (a run of N becomes N/2). Null when there is none.
char *find_char_unquote(char *string, int stop1, int stop2, int blank, int ignorevars);
// The first unquoted `%' of PATTERN, unquoting in place; null when there is none.
char *find_percent(char *pattern);
// The same for a string-cache entry *STRING, which must not be written: when quoting
// backslashes had to go, *STRING becomes the cached unquoted text.
const char *find_percent_cached(const char **string);
// Cuts LINE at its first unquoted `#'.
void remove_comments(char *line);
// Joins the backslash-newline continuations of LINE into single spaces, halving the
// backslashes in front of every newline.
void collapse_continuations(char *line);

// --- The logical line reader ---

// The input of one makefile (file mode, FP set) or of one string (FP null).
struct ebuffer {
  char *buffer;       // the logical line last read, terminated
  char *bufnext;      // string mode: where the next line starts
  char *bufstart;     // the start of the whole buffer
  unsigned int size;  // file mode: the capacity; string mode: the length of the text
  FILE *fp;
  struct floc floc;  // the name and line used in messages; the caller advances the line
};

// Reads the next logical line into EBUF->buffer, backslash-newlines kept inside it.
// The number of physical lines it took (0 in string mode, where lines are not counted);
// -1 at the end of the input.
long readline(ebuffer *ebuf);

// --- Statements ---

// The modifiers met in front of an assignment.
struct vmodifiers {
  unsigned int assign_v : 1;  // an assignment, `define` or `undefine` follows
  unsigned int define_v : 1;
  unsigned int undefine_v : 1;
  unsigned int export_v : 1;
  unsigned int override_v : 1;
  unsigned int private_v : 1;
};

// Recognises `export`, `override`, `private`, `define` and `undefine` in front of an
// assignment at LINE, filling VMOD; returns where the assignment (or the name after
// `define`/`undefine`) starts.
char *parse_var_assignment(char *line, vmodifiers *vmod);

// The kind of a word of makefile syntax.
enum make_word_type {
  w_bogus,      // undecided
  w_eol,        // the end of the text
  w_static,     // a word without references
  w_variable,   // a word holding a reference
  w_colon,      // `:'
  w_dcolon,     // `::'
  w_semicolon,  // `;'
  w_varassign,  // `=', `:=', `+=' or `?='
};

// The next word of BUFFER after blanks: its start through STARTP and its length through
// LENGTH (either may be null). DELIM: extra one-character words, or null.
make_word_type get_next_mword(char *buffer, const char *delim, char **startp, unsigned int *length);
