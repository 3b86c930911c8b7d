// file_test.cpp: time-stamp encoding, order and printing; the file table's lookups,
// double-colon chains, renames and merges; and the prerequisite-chain helpers.
#include "filedef.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "make.h"
#include "strcache.h"

namespace {

// What BODY writes on standard error.
std::string captured_stderr(const std::function<void()> &body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Local time is UTC while a test runs, so printed times are the same everywhere.
class utc_zone {
public:
  utc_zone() {
    const char *tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_)
      saved_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  ~utc_zone() {
    if (had_tz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  bool had_tz_;
  std::string saved_;
};

std::string printed(file_timestamp ts) {
  char buf[FILE_TIMESTAMP_PRINT_SIZE];
  file_timestamp_sprintf(buf, ts);
  return buf;
}

TEST(file, timestamp_encoding_round_trips_and_clamps) {
  utc_zone utc;
  struct row {
    std::time_t s;
    int ns;
    file_timestamp expected;
    const char *message;  // null: in range, nothing reported
  };
  const row cases[] = {
      {0, 0, 3, nullptr},
      {0, 999999999, 3 + 999999999, nullptr},
      {1, 0, (file_timestamp{1} << 30) + 3, nullptr},
      {1'000'000'000, 100, (file_timestamp{1'000'000'000} << 30) + 103, nullptr},
      {17179869183, 999999999, 0xFFFFFFFFFB9ACA02, nullptr},
      {17179869184, 0, 0xFFFFFFFFFB9ACA02,
       "make: x.c: Timestamp out of range; substituting 2514-05-30 01:53:03.999999999\n"},
      {-1, 0, 3, "make: x.c: Timestamp out of range; substituting 1970-01-01 00:00:00\n"},
      {-1'000'000, 5, 3, "make: x.c: Timestamp out of range; substituting 1970-01-01 00:00:00\n"},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + " s " + std::to_string(c.ns) + " ns");
    file_timestamp ts = 0;
    std::string err = captured_stderr([&] { ts = file_timestamp_cons("x.c", c.s, c.ns); });
    EXPECT_EQ(c.expected, ts);
    EXPECT_EQ(c.message != nullptr ? c.message : "", err);
    if (c.message == nullptr) {
      EXPECT_EQ(static_cast<std::uint64_t>(c.s), file_timestamp_s(ts));
      EXPECT_EQ(c.ns, file_timestamp_ns(ts));
    }
  }
}

TEST(file, timestamp_without_file_name_reports_current_time) {
  utc_zone utc;
  std::string err = captured_stderr([] { file_timestamp_cons(nullptr, -2, 0); });
  EXPECT_EQ("make: Current time: Timestamp out of range; substituting 1970-01-01 00:00:00\n", err);
}

TEST(file, timestamps_order_special_values_around_real_times) {
  const file_timestamp epoch = file_timestamp_cons("f", 0, 0);
  const file_timestamp a = file_timestamp_cons("f", 1'000'000'000, 100);
  const file_timestamp b = file_timestamp_cons("f", 1'000'000'000, 200);
  const file_timestamp c = file_timestamp_cons("f", 1'000'000'001, 0);
  const std::vector<file_timestamp> ascending = {
      MTIME_UNKNOWN, MTIME_NONEXISTENT, MTIME_OLD, epoch, a, b, c, MTIME_ORDINARY_MAX, MTIME_NEW};
  for (size_t i = 1; i < ascending.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(ascending[i - 1], ascending[i]);
  }
  EXPECT_EQ(MTIME_ORDINARY_MIN, epoch);
}

TEST(file, timestamp_of_stat_keeps_nanoseconds) {
  char path[] = "/tmp/file_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const timespec times[2] = {{1'000'000'000, 123456789}, {1'000'000'000, 123456789}};
  ASSERT_EQ(0, futimens(fd, times));
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  close(fd);
  unlink(path);
  file_timestamp ts = file_timestamp_of_stat(path, st);
  EXPECT_EQ(1'000'000'000u, file_timestamp_s(ts));
  EXPECT_EQ(123456789, file_timestamp_ns(ts));
}

TEST(file, timestamp_printing_drops_trailing_zeros) {
  utc_zone utc;
  const std::pair<int, const char *> cases[] = {
      {0, "2011-07-04 12:00:00"},
      {500000000, "2011-07-04 12:00:00.5"},
      {120000000, "2011-07-04 12:00:00.12"},
      {1, "2011-07-04 12:00:00.000000001"},
      {999999999, "2011-07-04 12:00:00.999999999"},
      {100, "2011-07-04 12:00:00.0000001"},
  };
  for (const auto &[ns, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text, printed(file_timestamp_cons(nullptr, 1309780800, ns)));
  }
  EXPECT_EQ("1970-01-01 00:00:00", printed(MTIME_ORDINARY_MIN));
}

TEST(file, timestamp_now_reads_the_nanosecond_clock) {
  timespec before, after;
  ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &before));
  int resolution = 0;
  file_timestamp now = file_timestamp_now(&resolution);
  ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &after));
  EXPECT_EQ(1, resolution);
  EXPECT_LE(file_timestamp_of_timespec(nullptr, before), now);
  EXPECT_LE(now, file_timestamp_of_timespec(nullptr, after));
}

// A fresh string cache and file table for one test; the records are freed at scope exit.
class fresh_table {
public:
  fresh_table() {
    strcache_test_isolate(true);
    saved_files_ = files;
    init_hash_files();
  }
  ~fresh_table() {
    hash_map(&files, free_record);
    for (file *f : merged_away_)
      free_one(f);
    hash_free(&files, 0);
    files = saved_files_;
    strcache_test_isolate(false);
  }
  // Records merged away leave the table; the test hands them here to be freed.
  void keep(file *f) { merged_away_.push_back(f); }

private:
  static void free_one(file *f) {
    free_dep_chain(f->deps);
    free_dep_chain(f->also_make);
    free(f);
  }
  static void free_record(void *item) {
    file *f = static_cast<file *>(item);
    // Entries after the first of a double-colon chain are reached only from the first.
    file *next = f->prev;
    free_one(f);
    for (f = next; f != nullptr && f->double_colon != nullptr; f = next) {
      next = f->prev;
      free_one(f);
    }
  }

  hash_table saved_files_;
  std::vector<file *> merged_away_;
};

file *enter(const char *name) {
  return enter_file(strcache_add(name));
}

// A new entry of the double-colon target NAME, as a rule line `NAME::' makes it.
file *enter_double_colon(const char *name) {
  file *f = enter(name);
  if (f->double_colon == nullptr)
    f->double_colon = f;
  return f;
}

// A prerequisite chain of the files NAMES, as entered prerequisites.
dep *chain_of(const std::vector<const char *> &names) {
  dep *head = nullptr;
  dep **link = &head;
  for (const char *name : names) {
    dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
    d->file = enter(name);
    *link = d;
    link = &d->next;
  }
  return head;
}

std::vector<std::string> names_of(const dep *d) {
  std::vector<std::string> names;
  for (; d != nullptr; d = d->next)
    names.push_back(prereq_name(d));
  return names;
}

TEST(file, enter_creates_once_and_lookup_finds_by_text) {
  fresh_table table;
  file *f = enter("foo.o");
  EXPECT_EQ(f, enter("foo.o"));
  EXPECT_STREQ("foo.o", f->name);
  EXPECT_EQ(f->name, f->hname);
  EXPECT_EQ(-1, f->update_status);
  EXPECT_EQ(cs_not_started, f->command_state);
  EXPECT_EQ(f, f->last);
  EXPECT_EQ(nullptr, f->double_colon);
  std::string copy = "foo.o";  // not interned: found by comparing texts
  EXPECT_EQ(f, lookup_file(copy.c_str()));
  EXPECT_EQ(nullptr, lookup_file("foo"));
}

TEST(file, lookup_drops_leading_dot_slashes) {
  fresh_table table;
  file *foo = enter("foo");
  file *dot = enter("./");
  const std::pair<const char *, file *> cases[] = {
      {"./foo", foo}, {".//foo", foo}, {"././foo", foo},  {"././/./foo", foo}, {"./", dot},
      {".//", dot},   {"././", dot},   {"foo/", nullptr}, {"../foo", nullptr},
  };
  for (const auto &[name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(expected, lookup_file(name));
  }
  // Entering keeps the name as given: the callers have normalised it already.
  EXPECT_STREQ("./bar", enter("./bar")->hname);
}

TEST(file, double_colon_entries_chain_in_definition_order) {
  fresh_table table;
  file *first = enter_double_colon("all");
  file *second = enter_double_colon("all");
  file *third = enter_double_colon("all");
  EXPECT_EQ(first, lookup_file("all"));
  EXPECT_EQ(second, first->prev);
  EXPECT_EQ(third, second->prev);
  EXPECT_EQ(nullptr, third->prev);
  EXPECT_EQ(third, first->last);
  for (file *f : {first, second, third}) {
    EXPECT_EQ(first, f->double_colon);
    EXPECT_EQ(first->hname, f->hname);
  }
  EXPECT_EQ(1u, files.ht_fill);
}

TEST(file, rename_to_a_new_name_rekeys_the_record) {
  fresh_table table;
  file *f = enter("a.c");
  rename_file(f, strcache_add("src/a.c"));
  EXPECT_EQ(nullptr, lookup_file("a.c"));
  EXPECT_EQ(f, lookup_file("src/a.c"));
  EXPECT_STREQ("src/a.c", f->name);
  EXPECT_EQ(nullptr, f->renamed);

  // Re-keying alone leaves the name that recipes and messages use.
  rehash_file(f, strcache_add("lib/a.c"));
  EXPECT_EQ(f, lookup_file("lib/a.c"));
  EXPECT_STREQ("src/a.c", f->name);
}

TEST(file, double_colon_chain_moves_as_one) {
  fresh_table table;
  file *first = enter_double_colon("x");
  file *second = enter_double_colon("x");
  // Re-keyed through a later entry: the first one is still the one in the table.
  rehash_file(second, strcache_add("d/x"));
  EXPECT_EQ(first, lookup_file("d/x"));
  EXPECT_EQ(nullptr, lookup_file("x"));
  for (file *f : {first, second}) {
    EXPECT_STREQ("d/x", f->hname);
    EXPECT_STREQ("x", f->name);
  }
  rename_file(first, strcache_add("e/x"));
  EXPECT_EQ(first, lookup_file("e/x"));
  for (file *f : {first, second}) {
    EXPECT_STREQ("e/x", f->hname);
    EXPECT_STREQ("e/x", f->name);
  }
}

TEST(file, merge_joins_prerequisites_flags_and_times) {
  fresh_table table;
  commands recipe{};
  file *from = enter("a.o");
  file *to = enter("obj/a.o");
  from->cmds = &recipe;
  from->deps = chain_of({"a.c", "a.h"});
  to->deps = chain_of({"config.h"});
  from->precious = from->phony = from->is_target = 1;
  to->updated = 1;
  from->last_mtime = 50;
  to->last_mtime = 40;
  from->mtime_before_update = 7;
  to->mtime_before_update = 9;
  table.keep(from);

  std::string err = captured_stderr([&] { rename_file(from, to->hname); });
  EXPECT_EQ("", err);
  EXPECT_EQ(to, from->renamed);
  EXPECT_EQ(to, follow_renamed(from));
  EXPECT_EQ(to, lookup_file("obj/a.o"));
  EXPECT_EQ(nullptr, lookup_file("a.o"));
  EXPECT_EQ(&recipe, to->cmds);
  EXPECT_EQ((std::vector<std::string>{"config.h", "a.c", "a.h"}), names_of(to->deps));
  EXPECT_TRUE(to->precious && to->phony && to->is_target && to->updated);
  EXPECT_FALSE(to->cmd_target || to->tried_implicit);
  EXPECT_EQ(50u, to->last_mtime);
  EXPECT_EQ(7u, to->mtime_before_update);
  // The merged-away record's prerequisites now belong to TO.
  from->deps = nullptr;
}

TEST(file, merge_keeps_the_recipe_of_the_record_renamed_to) {
  fresh_table table;
  struct row {
    const char *to_makefile;  // null: the recipe came from the implicit rule search
    const char *first_line;
  };
  const row cases[] = {
      {"Makefile", "other.mk:7: Recipe was specified for file `obj/b.o' at Makefile:3,\n"},
      {nullptr, "other.mk:7: Recipe for file `obj/b.o' was found by implicit rule search,\n"},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.first_line);
    commands from_recipe{}, to_recipe{};
    from_recipe.fileinfo = {"other.mk", 7};
    to_recipe.fileinfo = {c.to_makefile, 3};
    file *from = enter("b.o");
    file *to = enter("obj/b.o");
    from->cmds = &from_recipe;
    to->cmds = &to_recipe;
    table.keep(from);

    std::string err = captured_stderr([&] { rename_file(from, to->hname); });
    EXPECT_EQ(std::string(c.first_line) +
                  "other.mk:7: but `b.o' is now considered the same file as `obj/b.o'.\n"
                  "other.mk:7: Recipe for `b.o' will be ignored in favor of the one for "
                  "`obj/b.o'.\n",
              err);
    EXPECT_EQ(&to_recipe, to->cmds);
    to->cmds = nullptr;
  }
}

TEST(file, merge_with_a_shared_recipe_is_quiet) {
  fresh_table table;
  commands recipe{};
  file *from = enter("c.o");
  file *to = enter("obj/c.o");
  from->cmds = to->cmds = &recipe;
  table.keep(from);
  EXPECT_EQ("", captured_stderr([&] { rename_file(from, to->hname); }));
  EXPECT_EQ(&recipe, to->cmds);
}

TEST(file, merge_of_single_and_double_colon_targets_is_fatal) {
  fresh_table table;
  EXPECT_EXIT(
      {
        file *from = enter("s");
        from->is_target = 1;
        file *to = enter_double_colon("d/s");
        rename_file(from, to->hname);
      },
      testing::ExitedWithCode(2),
      "can't rename single-colon `s' to double-colon `d/s'\\.  Stop\\.");
  EXPECT_EXIT(
      {
        file *from = enter_double_colon("t");
        file *to = enter("d/t");
        to->is_target = 1;
        rename_file(from, to->hname);
      },
      testing::ExitedWithCode(2),
      "can't rename double-colon `t' to single-colon `d/t'\\.  Stop\\.");
}

TEST(file, merge_of_double_colon_into_a_mere_prerequisite_keeps_the_chain) {
  fresh_table table;
  file *from = enter_double_colon("u");
  file *second = enter_double_colon("u");
  file *to = enter("d/u");
  table.keep(from);
  table.keep(second);
  rename_file(from, to->hname);
  EXPECT_EQ(from, to->double_colon);
  EXPECT_EQ(to, follow_renamed(from));
  EXPECT_STREQ("d/u", second->hname);
}

TEST(file, follow_renamed_reaches_the_end_of_several_merges) {
  fresh_table table;
  file *a = enter("a");
  file *b = enter("b");
  file *c = enter("c");
  table.keep(a);
  table.keep(b);
  rename_file(a, b->hname);
  rename_file(b, c->hname);
  EXPECT_EQ(b, a->renamed);
  EXPECT_EQ(c, follow_renamed(a));
  EXPECT_EQ(c, follow_renamed(c));
  EXPECT_EQ(c, lookup_file("c"));
  EXPECT_EQ(nullptr, lookup_file("b"));
}

TEST(file, split_prereqs_marks_the_names_after_the_bar_order_only) {
  fresh_table table;
  struct row {
    const char *text;
    std::vector<std::pair<std::string, bool>> deps;  // name, order-only
  };
  const row cases[] = {
      {"b | c d", {{"b", false}, {"c", true}, {"d", true}}},
      {"a b", {{"a", false}, {"b", false}}},
      {"| x", {{"x", true}}},
      {"x |", {{"x", false}}},
      {"", {}},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    dep *deps = split_prereqs(text.data());
    std::vector<std::pair<std::string, bool>> got;
    for (const dep *d = deps; d != nullptr; d = d->next)
      got.emplace_back(d->name, d->ignore_mtime);
    EXPECT_EQ(c.deps, got);
    free_dep_chain(deps);
  }
}

TEST(file, enter_prereqs_puts_the_stem_for_the_percent) {
  fresh_table table;
  struct row {
    std::vector<const char *> patterns;
    const char *stem;
    std::vector<std::string> names;
  };
  const row cases[] = {
      {{"%.c", "x.h"}, "foo", {"foo.c", "x.h"}}, {{"%.c"}, "", {".c"}},
      {{"%", "%.c", "%"}, "", {".c"}},           {{"a/%/b%"}, "s", {"a/s/b%"}},
      {{"plain"}, nullptr, {"plain"}},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.names.front());
    dep *deps = nullptr;
    dep **link = &deps;
    for (const char *pattern : c.patterns) {
      *link = static_cast<dep *>(xcalloc(sizeof(dep)));
      (*link)->name = strcache_add(pattern);
      link = &(*link)->next;
    }
    const char *stem = c.stem != nullptr ? strcache_add(c.stem) : nullptr;
    deps = enter_prereqs(deps, stem);
    EXPECT_EQ(c.names, names_of(deps));
    for (const dep *d = deps; d != nullptr; d = d->next) {
      EXPECT_EQ(nullptr, d->name);
      EXPECT_EQ(d->file, lookup_file(d->file->name));
      EXPECT_EQ(stem, d->stem);
      EXPECT_FALSE(d->staticpattern);
    }
    free_dep_chain(deps);
  }
}

TEST(file, enter_prereqs_leaves_second_expansion_text_alone) {
  fresh_table table;
  dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
  d->name = xstrdup("$$@.c");
  d->need_2nd_expansion = 1;
  const char *stem = strcache_add("s");
  EXPECT_EQ(d, enter_prereqs(d, stem));
  EXPECT_STREQ("$$@.c", d->name);
  EXPECT_EQ(nullptr, d->file);
  EXPECT_EQ(stem, d->stem);
  EXPECT_TRUE(d->staticpattern);
  EXPECT_EQ(nullptr, lookup_file("$$@.c"));
  free(const_cast<char *>(d->name));
  free(d);
}

TEST(file, copy_dep_chain_shares_names_but_owns_unexpanded_text) {
  fresh_table table;
  dep *deps = chain_of({"a", "b"});
  deps->changed = 1;
  deps->next->name = strcache_add("b-name");
  dep *second = static_cast<dep *>(xcalloc(sizeof(dep)));
  second->name = xstrdup("$(X)");
  second->need_2nd_expansion = 1;
  deps->next->next = second;

  dep *copy = copy_dep_chain(deps);
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(deps, copy);
  EXPECT_EQ(deps->file, copy->file);
  EXPECT_EQ(1, copy->changed);
  EXPECT_EQ(deps->next->name, copy->next->name);
  const dep *copied_second = copy->next->next;
  ASSERT_NE(nullptr, copied_second);
  EXPECT_NE(second->name, copied_second->name);
  EXPECT_STREQ("$(X)", copied_second->name);
  EXPECT_EQ(nullptr, copied_second->next);
  EXPECT_EQ(nullptr, copy_dep_chain(nullptr));

  free(const_cast<char *>(copied_second->name));
  free(const_cast<char *>(second->name));
  free_dep_chain(copy);
  free_dep_chain(deps);
}

TEST(file, set_command_state_reaches_the_files_also_made) {
  fresh_table table;
  file *f = enter("y.tab.c");
  f->also_make = chain_of({"y.tab.h", "y.output"});
  file *other = enter("other");
  set_command_state(f, cs_running);
  EXPECT_EQ(cs_running, f->command_state);
  for (const dep *d = f->also_make; d != nullptr; d = d->next)
    EXPECT_EQ(cs_running, d->file->command_state);
  EXPECT_EQ(cs_not_started, other->command_state);
}

TEST(file, verify_reports_only_names_not_interned) {
  fresh_table table;
  file *f = enter("t");
  f->deps = chain_of({"p"});
  f->deps->stem = strcache_add("s");
  EXPECT_EQ("", captured_stderr(verify_file_data_base));

  std::string stem = "loose";
  f->stem = stem.c_str();
  f->deps->stem = stem.c_str();
  EXPECT_EQ("make: t: Field 'stem' not cached: loose\n\n"
            "make: p: Field 'stem' not cached: loose\n\n",
            captured_stderr(verify_file_data_base));
  f->stem = nullptr;
}

}  // namespace
