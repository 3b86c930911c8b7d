// variable.h: variables and the sets that hold them. The global set, the sets of single
// targets, the short-lived scopes of `call` and `foreach`, assignment with its four
// operators, target- and pattern-specific definitions, and the data-base printout.
#pragma once

#include "hash.h"
#include "make.h"

struct file;

// Where a definition came from. The order is the precedence: a definition replaces an
// existing one in the same set only when its origin is greater or equal.
enum variable_origin {
  o_default,       // built in
  o_env,           // imported from the environment
  o_file,          // defined in a makefile
  o_env_override,  // from the environment while -e is in force
  o_command,       // on the command line or through MAKEFLAGS
  o_override,      // with the `override' directive
  o_automatic,     // an automatic variable of a recipe
  o_invalid        // never stored in a variable
};

// The assignment operator of a definition.
enum variable_flavor {
  f_bogus,       // no valid operator
  f_simple,      // :=
  f_recursive,   // =
  f_append,      // +=
  f_conditional  // ?=
};

// Whether a variable goes into the environment of recipes.
enum variable_export {
  v_export,    // exported explicitly
  v_noexport,  // explicitly not exported
  v_ifset,     // exported unless its origin is o_default
  v_default    // decided by the origin and by `export_all_variables`
};

// One definition of a name.
struct variable {
  char *name;     // owned, terminated
  int length;     // characters of `name`
  char *value;    // owned; unexpanded for the recursive flavour, expanded for the simple one
  floc fileinfo;  // where it was defined; a null file name when nowhere
  unsigned int recursive : 1;    // the value is expanded at every reference
  unsigned int append : 1;       // joined at reference time to the value of the outer scopes
  unsigned int conditional : 1;  // last defined with ?=
  unsigned int per_target : 1;   // a target- or pattern-specific definition
  unsigned int special : 1;     // lookup or assignment has side effects (.VARIABLES, .RECIPEPREFIX)
  unsigned int exportable : 1;  // the name is a valid shell variable name
  unsigned int expanding : 1;   // its value is being expanded now: the recursion check
  unsigned int private_var : 1;  // invisible to lookups made on behalf of prerequisites
  unsigned int exp_count : 15;   // nested expansions still allowed while `expanding` (`call`)
  variable_flavor flavor : 3;    // the operator, kept for pattern-specific definitions
  variable_origin origin : 3;
  variable_export export_ : 2;  // `export' is a keyword of the language
};

// A set of variables keyed by (name, length).
struct variable_set {
  hash_table table;
};

// One link of a scope chain, from the most specific set to the global one.
struct variable_set_list {
  variable_set_list *next;  // the more general link; null after the last
  variable_set *set;
  int next_is_parent;  // `next` leads to a parent target's sets or the global ones: hides privates
};

// One pattern-specific definition, such as `%.o: CFLAGS += -g'.
struct pattern_var {
  pattern_var *next;
  const char *suffix;        // into `target`, just after the `%'
  const char *target;        // the pattern; the caller's string, not copied
  unsigned int len;          // characters of `target`, the `%' included
  struct variable variable;  // `struct`: the field has the type's name
};

// The global variables.
extern variable_set global_variable_set;
// The link that ends every target's chain; its set is the global set or an open global scope.
extern variable_set_list global_setlist;
// The chain lookups start from.
extern variable_set_list *current_variable_set_list;
// A bare `export' (or .EXPORT_ALL_VARIABLES) is in force.
extern int export_all_variables;
// The environment's SHELL as found at start-up: name "SHELL"; a null value when there was none.
extern variable shell_var;

// --- Sets and scopes ---

// Creates the table of the global set; called once at start-up.
void init_hash_global_variable_set();
// Defines or redefines NAME (LENGTH characters) in SET (null: the global set); a lower origin
// than the stored one leaves it unchanged. Returns the variable stored under the name.
variable *define_variable_in_set(const char *name, unsigned int length, const char *value,
                                 variable_origin origin, int recursive, variable_set *set,
                                 const floc *flocp);
// Defines NAME in the innermost set of the current chain, without location.
inline variable *define_variable(const char *name, unsigned int length, const char *value,
                                 variable_origin origin, int recursive) {
  return define_variable_in_set(name, length, value, origin, recursive,
                                current_variable_set_list->set, nullptr);
}
// Defines NAME in the global set, even while a scope is open.
inline variable *define_variable_global(const char *name, unsigned int length, const char *value,
                                        variable_origin origin, int recursive, const floc *flocp) {
  return define_variable_in_set(name, length, value, origin, recursive, nullptr, flocp);
}
// Defines NAME in FILE's own set, which must exist (`initialize_file_variables`).
variable *define_variable_for_file(const char *name, unsigned int length, const char *value,
                                   variable_origin origin, int recursive, file *file);
// Removes NAME from SET (null: the global set) when ORIGIN is at least the stored one's.
void undefine_variable_in_set(const char *name, unsigned int length, variable_origin origin,
                              variable_set *set);
// The variable NAME as seen from the current chain; null when no link has it.
variable *lookup_variable(const char *name, unsigned int length);
// The variable NAME of SET alone; null when absent.
variable *lookup_variable_in_set(const char *name, unsigned int length, const variable_set *set);
// 1 when V is the very variable SET stores under its name: what a definition returned may
// live in an outer set (a `?=' that found the name defined further out).
int variable_in_set(const variable *v, const variable_set *set);
// A new link with an empty set whose `next` is the current chain; not made current.
variable_set_list *create_new_variable_set();
// Frees LIST's link, its set and every variable in it.
void free_variable_set(variable_set_list *list);
// Opens a scope for `call' or `foreach'; returns the new current chain.
variable_set_list *push_new_variable_scope();
// Closes the innermost scope and frees its variables.
void pop_variable_scope();
// Frees the values and variables replaced or removed while values were being expanded
// (`value_expansion_depth`); the engine calls it when the outermost expansion ends.
void free_retired_variables();

// --- Assignment ---

// The position after the assignment operator of the line P, storing its flavour through
// FLAVOR; null when P is not an assignment.
char *parse_variable_definition(const char *p, variable_flavor *flavor);
// Splits LINE into the expanded name (owned), the value (into LINE) and the flavour of V,
// whose `fileinfo` the caller has set for messages. Returns V; null when not an assignment.
variable *assign_variable_definition(variable *v, char *line);
// Defines the assignment LINE with ORIGIN; TARGET_VAR non-zero stores it in the innermost
// set of the current chain (a target's). Returns the variable; null when not an assignment.
variable *try_variable_definition(const floc *flocp, char *line, variable_origin origin,
                                  int target_var);
// Applies one definition whose parts are known; returns the variable stored under VARNAME,
// which for a `?=' on a name already defined may live in an outer set.
variable *do_variable_definition(const floc *flocp, const char *varname, const char *value,
                                 variable_origin origin, variable_flavor flavor, int target_var);
// Reacts to the assignment of a `special' variable (.RECIPEPREFIX sets `cmd_prefix`); returns VAR.
variable *set_special_var(variable *var);

// --- Target- and pattern-specific variables ---

// A new pattern-specific record for the pattern TARGET whose `%' is at SUFFIX, in applying
// order; the caller fills its `variable`.
pattern_var *create_pattern_var(const char *target, const char *suffix);
// The next record after START (null: the first) whose pattern matches the name TARGET.
pattern_var *lookup_pattern_var(pattern_var *start, const char *target);
// Gives FILE its own set and links its chain; with READING 0 also applies the matching
// pattern-specific definitions, once per file.
void initialize_file_variables(file *file, int reading);
// Merges the chain SETLIST1 of a target into the chain *SETLIST0; the names *SETLIST0 has win.
void merge_variable_set_lists(variable_set_list **setlist0, variable_set_list *setlist1);

// --- Start-up ---

// Defines .VARIABLES and .RECIPEPREFIX (both special), .SHELLFLAGS and .FEATURES.
void define_special_variables();
// Defines every ENVP entry as a recursive, exported environment variable (SHELL and
// MAKE_RESTARTS not exported), copying SHELL into `shell_var`. Returns MAKE_RESTARTS's value.
unsigned int import_environment(char **envp);
// Defines MAKELEVEL, MAKE_VERSION, SHELL, MAKEFILES and the D and F forms of the automatic
// variables; once, at start-up.
void define_automatic_variables();
// The environment for a recipe of FILE (null: the current scope): a new null-terminated
// array of new "NAME=value" strings, MAKELEVEL raised by one. The caller owns it all.
char **target_environment(file *file);

// --- The data-base printout ---

// The variables section: the global set, then the pattern-specific values.
void print_variable_data_base();
// Every variable of SET, each line led by PREFIX, then the table statistics.
void print_variable_set(variable_set *set, const char *prefix);
// FILE's own variables, if it has a set.
void print_file_variables(const file *file);
