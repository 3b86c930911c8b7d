// dep.h: the links of prerequisite chains and plain name chains, and the flags that steer
// the name-list parser. Both records begin with `next` and `name`, so the parser can build
// either kind of chain.
#pragma once

struct file;

// One link of a prerequisite chain; also used for goal lists and also-made lists.
struct dep {
  dep *next;
  // The prerequisite's name until it is entered in the file table, then null. One that
  // waits for secondary expansion keeps its unexpanded text here, in owned memory.
  const char *name;
  const char *stem;   // the stem of the static pattern rule that produced it, or null
  struct file *file;  // the prerequisite's record once entered
  // A prerequisite: it changed (or is newer than its target). A goal: a recipe was
  // started for it.
  unsigned char changed;
  unsigned int ignore_mtime : 1;  // order-only: must exist, its time is not compared
  // The text came from a static pattern rule and its `%' still has to be replaced (only
  // while waiting for secondary expansion).
  unsigned int staticpattern : 1;
  unsigned int need_2nd_expansion : 1;  // `name' is expanded again after reading
  unsigned int dontcare : 1;            // a goal whose failure is not an error
};

// One link of a plain chain of names.
struct nameseq {
  nameseq *next;
  const char *name;
};

// --- Flags of the name-list parser (`parse_file_seq`, read.h) ---

constexpr int PARSE_NO_STRIP = 0x01;    // a leading "./" is kept
constexpr int PARSE_NO_ARCHIVE = 0x02;  // `lib(member)' is an ordinary name
constexpr int PARSE_NO_GLOB = 0x04;     // no tilde or wildcard expansion
constexpr int PARSE_EXISTING = 0x08;    // a wildcard that matches nothing yields nothing
constexpr int PARSE_NO_CACHE = 0x10;    // names are owned copies, not string-cache entries

// --- Chain helpers (file.cpp) ---

// A copy of the chain D, record by record. Names waiting for secondary expansion are
// duplicated, other names are shared. Null for an empty chain.
dep *copy_dep_chain(const dep *d);
// Frees every record of the chain D; the names stay.
void free_dep_chain(dep *d);
// Frees every record of the chain NS; the names stay.
void free_ns_chain(nameseq *ns);
