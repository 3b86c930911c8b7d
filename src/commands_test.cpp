// commands_test.cpp: splitting recipes into lines with their prefix flags, the recipe
// printout, the automatic variables of a hand-built target, the recipe environment, the
// deletion of half-made targets and the empty recipe that starts no job.
#include "commands.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "dep.h"
#include "expand.h"
#include "filedef.h"
#include "job.h"
#include "make.h"
#include "read.h"
#include "rule.h"
#include "strcache.h"
#include "test_support.h"
#include "variable.h"

namespace {

// A recipe record holding TEXT, unsplit, as the reader makes it.
commands *recipe(const char *text, const char *makefile = "Makefile", unsigned long line = 3) {
  // Zeroed memory is the unsplit state: ncommand_lines is 0 and both arrays are null until
  // chop_commands fills them.
  commands *cmds = static_cast<commands *>(xcalloc(sizeof(commands)));
  cmds->fileinfo.filenm = makefile;
  cmds->fileinfo.lineno = line;
  // The record owns this copy, because free_recipe frees it and a string literal could not be
  // freed.
  cmds->commands = xstrdup(text);
  return cmds;
}

// Releases a record made by `recipe`, split or not: before the split the count is 0 and both
// arrays are null, which free accepts. The makefile name stays, since the record only borrows that
// pointer.
void free_recipe(commands *cmds) {
  for (unsigned int i = 0; i < cmds->ncommand_lines; ++i)
    free(cmds->command_lines[i]);
  free(cmds->command_lines);
  free(cmds->lines_flags);
  free(cmds->commands);
  free(cmds);
}

// The split lines of TEXT with their flags.
std::vector<std::pair<std::string, int>> chopped(const char *text) {
  // The lines are copied into strings before free_recipe runs, so the result outlives the record.
  commands *cmds = recipe(text);
  chop_commands(cmds);
  std::vector<std::pair<std::string, int>> lines;
  for (unsigned int i = 0; i < cmds->ncommand_lines; ++i)
    lines.emplace_back(cmds->command_lines[i], cmds->lines_flags[i]);
  free_recipe(cmds);
  return lines;
}

// Each case gets a fresh record, because a record is split only once. The prefix characters stay
// in the stored text; the flags byte merely reports them, so "-@echo hi" keeps its first two
// characters and has flags 4 | 2 = 6.
TEST(commands, chop_commands_splits_lines_and_reads_prefixes) {
  using lines = std::vector<std::pair<std::string, int>>;
  // Backslashes before a newline count in pairs. One or three of them leave the newline escaped,
  // so the line goes on with the backslash and newline kept in its text; two form a pair and the
  // newline splits. An empty line in the middle still counts as a line, while empty text gives
  // none.
  const std::pair<const char *, lines> cases[] = {
      {"", {}},
      {"echo hi\n", {{"echo hi", 0}}},
      {"-@echo hi\n", {{"-@echo hi", line_silent | line_noerror}}},
      {"@ - + x\n", {{"@ - + x", line_silent | line_noerror | line_recurse}}},
      {"+true\n", {{"+true", line_recurse}}},
      {"$(MAKE) -C sub\n", {{"$(MAKE) -C sub", line_recurse}}},
      {"cd x && ${MAKE}\n", {{"cd x && ${MAKE}", line_recurse}}},
      {"$(MAKE_COMMAND) x\n", {{"$(MAKE_COMMAND) x", 0}}},
      {"echo -@ x\n", {{"echo -@ x", 0}}},  // only leading characters are prefixes
      {"a\n\nb\n", {{"a", 0}, {"", 0}, {"b", 0}}},
      {"a\nb", {{"a", 0}, {"b", 0}}},  // the last line need not end in a newline
      {"echo a \\\n b\n@c\n", {{"echo a \\\n b", 0}, {"@c", line_silent}}},
      {"echo a \\\\\nb\n", {{"echo a \\\\", 0}, {"b", 0}}},
      {"echo a \\\\\\\nb\n", {{"echo a \\\\\\\nb", 0}}},
  };
  for (const auto &[text, expected] : cases) {
    // The cases share one assertion, so the trace is what tells which text failed.
    SCOPED_TRACE(text);
    EXPECT_EQ(expected, chopped(text));
  }
}

// A record may be shared by several targets, so a second call has to leave the first result alone.
TEST(commands, chop_commands_unions_recursion_and_splits_once) {
  commands *cmds = recipe("echo a\n+echo b\n");
  chop_commands(cmds);
  EXPECT_EQ(line_recurse, cmds->any_recurse);
  // A second split would give equal text, so the address of the array is compared and not its
  // contents.
  char **first = cmds->command_lines;
  chop_commands(cmds);
  EXPECT_EQ(first, cmds->command_lines);
  EXPECT_EQ(2u, cmds->ncommand_lines);
  free_recipe(cmds);

  // The "@" sets line_silent on the second line only, and any_recurse must not pick that bit up.
  cmds = recipe("echo a\n@echo b\n");
  chop_commands(cmds);
  EXPECT_EQ(0, cmds->any_recurse);
  free_recipe(cmds);

  chop_commands(nullptr);  // nothing to split, nothing to crash on
}

// With one_shell set, the newlines inside the recipe no longer split it; only the final one is
// dropped. The flags come from the start of the text, so the "-" of the second line adds nothing
// and the byte is 2, not 6.
TEST(commands, one_shell_recipe_is_one_line_flagged_by_its_first) {
  one_shell = 1;
  const auto lines = chopped("@echo a\n-false\necho b\n");
  // The switch is global, so it is cleared before the assertions: a failing ASSERT_EQ returns at
  // once and would leave it set for later tests.
  one_shell = 0;
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("@echo a\n-false\necho b", lines[0].first);
  EXPECT_EQ(line_silent, lines[0].second);
}

// What print_commands writes for CMDS.
std::string printed(const commands *cmds) {
  return captured_stdout([&] { print_commands(cmds); });
}

TEST(commands, print_commands_names_the_origin_and_uses_the_prefix) {
  // The second line begins with a tab of its own, which is kept behind the prefix and gives two
  // tabs in the output. The continuation "c" gets the prefix as well, although it belongs to the
  // same recipe line.
  commands *cmds = recipe("echo a\n\techo b \\\nc\n", "Makefile", 7);
  EXPECT_EQ("#  recipe to execute (from `Makefile', line 7):\n"
            "\techo a\n"
            "\t\techo b \\\n"
            "\tc\n",
            printed(cmds));
  free_recipe(cmds);

  // This text has no final newline, yet the printout ends in one.
  cmds = recipe("$(CC) -c $<", nullptr, 0);
  // The prefix is a global. The check that follows is an EXPECT, which does not return on failure,
  // so the reset below it is reached.
  cmd_prefix = '>';
  EXPECT_EQ("#  recipe to execute (built-in):\n>$(CC) -c $<\n", printed(cmds));
  cmd_prefix = '\t';
  free_recipe(cmds);
}

// A scratch directory with its own string cache, directory cache and file table; all comes
// back at scope exit. Records are left to the process's end, as the program leaves them.
class scratch {
public:
  // The members are constructed before this body runs, so both calls fill the fresh tables and not
  // the ones that were set aside.
  scratch() {
    init_global_tables();
    define_automatic_variables();
  }

private:
  // Members are destroyed in reverse order, so the directory, declared first, goes last, after the
  // caches and tables have been put back.
  scratch_dir dir_;
  fresh_strcache strings_;
  fresh_dir_cache dirs_;
  fresh_file_table file_table_;
  // Both pointers lead to records of a file table, so they are cleared along with it. The stem and
  // `$<` depend on them, and a record left from another test would change the results.
  scoped_value<file *> suffixes_{suffix_file, nullptr};
  scoped_value<file *> default_{default_file, nullptr};
  // Recipes see every exported global: other tests' variables must not reach them.
  fresh_global_variables globals_;
};

// Enters NAME with the prerequisites DEPS ("|" makes the rest order-only; a leading "*"
// marks a changed one, a leading "2" one that awaits secondary expansion).
file *target(const char *name, const std::vector<std::string> &deps = {}) {
  file *f = enter_file(strcache_add(name));
  // Points at the pointer that the next link goes into, first the head and then each `next`, so
  // the list keeps the order of DEPS without a special case for an empty list.
  dep **link = &f->deps;
  bool order_only = false;
  for (std::string w : deps) {
    if (w == "|") {
      order_only = true;
      continue;
    }
    // Zeroed, so `next` ends the list until another link is added, and the marks not set below are
    // off.
    dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
    // The star is looked for before the "2", so "*2x" carries both marks, while "2*x" would keep
    // the star in its name. A file name that itself starts with either character cannot be given
    // here.
    if (w[0] == '*') {
      d->changed = 1;
      w.erase(0, 1);
    }
    if (w[0] == '2') {
      d->need_2nd_expansion = 1;
      w.erase(0, 1);
      // A waiting link has only its unexpanded text and no file record, because the real name is
      // not known until the expansion.
      d->name = xstrdup(w.c_str());
    } else {
      d->file = enter_file(strcache_add(w.c_str()));
    }
    // The bar stays in force for the rest of the list, so every later word becomes order-only.
    d->ignore_mtime = order_only;
    *link = d;
    link = &d->next;
  }
  return f;
}

// TEXT expanded in F's chain, after F's automatic variables were set.
std::string automatic(file *f, const char *text) {
  // The file's own variable set has to exist before set_file_variables defines anything in it.
  // Both calls are repeated for each text, so one file can be expanded several times, with flags
  // changed in between.
  initialize_file_variables(f, 0);
  set_file_variables(f);
  char *s = allocated_variable_expand_for_file(text, f);
  // The expansion is allocated for the caller, so it is copied and then freed.
  std::string result = s;
  free(s);
  return result;
}

// `$+` keeps repeats and gives "a b a c/d.c b"; `$^` drops them and gives "a b c/d.c"; `$?` takes
// the changed ones, a and c/d.c. In the text the last bar belongs to `$|` and the others are
// separators.
TEST(commands, automatic_variables_list_prerequisites_by_kind) {
  scratch dir;
  file *f = target("out/prog", {"*a", "b", "a", "*c/d.c", "b", "|", "o1", "*c/d.c", "o2"});
  EXPECT_EQ("out/prog|a|a b a c/d.c b|a b c/d.c|a c/d.c|o1 o2", automatic(f, "$@|$<|$+|$^|$?|$|"));
  // c/d.c was listed normally and order-only: it is a normal one now, in both places.
  const dep *late = f->deps;
  // The bar made no link, so a, b, a, c/d.c, b and o1 come first, and six steps lead to the second
  // c/d.c.
  for (int i = 0; i < 6; ++i)
    late = late->next;
  EXPECT_STREQ("c/d.c", prereq_name(late));
  EXPECT_EQ(0u, late->ignore_mtime);
  // A name without a directory has "." as its D part, so "a b c/d.c" becomes ". . c".
  EXPECT_EQ("out|prog|. . c|a|a d.c", automatic(f, "$(@D)|$(@F)|$(^D)|$(<F)|$(?F)"));

  // Under this flag `$?` lists the unchanged b too, but still leaves out the order-only files.
  always_make_flag = 1;
  EXPECT_EQ("a b c/d.c", automatic(f, "$?"));
  always_make_flag = 0;

  // In `$||$*` the first bar belongs to the variable `$|` and the second is a separator, so seven
  // bars remain after the name.
  file *lone = target("lone");
  EXPECT_EQ("lone|||||||", automatic(lone, "$@|$%|$<|$^|$+|$?|$||$*"));

  // A link still waiting for secondary expansion is no prerequisite yet.
  file *second = target("second", {"2$$@.c", "x"});
  // x is second in the list, but it becomes `$<` because the waiting link before it is skipped.
  EXPECT_EQ("|x|x", automatic(second, "$<|$^|$+"));
}

TEST(commands, stem_comes_from_the_first_suffix_that_fits) {
  scratch dir;
  // The order of this list decides. Both .gz and .tar.gz end "x.tar.gz"; .gz comes first, so the
  // stem is "x.tar" and not "x".
  suffix_file = target(".SUFFIXES", {".o", ".c", ".gz", ".tar.gz"});
  EXPECT_EQ("foo", automatic(target("foo.c"), "$*"));
  // The name is nothing but the suffix, so no text is left for a stem.
  EXPECT_EQ("", automatic(target(".c"), "$*"));
  EXPECT_EQ("x.tar", automatic(target("x.tar.gz"), "$*"));  // the first listed, not the longest
  EXPECT_EQ("", automatic(target("README"), "$*"));
  // This stem is set beforehand and keeps its directory, which the D and F forms then split off.
  file *stemmed = target("lib/a.o");
  stemmed->stem = strcache_add("lib/a");
  EXPECT_EQ("lib/a|lib|a", automatic(stemmed, "$*|$(*D)|$(*F)"));
}

TEST(commands, default_recipe_makes_the_target_its_own_first_prerequisite) {
  scratch dir;
  default_file = enter_file(strcache_add(".DEFAULT"));
  default_file->cmds = recipe("echo $<\n");
  file *missing = target("missing", {"p"});
  // Both files point at the same record, as when `.DEFAULT` supplies the recipe. `$<` then names
  // the target itself, although p is its listed prerequisite.
  missing->cmds = default_file->cmds;
  EXPECT_EQ("missing", automatic(missing, "$<"));
  // A file without any recipe keeps its first prerequisite.
  EXPECT_EQ("p", automatic(target("norecipe", {"p"}), "$<"));
}

TEST(commands, built_in_variables_replace_the_environment_shell_only) {
  scratch dir;
  const variable *level = lookup_variable("MAKELEVEL", 9);
  ASSERT_NE(nullptr, level);
  EXPECT_EQ(std::to_string(makelevel), level->value);
  EXPECT_EQ(o_env, level->origin);
  const variable *makefiles = lookup_variable("MAKEFILES", 9);
  ASSERT_NE(nullptr, makefiles);
  EXPECT_EQ(v_ifset, makefiles->export_);
  // The F form is recursive, so it is worked out from the current `$<` at each use and needs no
  // new definition per target.
  const variable *part = lookup_variable("<F", 2);
  ASSERT_NE(nullptr, part);
  EXPECT_EQ(1u, part->recursive);
  EXPECT_EQ(o_automatic, part->origin);

  // The record is changed in place by the call that follows, so this pointer can be used to read
  // the new value.
  variable *shell = define_variable_global("SHELL", 5, "/bin/ksh", o_env, 1, nullptr);
  define_automatic_variables();
  EXPECT_STREQ("/bin/sh", shell->value);
  EXPECT_EQ(o_file, shell->origin);

  // A value from the command line outranks the built-in one, so this time the shell and its origin
  // must survive.
  define_variable_global("SHELL", 5, "/bin/zsh", o_command, 0, nullptr);
  define_automatic_variables();
  EXPECT_STREQ("/bin/zsh", lookup_variable("SHELL", 5)->value);
  EXPECT_EQ(o_command, lookup_variable("SHELL", 5)->origin);
}

// The entry NAME=... of ENV, or null.
const char *env_entry(char **env, const char *name) {
  // The "=" must follow the name directly, so looking for JT_FILE does not stop at an entry such
  // as JT_FILE2=x. The result points into ENV and must be read before free_env.
  const size_t length = strlen(name);
  for (char **e = env; *e != nullptr; ++e)
    if (strncmp(*e, name, length) == 0 && (*e)[length] == '=')
      return *e + length + 1;
  return nullptr;
}

// The array and each of its strings are separate allocations owned by the caller; a null pointer
// ends the array.
void free_env(char **env) {
  for (char **e = env; *e != nullptr; ++e)
    free(*e);
  free(env);
}

::variable *define(const char *name, const char *value, variable_origin origin, int recursive,
                   variable_export exp) {
  ::variable *v =
      define_variable_global(name, unsigned(strlen(name)), value, origin, recursive, nullptr);
  // The definition call takes no export setting, so it is set on the record afterwards.
  v->export_ = exp;
  return v;
}

TEST(commands, target_environment_follows_the_export_rules) {
  scratch dir;
  define("JT_EXPORTED", "yes", o_file, 0, v_export);
  define("JT_UNEXPORTED", "no", o_env, 0, v_noexport);
  // Under v_default the origin decides: values from the command line or the environment are passed
  // on, those from a makefile are not.
  define("JT_FILE", "file", o_file, 0, v_default);
  define("JT_COMMAND", "cmd", o_command, 0, v_default);
  define("JT_ENV", "a$$b$(JT_FILE)", o_env, 1, v_default);  // passed exactly as received
  // v_ifset passes a variable on unless its value is merely the built-in default, hence the pair
  // with different origins.
  define("JT_IFSET_DEFAULT", "d", o_default, 0, v_ifset);
  define("JT_IFSET_FILE", "f", o_file, 0, v_ifset);
  define("JT_AUTO", "auto", o_automatic, 0, v_default);
  define("jt.dotted", "dot", o_command, 0, v_default);  // no shell name
  // Expanded for the target being built, so JT_TARGET gives the target's "own" and not "global",
  // even though JT_TARGET itself is not exported.
  define("JT_RECURSIVE", "[$(JT_TARGET)]", o_file, 1, v_export);
  define("JT_TARGET", "global", o_file, 0, v_default);
  // Must not reach the recipe: the entry is always one more than makelevel, here 2 + 1 = 3,
  // whatever the makefile defines.
  define("MAKELEVEL", "7", o_file, 0, v_export);

  file *f = target("t");
  initialize_file_variables(f, 0);
  ::variable *tv = define_variable_for_file("JT_TARGET", 9, "own", o_file, 0, f);
  tv->per_target = 1;

  const unsigned int saved_level = makelevel;
  makelevel = 2;
  char **env = target_environment(f);
  makelevel = saved_level;

  EXPECT_STREQ("yes", env_entry(env, "JT_EXPORTED"));
  EXPECT_EQ(nullptr, env_entry(env, "JT_UNEXPORTED"));
  EXPECT_EQ(nullptr, env_entry(env, "JT_FILE"));
  EXPECT_STREQ("cmd", env_entry(env, "JT_COMMAND"));
  EXPECT_STREQ("a$$b$(JT_FILE)", env_entry(env, "JT_ENV"));
  EXPECT_EQ(nullptr, env_entry(env, "JT_IFSET_DEFAULT"));
  EXPECT_STREQ("f", env_entry(env, "JT_IFSET_FILE"));
  EXPECT_EQ(nullptr, env_entry(env, "JT_AUTO"));
  EXPECT_EQ(nullptr, env_entry(env, "jt.dotted"));
  EXPECT_STREQ("[own]", env_entry(env, "JT_RECURSIVE"));
  EXPECT_EQ(nullptr, env_entry(env, "JT_TARGET"));
  EXPECT_STREQ("3", env_entry(env, "MAKELEVEL"));
  // env_entry stops at the first match, so a second entry carrying the 7 would go unnoticed
  // without this count.
  int levels = 0;
  for (char **e = env; *e != nullptr; ++e)
    levels += strncmp(*e, "MAKELEVEL=", 10) == 0;
  EXPECT_EQ(1, levels);
  free_env(env);

  // Exporting everything takes makefile definitions, never automatic or unnamed ones; a
  // target's own value of an exported name wins over the global one.
  export_all_variables = 1;
  ::variable *g = define("JT_TARGET", "global", o_file, 0, v_export);
  // Starting from v_default shows that the v_export found after the call was written during it, on
  // the target's own variable.
  tv->export_ = v_default;
  env = target_environment(f);
  export_all_variables = 0;
  EXPECT_STREQ("file", env_entry(env, "JT_FILE"));
  EXPECT_EQ(nullptr, env_entry(env, "JT_AUTO"));
  EXPECT_EQ(nullptr, env_entry(env, "jt.dotted"));
  EXPECT_STREQ("own", env_entry(env, "JT_TARGET"));
  EXPECT_EQ(v_export, tv->export_);
  free_env(env);
  g->export_ = v_default;
}

TEST(commands, recipes_see_the_shell_they_were_started_with) {
  scratch dir;
  // The literals stored below are not allocated, so the saved pointers have to be put back before
  // the test ends.
  char *saved_value = shell_var.value;
  char *saved_name = shell_var.name;
  shell_var.name = const_cast<char *>("SHELL");
  shell_var.length = 5;
  shell_var.value = const_cast<char *>("/bin/login-shell");
  ::variable *v = define("SHELL", "/bin/sh", o_file, 0, v_noexport);

  // With no file, the environment is built from the global variables alone. The makefile's /bin/sh
  // is not exported, so recipes get the shell held in shell_var.
  char **env = target_environment(nullptr);
  EXPECT_STREQ("/bin/login-shell", env_entry(env, "SHELL"));
  free_env(env);

  // A null value means there was no SHELL at the start. The entry is then left out, and the
  // makefile's value does not take its place.
  shell_var.value = nullptr;
  env = target_environment(nullptr);
  EXPECT_EQ(nullptr, env_entry(env, "SHELL"));
  free_env(env);

  shell_var.value = saved_value;
  shell_var.name = saved_name;
  v->export_ = v_default;
}

TEST(commands, delete_target_removes_only_what_a_job_changed) {
  scratch dir;
  // A file counts as changed when its time on disk differs from its recorded last_mtime. Only
  // "untouched" will have a record that agrees with the disk.
  scratch_dir::write("changed", "new", 2'000'000'000, 0);
  scratch_dir::write("untouched", "old", 1'000'000'000, 0);
  scratch_dir::write("precious", "new", 2'000'000'000, 0);
  scratch_dir::write("phony", "new", 2'000'000'000, 0);
  ASSERT_EQ(0, mkdir("dir", 0755));

  const file_timestamp before = file_timestamp_cons(nullptr, 1'000'000'000, 0);
  file *changed = target("changed");
  file *untouched = target("untouched");
  file *precious = target("precious");
  file *phony = target("phony");
  file *directory = target("dir");
  file *gone = target("gone");
  // All but "untouched" are recorded as nonexistent, so those on disk look newly made. The
  // precious and phony files and the directory must therefore survive for what they are, not for
  // their times.
  for (file *f : {changed, untouched, precious, phony, directory, gone})
    f->last_mtime = f == untouched ? before : MTIME_NONEXISTENT;
  precious->precious = 1;
  phony->phony = 1;

  EXPECT_EQ("make: *** Deleting file `changed'\n",
            captured_stderr([&] { delete_target(changed, nullptr); }));
  EXPECT_FALSE(scratch_dir::exists("changed"));
  // The empty output matters as well: files that are kept, or were never there, cause no message.
  EXPECT_EQ("", captured_stderr([&] {
              for (file *f : {untouched, precious, phony, directory, gone})
                delete_target(f, nullptr);
            }));
  for (const char *name : {"untouched", "precious", "phony", "dir"})
    EXPECT_TRUE(scratch_dir::exists(name)) << name;

  scratch_dir::write("also", "new", 2'000'000'000, 0);
  EXPECT_EQ("make: *** [main] Deleting file `also'\n",
            captured_stderr([&] { delete_target(target("also"), "main"); }));
  EXPECT_FALSE(scratch_dir::exists("also"));
}

TEST(commands, delete_child_targets_covers_also_made_files_once) {
  scratch dir;
  scratch_dir::write("main.h", "x", 2'000'000'000, 0);
  scratch_dir::write("main.c", "x", 2'000'000'000, 0);
  file *c_file = target("main.c");
  file *h_file = target("main.h");
  // Both look newly made by the job, since they exist on disk but are recorded as nonexistent.
  c_file->last_mtime = h_file->last_mtime = MTIME_NONEXISTENT;
  dep *also = static_cast<dep *>(xcalloc(sizeof(dep)));
  also->file = h_file;
  c_file->also_make = also;

  // Value-initialised, so `deleted` starts at 0 and the first call does its work.
  child job{};
  job.file = c_file;
  // The child's own target goes first, without a bracketed name. The file made along with it
  // follows and names main.c as the target whose job made it.
  EXPECT_EQ("make: *** Deleting file `main.c'\nmake: *** [main.c] Deleting file `main.h'\n",
            captured_stderr([&] { delete_child_targets(&job); }));
  EXPECT_EQ(1u, job.deleted);

  // main.c again looks like a fresh result of the job, so only the `deleted` mark keeps the second
  // call from removing it.
  scratch_dir::write("main.c", "x", 2'000'000'000, 0);
  EXPECT_EQ("", captured_stderr([&] { delete_child_targets(&job); }));
  EXPECT_TRUE(scratch_dir::exists("main.c"));
}

TEST(commands, recipe_of_prefixes_only_finishes_without_a_job) {
  scratch dir;
  file *f = target("empty");
  f->is_target = 1;
  // Each line holds only prefix characters and blanks, so nothing is left for a shell to run.
  f->cmds = recipe("@-\n  \t\n-@@\n");
  execute_file_commands(f);
  EXPECT_EQ(cs_finished, f->command_state);
  EXPECT_EQ(0, f->update_status);
  EXPECT_EQ(nullptr, children);
  EXPECT_EQ(nullptr, f->variables);  // no automatic variables were computed
}

}  // namespace
