// rule.h: the pattern rules, in the order the implicit search tries them: those written in
// makefiles, the built-in ones and those converted from suffix rules.
#pragma once

struct commands;
struct dep;
struct file;

// One pattern rule.
struct rule {
  rule *next;
  const char **targets;   // the `num' target patterns, each with one `%'
  unsigned int *lens;     // the length of each target pattern
  const char **suffixes;  // for each target pattern, the text after its `%' (into it)
  dep *deps;              // the prerequisite patterns in order, in `name'
  struct commands *cmds;  // may be shared with other rules and files
  unsigned short num;     // the number of target patterns
  char terminal;          // "::": its prerequisites must exist and are never made implicitly
  char in_use;            // tried further up the current implicit search, so skipped
};

// A built-in pattern rule as the rule tables give it.
struct pspec {
  const char *target;    // the target pattern
  const char *dep;       // the prerequisite patterns, separated by blanks
  const char *commands;  // the recipe, lines separated by newlines
};

extern rule *pattern_rules;      // the first rule the implicit search tries
extern rule *last_pattern_rule;  // the last of the list, where new rules go

// Figures the implicit search sizes its work by; set by `count_implicit_rule_limits'.
extern unsigned int num_pattern_rules;
extern unsigned int max_pattern_targets;     // the most target patterns of one rule
extern unsigned int max_pattern_deps;        // the most prerequisites of one rule
extern unsigned int max_pattern_dep_length;  // the longest prerequisite pattern

// The record of `.SUFFIXES'; its prerequisites are the known suffixes in order.
extern file *suffix_file;
// The length of the longest known suffix; set by `convert_to_pattern'.
extern unsigned int maxsuffix;

// Adds R at the end of the list unless an identical rule (same targets, same prerequisite
// names) is listed: with OVERRIDE that one is dropped, else R is freed. 1 when R was kept.
int new_pattern_rule(rule *r, int override);
// Makes a rule of the N TARGETS, TARGET_PERCENTS pointing at the `%' of each, with DEPS
// and COMMANDS, and adds it as `new_pattern_rule' does. The arrays and the chain become
// the rule's (or are freed).
void create_pattern_rule(const char **targets, const char **target_percents, unsigned short n,
                         int terminal, dep *deps, struct commands *commands, int override);
// Adds the built-in rule P, which never replaces a rule already listed.
void install_pattern_rule(const pspec *p, int terminal);
// Turns the suffix rules of the known suffixes into pattern rules; once, after reading.
void convert_to_pattern();
// Computes the four limits above, and has the directory cache learn every directory that
// a prerequisite pattern names.
void count_implicit_rule_limits();
// The implicit-rules section of the data-base printout, on standard output.
void print_rule_data_base();
