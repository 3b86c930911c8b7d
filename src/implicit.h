// implicit.h: the implicit rule search. A file without a recipe gets one from the pattern
// rule with the shortest matching stem whose prerequisites exist or can be made, through a
// chain of intermediate files if need be.
#pragma once

struct file;
struct rule;

// One candidate of a search: a rule and the target pattern of it that matched.
struct tryrule {
  struct rule *rule;     // null once ruled out for the rest of the search
  unsigned int matches;  // the index of the matching target pattern
  // The length of the stem, the file's directory part included when it was set aside
  // for the match.
  unsigned int stemlen;
  unsigned int order;      // the position in which it was found: the tie-break of sorting
  char checked_lastslash;  // matched against the name without its directory part
};

// Finds an implicit rule for FILE and gives FILE its recipe, stem and prerequisites; for an
// archive member also tries the member part alone. DEPTH indents debug lines. 1 when found.
int try_implicit_rule(file *file, unsigned int depth);
// One search over the rule list; ARCHIVE matches the member part "(member)" of FILE's name
// alone; RECURSIONS counts the levels of intermediate files (0 at the top), where FILE is
// a temporary record whose `name' becomes the target pattern that matched. 1 when found.
int pattern_search(file *file, int archive, unsigned int depth, unsigned int recursions);
// The next word of the prerequisite text BUFFER as secondary expansion splits it: a
// reference is one piece, and a `|' ends a word after itself. Its start, and its length
// in *LENGTH when asked; null at the end of the text.
const char *get_next_word(const char *buffer, unsigned int *length);
// The order of candidates: shorter stems first, then the order found. Negative, 0 or
// positive, as for qsort.
int stemlen_compare(const void *a, const void *b);
