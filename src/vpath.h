// vpath.h: the search paths. Files not found under their own name are looked for in the
// directories of the `vpath' directives and of VPATH; GPATH names the directories where a
// target found there is remade in place.
#pragma once

#include "filedef.h"

// One search path: the directories searched for the file names that match a pattern.
struct vpath {
  vpath *next;
  const char *pattern;      // interned; "%" for VPATH and GPATH
  const char *percent;      // the `%' in `pattern'; null: the pattern matches only itself
  unsigned int patlen;      // the length of `pattern'
  const char **searchpath;  // interned directory names (from `dir_name'), null-terminated
  unsigned int maxlen;      // the length of the longest name in `searchpath'
};

// The `vpath' directive. With DIRPATH, adds a search path of its directories for PATTERN;
// without it, removes the search paths of PATTERN, or all of them when PATTERN is null.
// Both texts are the caller's and stay so; PATTERN loses its quoting backslashes.
void construct_vpath_list(char *pattern, char *dirpath);
// Once every makefile is read: puts the directives into makefile order and builds the
// general search path from VPATH and the list of GPATH.
void build_vpath_lists();
// The interned name under which FILE is found through the search paths; null when it is not.
// *MTIME_PTR (if given) gets its time when the search learnt one, else MTIME_UNKNOWN. With
// VPATH_INDEX and PATH_INDEX (given together), which search path matched (the general one
// counts after every directive) and which of its directories, both from 0.
const char *vpath_search(const char *file, file_timestamp *mtime_ptr, unsigned int *vpath_index,
                         unsigned int *path_index);
// 1 when the first LEN characters of FILE are exactly one of the GPATH directories, else 0.
int gpath_search(const char *file, unsigned int len);
// The search-path section of the data-base printout, on standard output.
void print_vpath_data_base();

// For tests only: with BEGIN true, sets every search path aside and starts with none; with
// BEGIN false, releases those made since and brings back the ones set aside.
void vpath_test_isolate(bool begin);
