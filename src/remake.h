// remake.h: bringing targets up to date. The goal loop makes passes over the goals until
// every one is finished, deciding for each file from modification times whether its recipe
// must run; the time of a file is asked of the file system here too.
#pragma once

#include "filedef.h"

struct dep;

// Updates every goal of the chain GOALS (left unchanged). Returns -1 when nothing was
// remade, 0 when something was, 1 when -q found a goal out of date, 2 when one failed.
int update_goal_chain(dep *goals);
// Updates FILE (every entry of a double-colon chain) within the current pass; DEPTH indents
// debug lines. Returns 0, or the worst failure status of the entries.
int update_file(file *file, unsigned int depth);
// Declares FILE finished: applies -t, -n and -q, learns its new time, and gives the other
// targets of the same recipe the same outcome. Called once the recipe has run.
void notice_finished_file(file *file);

// Finds, stores (in every double-colon entry) and returns the time of FILE; with SEARCH,
// search paths, library search and archives may rename or re-key it.
file_timestamp f_mtime(file *file, int search);
// The time of FILE as far as known, looked up with search paths when not known yet.
inline file_timestamp cached_mtime(file *f) {
  return f->last_mtime != MTIME_UNKNOWN ? f->last_mtime : f_mtime(f, 1);
}
// The modification time of the path NAME; MTIME_NONEXISTENT when it cannot be read. Under
// -L, as new as the newest link on the way to the file.
file_timestamp name_mtime(const char *name);
// The interned name of the file that the prerequisite LIB ("-lNAME") stands for, after
// `.LIBPATTERNS'; null when there is none. *MTIME_PTR (if given) gets its time.
const char *library_search(const char *lib, file_timestamp *mtime_ptr);
// Gives FILE a new modification time without changing its contents (-t); 1 on failure.
int touch_file(file *file);
