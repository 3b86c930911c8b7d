// glob/glob.h: wildcard matching of file names (`*`, `?`, `[...]`) against the file
// system, with directories listed through the directory cache; `fnmatch` for single names.
#pragma once

#include <fnmatch.h>
#include <glob.h>

// Matches the file-name PATTERN, unsorted: the names of one directory come in the order
// the directory cache lists them, those of several directories in the order the directory
// part matched them. A PATTERN ending in `/` matches directories only, each given with a
// `/`. Returns 0 with the names in GL->gl_pathv (GL->gl_pathc of them), or
// GLOB_NOMATCH with none. Running out of memory stops the program, so GLOB_NOSPACE never
// comes back. Release GL with glob_files_free whatever the result.
int glob_files(const char *pattern, glob_t *gl);
// Releases the names glob_files stored in GL; safe after any result.
void glob_files_free(glob_t *gl);
