// remake.cpp: the goal loop, the decision whether a target must be remade, the completion
// of a target whose recipe has run, and the file-system side of it all: modification times,
// touching for -t and the search for -lNAME libraries.
#include "remake.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ar.h"
#include "commands.h"
#include "dep.h"
#include "expand.h"
#include "implicit.h"
#include "job.h"
#include "make.h"
#include "read.h"
#include "strcache.h"
#include "vpath.h"

// The mark of the current pass over the goals: a file whose `considered' bit equals it was
// visited in this pass. It flips after every pass that went through all remaining goals.
static unsigned int considered;

static int update_file_1(file *file, unsigned int depth);
static int check_dep(file *file, unsigned int depth, file_timestamp this_mtime, int *must_make_ptr);
static void remake_file(file *file);
static void complain(file *file);

// --- Small helpers ---

// The record of the whole double-colon chain F belongs to; F itself for other files.
static file *first_entry(file *f) {
  return f->double_colon != nullptr ? f->double_colon : f;
}

// Whether some entry of F's double-colon chain has its prerequisites or its recipe running.
static bool chain_running(file *f) {
  for (f = first_entry(f); f != nullptr; f = f->prev)
    if (f->command_state == cs_running || f->command_state == cs_deps_running)
      return true;
  return false;
}

// Joins two update statuses: a failure (2) outweighs "out of date under -q" (1), which
// outweighs success. Or-ing them would give 3 when both occur, a status nobody expects.
static int worse_status(int a, int b) {
  return a > b ? a : b;
}

// Whether FILE was found through a search path under a name other than its own.
static bool found_elsewhere(const file *f) {
  return f->name != f->hname && strcmp(f->name, f->hname) != 0;
}

// Whether every line of the split recipe CMDS is recursive (vacuously so for no lines).
static bool all_lines_recurse(const commands *cmds) {
  for (unsigned int i = 0; i < cmds->ncommand_lines; ++i)
    if ((cmds->lines_flags[i] & line_recurse) == 0)
      return false;
  return true;
}

// The implicit rule search for FILE, then `.DEFAULT', when FILE has no recipe of its own; a
// phony file is never searched for. DEFAULT_LINE announces the recipe of `.DEFAULT'.
static void find_recipe(file *file, unsigned int depth, const char *default_line) {
  if (!file->phony && file->cmds == nullptr && !file->tried_implicit) {
    if (try_implicit_rule(file, depth))
      db_line(debug_implicit, depth, N_("Found an implicit rule for `%s'.\n"), file->name);
    else
      db_line(debug_implicit, depth, N_("No implicit rule found for `%s'.\n"), file->name);
    file->tried_implicit = 1;
  }
  if (file->cmds == nullptr && !file->is_target && default_file != nullptr &&
      default_file->cmds != nullptr) {
    db_line(debug_implicit, depth, default_line, file->name);
    file->cmds = default_file->cmds;
  }
}

// --- The goal loop ---

int update_goal_chain(dep *goals_in) {
  const int saved_touch = touch_flag;
  const int saved_question = question_flag;
  const int saved_just_print = just_print_flag;
  int status = -1;

  // Our own copy: finished goals leave it, and `changed' says here whether a recipe was
  // started for the goal, while the caller's chain keeps its own flags.
  dep *goals = copy_dep_chain(goals_in);
  for (dep *g = goals; g != nullptr; g = g->next)
    g->changed = 0;

  considered = 1;

  while (goals != nullptr) {
    // Let the recipes started in the last pass finish, one child at a time, so that this
    // pass sees their outcome. With nothing running this returns at once.
    start_waiting_jobs();
    reap_children(1, 0);

    dep *lastgoal = nullptr;
    dep *g = goals;
    while (g != nullptr) {
      int stop = 0;
      int any_not_updated = 0;

      for (file *f = first_entry(g->file); f != nullptr; f = f->prev) {
        f->dontcare = g->dontcare;
        f = follow_renamed(f);

        // While the makefiles are remade, -t, -q and -n apply only to the makefiles that
        // the command line asked for; the others are really brought up to date.
        if (rebuilding_makefiles) {
          if (f->cmd_target) {
            touch_flag = saved_touch;
            question_flag = saved_question;
            just_print_flag = saved_just_print;
          } else {
            touch_flag = question_flag = just_print_flag = 0;
          }
        }

        const unsigned int ocommands_started = commands_started;
        const int fail = update_file(f, rebuilding_makefiles ? 1 : 0);
        f = follow_renamed(f);
        if (commands_started > ocommands_started)
          g->changed = 1;

        stop = 0;
        if ((fail != 0 || f->updated) && status < 1) {
          if (f->update_status != 0) {
            // Under -q the first goal out of date answers the question; -k wants all.
            status = f->update_status;
            stop = question_flag && !keep_going_flag && !rebuilding_makefiles;
          } else {
            file_timestamp mtime =
                f->last_mtime != MTIME_UNKNOWN ? f->last_mtime : f_mtime(f, !rebuilding_makefiles);
            f = follow_renamed(f);
            if (f->updated && g->changed && mtime != f->mtime_before_update) {
              // A makefile only counts as remade when it really was, not when it was
              // merely printed or asked about.
              if (!rebuilding_makefiles || (!just_print_flag && !question_flag))
                status = 0;
              if (rebuilding_makefiles && f->dontcare)
                stop = 1;
            }
          }
        }

        if (!f->updated)
          any_not_updated = 1;
        f->dontcare = 0;
        if (stop)
          break;
      }

      if (stop || !any_not_updated) {
        file *f = follow_renamed(g->file);
        if (!rebuilding_makefiles && f->update_status == 0 && !g->changed && !silent_flag &&
            !question_flag)
          message(1,
                  (f->phony || f->cmds == nullptr) ? _("Nothing to be done for `%s'.")
                                                   : _("`%s' is up to date."),
                  f->name);

        dep *next = g->next;
        if (lastgoal == nullptr)
          goals = next;
        else
          lastgoal->next = next;
        free(g);
        g = next;
        if (stop)
          break;
      } else {
        lastgoal = g;
        g = g->next;
      }
    }

    // A pass that went through every remaining goal ends here; the next one may visit
    // every file again.
    if (g == nullptr)
      considered = !considered;
  }

  if (rebuilding_makefiles) {
    touch_flag = saved_touch;
    question_flag = saved_question;
    just_print_flag = saved_just_print;
  }
  return status;
}

// Keep this frame small: update_file, update_file_1 and check_dep recurse once per level of
// the graph, and a long chain of prerequisites is as deep as it is long.
int update_file(file *file, unsigned int depth) {
  struct file *f = first_entry(file);

  if (f->considered == considered) {
    // Visited in this pass already. A failure whose diagnostic was held back while the file
    // was optional is still owed, so that case goes through once more.
    if (!(f->updated && f->update_status > 0 && !f->dontcare && f->no_diag)) {
      db_line(debug_verbose, depth, N_("Pruning file `%s'.\n"), file->name);
      return f->command_state == cs_finished ? f->update_status : 0;
    }
  }

  int status = 0;
  for (; f != nullptr; f = f->prev) {
    f->considered = considered;
    status = worse_status(status, update_file_1(f, depth));
    f = follow_renamed(f);
    if (status != 0 && !keep_going_flag)
      return status;
    // The later entries of a double-colon chain wait until this one's recipe has run.
    if (f->command_state == cs_running || f->command_state == cs_deps_running) {
      status = 0;
      break;
    }
  }

  // The prerequisites of the waiting entries can be made meanwhile; their recipes cannot.
  if (file->double_colon != nullptr && f != nullptr)
    for (; f != nullptr; f = f->prev) {
      f->considered = considered;
      for (dep *d = f->deps; d != nullptr; d = d->next)
        status = worse_status(status, update_file(d->file, depth + 1));
    }

  return status;
}

static void complain(file *file) {
  // A file that failed while it was optional may have failed because of a prerequisite;
  // that one is the real cause to name.
  if (file->no_diag)
    for (dep *d = file->deps; d != nullptr; d = d->next)
      if (d->file->updated && d->file->update_status > 0) {
        complain(d->file);
        return;
      }

  if (!keep_going_flag) {
    if (file->parent == nullptr)
      fatal(nullptr, _("%sNo rule to make target `%s'%s"), "", file->name, "");
    fatal(nullptr, _("%sNo rule to make target `%s', needed by `%s'%s"), "", file->name,
          file->parent->name, "");
  }
  if (file->parent == nullptr)
    error(nullptr, _("%sNo rule to make target `%s'%s"), "*** ", file->name, ".");
  else
    error(nullptr, _("%sNo rule to make target `%s', needed by `%s'%s"), "*** ", file->name,
          file->parent->name, ".");
  file->no_diag = 0;
}

// --- Deciding one target ---

// The second half of the decision about FILE, once its prerequisites are up to date: the
// comparison of times and then either "nothing to do" or the recipe. Kept out of
// update_file_1 so that its locals do not weigh on every level of a deep recursion. DEPTH
// is one more than the caller's.
[[gnu::noinline]] static int decide_and_remake(file *file, unsigned int depth,
                                               file_timestamp this_mtime, int noexist,
                                               int must_make) {
  int deps_changed = 0;
  for (dep *d = file->deps; d != nullptr; d = d->next) {
    file_timestamp d_mtime = cached_mtime(d->file);
    d->file = follow_renamed(d->file);

    if (!d->ignore_mtime) {
      // A missing prerequisite that is not intermediate has to be made, so the target
      // follows; an intermediate one is made only when something else needs the target.
      if (d_mtime == MTIME_NONEXISTENT && !d->file->intermediate)
        must_make = 1;
      deps_changed |= d->changed;
    }

    // The automatic variables read this, order-only prerequisites included.
    d->changed |= noexist || d_mtime > this_mtime;

    if (!noexist && ISDB(debug_basic | debug_verbose)) {
      int level;
      const char *fmt;
      if (d->ignore_mtime) {
        level = debug_verbose;
        fmt = N_("Prerequisite `%s' is order-only for target `%s'.\n");
      } else if (d_mtime == MTIME_NONEXISTENT) {
        level = debug_basic;
        fmt = N_("Prerequisite `%s' of target `%s' does not exist.\n");
      } else if (d->changed) {
        level = debug_basic;
        fmt = N_("Prerequisite `%s' is newer than target `%s'.\n");
      } else {
        level = debug_verbose;
        fmt = N_("Prerequisite `%s' is older than target `%s'.\n");
      }
      if (ISDB(level)) {
        print_spaces(depth);
        printf(_(fmt), prereq_name(d), file->name);
        fflush(stdout);
      }
    }
  }

  --depth;

  if (file->double_colon != nullptr && file->deps == nullptr) {
    must_make = 1;
    db_line(debug_basic, depth, N_("Target `%s' is double-colon and has no prerequisites.\n"),
            file->name);
  } else if (!noexist && file->is_target && !deps_changed && file->cmds == nullptr &&
             !always_make_flag) {
    must_make = 0;
    db_line(debug_verbose, depth, N_("No recipe for `%s' and no prerequisites actually changed.\n"),
            file->name);
  } else if (!must_make && file->cmds != nullptr && always_make_flag) {
    must_make = 1;
    db_line(debug_verbose, depth, N_("Making `%s' due to always-make flag.\n"), file->name);
  }

  if (!must_make) {
    if (ISDB(debug_verbose)) {
      print_spaces(depth);
      printf(_("No need to remake target `%s'"), file->name);
      if (found_elsewhere(file))
        printf(_("; using VPATH name `%s'"), file->hname);
      puts(".");
      fflush(stdout);
    }
    notice_finished_file(file);
    // The file stays where the search path found it; recipes of its dependents name it so.
    for (struct file *f = file; f != nullptr; f = f->prev)
      f->name = f->hname;
    return 0;
  }

  db_line(debug_basic, depth, N_("Must remake target `%s'.\n"), file->name);

  // Found through a search path but to be remade: it is made here, under its own name.
  if (found_elsewhere(file)) {
    if (ISDB(debug_basic)) {
      printf(_("  Ignoring VPATH name `%s'.\n"), file->hname);
      fflush(stdout);
    }
    file->ignore_vpath = 1;
  }

  remake_file(file);

  if (file->command_state != cs_finished) {
    db_line(debug_verbose, depth, N_("Recipe of `%s' is being run.\n"), file->name);
    return 0;
  }

  switch (file->update_status) {
  case 0:
    db_line(debug_basic, depth, N_("Successfully remade target file `%s'.\n"), file->name);
    break;
  case 1:
    db_line(debug_basic, depth, N_("Target file `%s' needs remade under -q.\n"), file->name);
    break;
  default:
    assert(file->update_status == 2 && "finished target with an unknown status");
    db_line(debug_basic, depth, N_("Failed to remake target file `%s'.\n"), file->name);
    break;
  }
  file->updated = 1;
  return file->update_status;
}

// Keep this frame small: see update_file.
static int update_file_1(file *file, unsigned int depth) {
  db_line(debug_verbose, depth, N_("Considering target file `%s'.\n"), file->name);

  if (file->updated) {
    if (file->update_status > 0) {
      db_line(debug_verbose, depth, N_("Recently tried and failed to update file `%s'.\n"),
              file->name);
      // The failure of an optional file went unreported; now that it is wanted, say why.
      if (file->no_diag && !file->dontcare)
        complain(file);
      return file->update_status;
    }
    db_line(debug_verbose, depth, N_("File `%s' was considered already.\n"), file->name);
    return 0;
  }

  switch (file->command_state) {
  case cs_not_started:
  case cs_deps_running:
    break;
  case cs_running:
    db_line(debug_verbose, depth, N_("Still updating file `%s'.\n"), file->name);
    return 0;
  case cs_finished:
    db_line(debug_verbose, depth, N_("Finished updating file `%s'.\n"), file->name);
    return file->update_status;
  }

  file->no_diag = file->dontcare;
  ++depth;

  // Meeting this mark again below means a cycle.
  first_entry(file)->updating = 1;
  struct file *ofile = file;

  file_timestamp this_mtime = cached_mtime(file);
  file = follow_renamed(file);
  const int noexist = this_mtime == MTIME_NONEXISTENT;
  if (noexist) {
    db_line(debug_basic, depth, N_("File `%s' does not exist.\n"), file->name);
  } else if (this_mtime >= MTIME_ORDINARY_MIN && this_mtime <= MTIME_ORDINARY_MAX &&
             file->low_resolution_time) {
    int ns = file_timestamp_ns(this_mtime);
    if (ns != 0)
      error(nullptr,
            _("*** Warning: .LOW_RESOLUTION_TIME file `%s' has a high resolution time stamp"),
            file->name);
    // The file's real time may be anywhere in its second; take the end of it, so that a
    // prerequisite with a finer time in the same second does not count as newer.
    this_mtime += 999999999 - ns;
  }

  int must_make = noexist;

  find_recipe(file, depth, N_("Using default recipe for `%s'.\n"));

  // First the prerequisites of this file, then those of the other targets its recipe
  // makes: all of them must be up to date before the recipe may run.
  int dep_status = 0;
  int running = 0;
  struct file *owner = file;
  dep *also = file->also_make;
  for (;;) {
    for (dep **link = &owner->deps; *link != nullptr;) {
      dep *d = *link;
      d->file = follow_renamed(d->file);
      file_timestamp mtime = cached_mtime(d->file);
      d->file = follow_renamed(d->file);

      if (first_entry(d->file)->updating) {
        error(nullptr, _("Circular %s <- %s dependency dropped."), file->name, d->file->name);
        // Only unlinked: a caller further up may still hold this link.
        *link = d->next;
        continue;
      }

      d->file->parent = file;
      int maybe_make = must_make;

      // While the makefiles are remade, a prerequisite of an optional makefile is optional
      // too, for this visit.
      const unsigned int own_dontcare = d->file->dontcare;
      if (rebuilding_makefiles)
        d->file->dontcare = file->dontcare;
      dep_status = worse_status(dep_status, check_dep(d->file, depth, this_mtime, &maybe_make));
      if (rebuilding_makefiles)
        d->file->dontcare = own_dontcare;

      if (!d->ignore_mtime)
        must_make = maybe_make;
      d->file = follow_renamed(d->file);

      running |= chain_running(d->file);

      if (dep_status != 0 && !keep_going_flag)
        break;

      // Changed: it got a new time while it was made, or it does not exist.
      if (!running)
        d->changed = cached_mtime(d->file) != mtime || mtime == MTIME_NONEXISTENT;

      link = &d->next;
    }
    if (also == nullptr)
      break;
    owner = also->file;
    also = also->next;
  }

  // Intermediate prerequisites are made only now that something depending on them must be.
  if (must_make || always_make_flag) {
    for (dep *d = file->deps; d != nullptr; d = d->next) {
      if (!d->file->intermediate)
        continue;
      file_timestamp mtime = cached_mtime(d->file);
      d->file = follow_renamed(d->file);
      d->file->parent = file;

      const unsigned int own_dontcare = d->file->dontcare;
      if (rebuilding_makefiles)
        d->file->dontcare = file->dontcare;
      dep_status = worse_status(dep_status, update_file(d->file, depth));
      if (rebuilding_makefiles)
        d->file->dontcare = own_dontcare;

      d->file = follow_renamed(d->file);
      running |= chain_running(d->file);

      if (dep_status != 0 && !keep_going_flag)
        break;

      if (!running)
        d->changed = (file->phony && file->cmds != nullptr) || cached_mtime(d->file) != mtime;
    }
  }

  first_entry(file)->updating = 0;
  first_entry(ofile)->updating = 0;

  db_line(debug_verbose, depth, N_("Finished prerequisites of target file `%s'.\n"), file->name);

  if (running) {
    set_command_state(file, cs_deps_running);
    --depth;
    db_line(debug_verbose, depth, N_("The prerequisites of `%s' are being made.\n"), file->name);
    return 0;
  }

  if (dep_status != 0) {
    file->update_status = static_cast<short>(dep_status);
    notice_finished_file(file);
    --depth;
    db_line(debug_verbose, depth, N_("Giving up on target file `%s'.\n"), file->name);
    if (depth == 0 && keep_going_flag && !just_print_flag && !question_flag)
      error(nullptr, _("Target `%s' not remade because of errors."), file->name);
    return dep_status;
  }

  if (file->command_state == cs_deps_running)
    set_command_state(file, cs_not_started);

  return decide_and_remake(file, depth, this_mtime, noexist, must_make);
}

// --- Completion ---

void notice_finished_file(file *file) {
  const int ran = file->command_state == cs_running;
  int touched = 0;

  file->command_state = cs_finished;
  file->updated = 1;

  if (touch_flag && file->update_status == 0) {
    // A recipe of recursive lines only was run for real, so it made the file already.
    const bool recursive_only =
        file->cmds != nullptr && file->cmds->any_recurse && all_lines_recurse(file->cmds);
    if (!recursive_only) {
      if (file->phony) {
        file->update_status = 0;
      } else if (file->cmds != nullptr) {
        file->update_status = static_cast<short>(touch_file(file));
        // Counts as work done, so the goal loop prints no "up to date" for it.
        ++commands_started;
        touched = 1;
      }
    }
  }

  if (file->mtime_before_update == MTIME_UNKNOWN)
    file->mtime_before_update = file->last_mtime;

  if ((ran && !file->phony) || touched) {
    if ((question_flag || just_print_flag || touch_flag) && file->cmds != nullptr) {
      // Only recursive lines really ran; when all lines are such, the file's time is
      // whatever they made it. Otherwise pretend the recipe made it, so that dependents
      // are printed (-n), questioned (-q) or touched (-t) as well.
      file->last_mtime = all_lines_recurse(file->cmds) ? MTIME_UNKNOWN : MTIME_NEW;
    } else if (file->is_target && file->cmds == nullptr) {
      file->last_mtime = MTIME_NEW;
    } else {
      file->last_mtime = MTIME_UNKNOWN;
    }
  }

  if (file->double_colon != nullptr) {
    // The entries are separate targets while they are made, but one file with one time as
    // a prerequisite: once the last of them is done, they all take the newest time.
    file_timestamp max_mtime = file->last_mtime;
    struct file *f;
    for (f = file->double_colon; f != nullptr && f->updated; f = f->prev)
      if (max_mtime != MTIME_UNKNOWN &&
          (f->last_mtime == MTIME_UNKNOWN || f->last_mtime > max_mtime))
        max_mtime = f->last_mtime;
    if (f == nullptr)
      for (f = file->double_colon; f != nullptr; f = f->prev)
        f->last_mtime = max_mtime;
  }

  if (ran && file->update_status != -1) {
    // The same recipe made the other targets of its rule.
    for (dep *d = file->also_make; d != nullptr; d = d->next) {
      d->file->command_state = cs_finished;
      d->file->updated = 1;
      d->file->update_status = file->update_status;
      if (!d->file->phony)
        (void)f_mtime(d->file, 0);  // stored in the record; no renaming now
    }
  } else if (file->update_status == -1) {
    // Nothing needed doing: that counts as success.
    file->update_status = 0;
  }
}

// Keep this frame small: see update_file.
static int check_dep(file *file, unsigned int depth, file_timestamp this_mtime,
                     int *must_make_ptr) {
  ++depth;
  first_entry(file)->updating = 1;
  struct file *ofile = file;
  int dep_status = 0;

  if (file->phony || !file->intermediate) {
    dep_status = update_file(file, depth);
    file = follow_renamed(file);
    file_timestamp mtime = cached_mtime(file);
    file = follow_renamed(file);
    if (mtime == MTIME_NONEXISTENT || mtime > this_mtime)
      *must_make_ptr = 1;
  } else {
    // An intermediate file is not made for its own sake: it is looked through, and its
    // prerequisites are compared with the target at the top of the chain.
    find_recipe(file, depth, N_("Using default commands for `%s'.\n"));

    file = follow_renamed(file);
    file_timestamp mtime = cached_mtime(file);
    file = follow_renamed(file);

    if (mtime != MTIME_NONEXISTENT && mtime > this_mtime) {
      *must_make_ptr = 1;
    } else {
      int deps_running = 0;
      // It may have been seen before as an order-only prerequisite and left waiting.
      if (file->command_state != cs_running)
        set_command_state(file, cs_not_started);

      for (dep **link = &file->deps; *link != nullptr;) {
        dep *d = *link;
        if (first_entry(d->file)->updating) {
          error(nullptr, _("Circular %s <- %s dependency dropped."), file->name, d->file->name);
          // Only unlinked: a caller further up may still hold this link.
          *link = d->next;
          continue;
        }

        d->file->parent = file;
        int maybe_make = *must_make_ptr;
        dep_status = worse_status(dep_status, check_dep(d->file, depth, this_mtime, &maybe_make));
        if (!d->ignore_mtime)
          *must_make_ptr = maybe_make;
        d->file = follow_renamed(d->file);
        if (dep_status != 0 && !keep_going_flag)
          break;
        if (d->file->command_state == cs_running || d->file->command_state == cs_deps_running)
          deps_running = 1;
        link = &d->next;
      }

      if (deps_running)
        set_command_state(file, cs_deps_running);
    }
  }

  first_entry(file)->updating = 0;
  first_entry(ofile)->updating = 0;
  return dep_status;
}

static void remake_file(file *file) {
  if (file->cmds == nullptr) {
    if (file->phony || file->is_target) {
      // Nothing to run, and nothing missing: a phony file, or a target whose rule has no
      // recipe, counts as made.
      file->update_status = 0;
    } else {
      // An optional makefile that cannot be made fails silently.
      if (!rebuilding_makefiles || !file->dontcare)
        complain(file);
      file->update_status = 2;
    }
  } else {
    chop_commands(file->cmds);
    // Under -t only recursive lines run; the file itself is touched once it is finished.
    if (!touch_flag || file->cmds->any_recurse) {
      execute_file_commands(file);
      return;
    }
    file->update_status = 0;
  }
  notice_finished_file(file);
}

// --- Modification times ---

// The clock reading of the last check for a time in the future, widened by the clock's
// resolution. A file time not above it cannot lie in the future, and needs no new reading.
static file_timestamp adjusted_now;

// Reports FILE, of time MTIME, if it lies in the future; only the first such file of a run.
static void check_future_time(const file *file, file_timestamp mtime) {
  if (mtime <= adjusted_now)
    return;
  int resolution;
  file_timestamp now = file_timestamp_now(&resolution);
  adjusted_now = now + static_cast<file_timestamp>(resolution - 1);
  if (mtime <= adjusted_now)
    return;

  double from_now = static_cast<double>(file_timestamp_s(mtime) - file_timestamp_s(now)) +
                    (file_timestamp_ns(mtime) - file_timestamp_ns(now)) / 1e9;
  char from_now_string[64];
  if (from_now >= 99 && from_now <= static_cast<double>(ULONG_MAX))
    snprintf(from_now_string, sizeof from_now_string, "%lu", static_cast<unsigned long>(from_now));
  else
    snprintf(from_now_string, sizeof from_now_string, "%.2g", from_now);
  error(nullptr, _("Warning: File `%s' has modification time %s s in the future"), file->name,
        from_now_string);
  clock_skew_detected = 1;
}

// The name under which NAME is found through the search paths, and its time in *MTIME_PTR
// (if given) when the search learnt one. With VPATH_INDEX and PATH_INDEX, also which search
// path and which of its directories matched. `vpath_search' answers here; without search
// paths nothing is ever found.
static const char *search_paths_for(const char *name, file_timestamp *mtime_ptr,
                                    unsigned int *vpath_index, unsigned int *path_index) {
  return vpath_search(name, mtime_ptr, vpath_index, path_index);
}

// Whether the first LEN characters of PATH name a directory of the general search path
// (GPATH), where targets are remade in place. `gpath_search' answers here; without GPATH
// no directory is one.
static int in_gpath(const char *path, unsigned int len) {
  return gpath_search(path, len);
}

file_timestamp f_mtime(file *file, int search) {
  // An archive member ARCHIVE(MEMBER) takes its time from the archive (`ar_name',
  // `ar_member_date'); that case is answered here, before the file system is asked about
  // the name itself.
  const bool member = ar_name(file->name);
  file_timestamp mtime;
  if (member) {
    char *arname;
    char *memname;
    ar_parse_name(file->name, &arname, &memname);
    struct file *arfile = lookup_file(arname);
    if (arfile == nullptr)
      arfile = enter_file(strcache_add(arname));
    const file_timestamp archive_mtime = f_mtime(arfile, search);
    arfile = follow_renamed(arfile);

    // An archive found through a search path takes its members along.
    if (search && strcmp(arfile->hname, arname) != 0) {
      const char *moved = strcache_add(concat(4, arfile->hname, "(", memname, ")"));
      if (strcmp(arfile->name, arfile->hname) == 0)
        rename_file(file, moved);
      else
        rehash_file(file, moved);
      file = follow_renamed(file);
    }
    free(arname);

    file->low_resolution_time = 1;  // archives keep whole seconds
    // Nothing is stored, so the member is asked for again once the archive exists.
    if (archive_mtime == MTIME_NONEXISTENT)
      return MTIME_NONEXISTENT;
    const std::time_t date = ar_member_date(file->hname);
    mtime = date == -1 ? MTIME_NONEXISTENT : file_timestamp_cons(file->hname, date, 0);
  } else {
    mtime = name_mtime(file->name);
  }

  if (!member && mtime == MTIME_NONEXISTENT && search && !file->ignore_vpath) {
    file_timestamp found_mtime = MTIME_UNKNOWN;
    const char *found = search_paths_for(file->name, &found_mtime, nullptr, nullptr);
    if (found == nullptr && file->name[0] == '-' && file->name[1] == 'l')
      found = library_search(file->name, &found_mtime);

    if (found != nullptr) {
      if (found_mtime != MTIME_UNKNOWN)
        file->last_mtime = found_mtime;

      // Found in a GPATH directory: the file is made there, so it takes that name now.
      const size_t name_len = strlen(file->name);
      const size_t found_len = strlen(found);
      if (found_len > name_len &&
          in_gpath(found, static_cast<unsigned int>(found_len - name_len - 1))) {
        rename_file(file, found);
        file = follow_renamed(file);
        return cached_mtime(file);
      }

      // Otherwise only the key changes; whether the name follows is decided once it is
      // known whether the file must be remade.
      rehash_file(file, found);
      file = follow_renamed(file);
      if (found_mtime != MTIME_OLD && found_mtime != MTIME_NEW)
        mtime = name_mtime(found);
    }
  }

  if (!clock_skew_detected && mtime != MTIME_NONEXISTENT && mtime != MTIME_NEW && !file->updated)
    check_future_time(file, mtime);

  for (struct file *f = first_entry(file); f != nullptr; f = f->prev) {
    // It exists although nothing here made it, so it must not be deleted as intermediate.
    if (mtime != MTIME_NONEXISTENT && f->command_state == cs_not_started && !f->tried_implicit &&
        f->intermediate)
      f->intermediate = 0;
    f->last_mtime = mtime;
  }
  return mtime;
}

// Symbolic links followed by hand under -L at most; the system gives up on a longer chain too.
static constexpr int max_symlinks = 40;
// The longest path the walk along the links builds.
static constexpr size_t max_link_path = 1024;

// Under -L: MTIME raised to the newest of the links on the way from NAME to its file.
static file_timestamp newest_link_time(const char *name, file_timestamp mtime) {
  std::string path = name;
  for (int links = 0; links < max_symlinks; ++links) {
    struct stat st;
    int e;
    do
      e = lstat(path.c_str(), &st);
    while (e != 0 && errno == EINTR);
    if (e != 0) {
      if (errno != ENOENT && errno != ENOTDIR)
        perror_with_name("lstat: ", path.c_str());
      break;
    }
    if (!S_ISLNK(st.st_mode))
      break;

    file_timestamp ltime = file_timestamp_of_stat(path.c_str(), st);
    if (ltime > mtime)
      mtime = ltime;

    char text[PATH_MAX];
    ssize_t len;
    do
      len = readlink(path.c_str(), text, sizeof text);
    while (len < 0 && errno == EINTR);
    if (len < 0) {
      perror_with_name("readlink: ", path.c_str());
      break;
    }
    if (static_cast<size_t>(len) >= sizeof text)
      break;  // longer than any path the system would follow

    // A relative link text is relative to the directory holding the link.
    size_t slash = path.rfind('/');
    if (text[0] == '/' || slash == std::string::npos) {
      path.assign(text, static_cast<size_t>(len));
    } else {
      if (slash + static_cast<size_t>(len) + 2 > max_link_path)
        break;
      path.replace(slash + 1, std::string::npos, text, static_cast<size_t>(len));
    }
  }
  return mtime;
}

file_timestamp name_mtime(const char *name) {
  struct stat st;
  int e;
  do
    e = stat(name, &st);
  while (e != 0 && errno == EINTR);

  file_timestamp mtime;
  if (e == 0) {
    mtime = file_timestamp_of_stat(name, st);
  } else if (errno == ENOENT || errno == ENOTDIR) {
    mtime = MTIME_NONEXISTENT;
  } else {
    perror_with_name("stat: ", name);
    return MTIME_NONEXISTENT;
  }

  // A dangling link thus counts as existing, with the link's own time.
  if (check_symlink_flag)
    mtime = newest_link_time(name, mtime);
  return mtime;
}

// --- Library search ---

const char *library_search(const char *lib, file_timestamp *mtime_ptr) {
  // The standard places, each counting as a position after every search path.
  static const char *const std_dirs[] = {"/lib", "/usr/lib", "/usr/local/lib"};
  static constexpr unsigned int std_dir_first_index = UINT32_MAX - 3;

  const char *libname = lib + 2;  // after "-l"
  const char *result = nullptr;
  unsigned int best_vpath = 0;
  unsigned int best_path = 0;
  file_timestamp mtime;
  std::string candidate;
  std::string path;

  // A copy of our own: the expansion lives in the shared buffer, and the percent search
  // unquotes in place.
  char *patterns = xstrdup(variable_expand("$(.LIBPATTERNS)"));
  const char *scan = patterns;
  char *word;
  unsigned int len;
  while ((word = find_next_token(&scan, &len)) != nullptr) {
    const char saved = word[len];
    word[len] = '\0';
    char *percent = find_percent(word);
    if (percent == nullptr) {
      error(nullptr, _(".LIBPATTERNS element `%s' is not a pattern"), word);
      word[len] = saved;
      continue;
    }
    candidate.assign(word, static_cast<size_t>(percent - word));
    candidate += libname;
    candidate += percent + 1;
    word[len] = saved;

    // In the current directory: nothing beats that.
    mtime = name_mtime(candidate.c_str());
    if (mtime != MTIME_NONEXISTENT) {
      if (mtime_ptr != nullptr)
        *mtime_ptr = mtime;
      result = strcache_add(candidate.c_str());
      break;
    }

    // Through the search paths: the earliest search path wins, then its earliest directory.
    unsigned int vpath_index;
    unsigned int path_index;
    mtime = MTIME_UNKNOWN;
    const char *found = search_paths_for(candidate.c_str(), mtime_ptr != nullptr ? &mtime : nullptr,
                                         &vpath_index, &path_index);
    if (found != nullptr && (result == nullptr || vpath_index < best_vpath ||
                             (vpath_index == best_vpath && path_index < best_path))) {
      result = found;
      best_vpath = vpath_index;
      best_path = path_index;
      if (mtime_ptr != nullptr)
        *mtime_ptr = mtime;
    }

    for (unsigned int i = 0; i < sizeof std_dirs / sizeof std_dirs[0]; ++i) {
      const unsigned int position = std_dir_first_index + i;
      path = std_dirs[i];
      path += '/';
      path += candidate;
      mtime = name_mtime(path.c_str());
      if (mtime != MTIME_NONEXISTENT && (result == nullptr || position < best_vpath)) {
        result = strcache_add(path.c_str());
        best_vpath = position;
        best_path = 0;
        if (mtime_ptr != nullptr)
          *mtime_ptr = mtime;
      }
    }
  }

  free(patterns);
  return result;
}

// --- Touching ---

// Reports the failed step WHAT of touching FILE, closes FD and gives the failure status.
static int touch_failed(const char *what, const file *file, int fd) {
  perror_with_name(what, file->name);
  if (fd >= 0)
    close(fd);  // best effort: the failure is reported already
  return 1;
}

int touch_file(file *file) {
  if (!silent_flag)
    message(0, _("touch %s"), file->name);

  // An archive member is touched inside its archive (`ar_touch'); that case is answered
  // here, before the name is opened as a file.
  if (ar_name(file->name))
    return ar_touch(file->name);

  int fd = open(file->name, O_RDWR | O_CREAT, 0666);
  if (fd < 0)
    return touch_failed("touch: open: ", file, -1);

  struct stat st;
  int e;
  do
    e = fstat(fd, &st);
  while (e != 0 && errno == EINTR);
  if (e != 0)
    return touch_failed("touch: fstat: ", file, fd);

  // Writing the first byte over itself sets the time and leaves the contents alone; an
  // empty file gets a byte that the truncation below takes away again.
  char buf = 'x';
  ssize_t n;
  do
    n = read(fd, &buf, 1);
  while (n < 0 && errno == EINTR);
  if (n < 0)
    return touch_failed("touch: read: ", file, fd);
  if (lseek(fd, 0, SEEK_SET) < 0)
    return touch_failed("touch: lseek: ", file, fd);
  do
    n = write(fd, &buf, 1);
  while (n < 0 && errno == EINTR);
  if (n < 0)
    return touch_failed("touch: write: ", file, fd);

  if (st.st_size == 0) {
    if (close(fd) != 0)
      return touch_failed("touch: close: ", file, -1);
    fd = open(file->name, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
      return touch_failed("touch: open: ", file, -1);
  }

  if (close(fd) != 0)
    return touch_failed("touch: close: ", file, -1);
  return 0;
}
