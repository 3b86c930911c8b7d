// file_test.cpp: time-stamp encoding, order and printing; the file table's lookups,
// double-colon chains, renames and merges; the prerequisite-chain helpers; the completion
// of the graph after reading (special targets, secondary expansion), the removal of
// intermediate files and the file section of the data-base printout.
#include "filedef.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "function.h"
#include "make.h"
#include "rule.h"
#include "strcache.h"
#include "test_support.h"
#include "variable.h"

namespace {

// Local time is UTC while a test runs, so printed times are the same everywhere.
class utc_zone {
public:
  // The order matters: the old value has to be read and copied out before TZ is overwritten,
  // because the destructor has nothing else to restore from.
  utc_zone() {
    const char *tz = getenv("TZ");
    // Unset and set-but-empty are different states: an empty TZ is put back as an empty string,
    // whereas an unset one is removed again by unsetenv.
    had_tz_ = tz != nullptr;
    // The text is copied because the pointer from getenv may be invalidated or overwritten by the
    // setenv below.
    if (had_tz_)
      saved_ = tz;
    setenv("TZ", "UTC0", 1);
    // The C library keeps its own parsed copy of the zone, so changing the environment is not
    // enough; tzset makes it read TZ again. The destructor needs the same call after it has
    // restored the variable.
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

// The result is copied into a std::string on return, so the local buffer does not escape.
std::string printed(file_timestamp ts) {
  char buf[FILE_TIMESTAMP_PRINT_SIZE];
  file_timestamp_sprintf(buf, ts);
  return buf;
}

// The expected values spell out the encoding: seconds shifted left by 30 bits, plus the
// nanoseconds, plus 3. So 1'000'000'000 s and 100 ns give (1'000'000'000 << 30) + 103. The offset
// of 3 keeps the lowest values free for the special times.
TEST(file, timestamp_encoding_round_trips_and_clamps) {
  utc_zone utc;
  struct row {
    std::time_t s;
    int ns;
    file_timestamp expected;
    const char *message;  // null: in range, nothing reported
  };
  // The largest second that fits is 17179869183, which is 2^34 - 1: shifted by 30 bits it still
  // fits in 64 bits, with room for the nanoseconds and the offset. One second more would need bit
  // 64, so that row is clamped to the same maximum. Negative seconds are clamped to the epoch,
  // whose code is 3, and their nanoseconds are dropped, as the row with 5 ns shows.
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
    // A clamped row cannot be decoded back to its input, so the round trip is checked just for the
    // rows that report nothing.
    if (c.message == nullptr) {
      EXPECT_EQ(static_cast<std::uint64_t>(c.s), file_timestamp_s(ts));
      EXPECT_EQ(c.ns, file_timestamp_ns(ts));
    }
  }
}

// With a null name the message says "Current time" where the file name would stand; -2 seconds is
// out of range and so forces the message.
TEST(file, timestamp_without_file_name_reports_current_time) {
  utc_zone utc;
  std::string err = captured_stderr([] { file_timestamp_cons(nullptr, -2, 0); });
  EXPECT_EQ("make: Current time: Timestamp out of range; substituting 1970-01-01 00:00:00\n", err);
}

// Because the seconds sit above the nanoseconds, comparing two codes as plain integers compares
// the times. Here b differs from a by 100 ns, and c, with zero nanoseconds but one second more,
// still comes after both.
TEST(file, timestamps_order_special_values_around_real_times) {
  const file_timestamp epoch = file_timestamp_cons("f", 0, 0);
  const file_timestamp a = file_timestamp_cons("f", 1'000'000'000, 100);
  const file_timestamp b = file_timestamp_cons("f", 1'000'000'000, 200);
  const file_timestamp c = file_timestamp_cons("f", 1'000'000'001, 0);
  // The epoch encodes as 3, so the three special values before it must fit below 3, while
  // MTIME_NEW must lie above the largest ordinary time. Code that compares time stamps with <
  // relies on this order.
  const std::vector<file_timestamp> ascending = {
      MTIME_UNKNOWN, MTIME_NONEXISTENT, MTIME_OLD, epoch, a, b, c, MTIME_ORDINARY_MAX, MTIME_NEW};
  for (size_t i = 1; i < ascending.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(ascending[i - 1], ascending[i]);
  }
  EXPECT_EQ(MTIME_ORDINARY_MIN, epoch);
}

TEST(file, timestamp_of_stat_keeps_nanoseconds) {
  // The name is a writable array because mkstemp replaces the X characters in place.
  char path[] = "/tmp/file_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The first element is the access time and the second the modification time; both are set alike,
  // to a value whose nine fractional digits are all significant, so any rounding would show.
  const timespec times[2] = {{1'000'000'000, 123456789}, {1'000'000'000, 123456789}};
  ASSERT_EQ(0, futimens(fd, times));
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  close(fd);
  // The file can go now: its status is already in st, and the path serves from here on just as a
  // name for the conversion.
  unlink(path);
  file_timestamp ts = file_timestamp_of_stat(path, st);
  EXPECT_EQ(1'000'000'000u, file_timestamp_s(ts));
  EXPECT_EQ(123456789, file_timestamp_ns(ts));
}

TEST(file, timestamp_printing_drops_trailing_zeros) {
  utc_zone utc;
  // 1309780800 is 2011-07-04 12:00:00 UTC. Zeros are dropped from the end of the nine-digit
  // fraction but kept at its start: 120000000 ns prints as .12, while 100 ns, which is 000000100,
  // prints as .0000001. A zero fraction loses its point as well.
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

// The reading is bracketed by two direct readings of the same clock, so the test needs no
// tolerance. It does assume that the clock is not set back between them.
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
  // The body runs before the members are destroyed, so the table can still be walked here and the
  // names in the cache are still valid.
  ~fresh_table() {
    hash_map(&files, free_record);
    // These records are no longer reachable through the table, so the walk above misses them. Each
    // is freed by itself without following its chain, so a test must hand over every entry of a
    // double-colon chain that was merged away.
    for (file *f : merged_away_)
      free_one(f);
  }
  // Records merged away leave the table; the test hands them here to be freed.
  void keep(file *f) { merged_away_.push_back(f); }

private:
  // The record owns its two chains but not its recipe: tests let cmds point at objects on their
  // own stack. A chain that another record has taken over must be detached first, or it would be
  // freed twice. Names kept as separately allocated text for secondary expansion are freed by the
  // tests that still hold them.
  static void free_one(file *f) {
    free_dep_chain(f->deps);
    free_dep_chain(f->also_make);
    free(f);
  }
  // Called by hash_map once for each item in the table. For a chain of three entries the table
  // holds the first, and the loop below frees the second and the third.
  static void free_record(void *item) {
    file *f = static_cast<file *>(item);
    // Entries after the first of a double-colon chain are reached only from the first.
    file *next = f->prev;
    // The link to the next entry was read above, since f must not be touched after this.
    free_one(f);
    for (f = next; f != nullptr && f->double_colon != nullptr; f = next) {
      next = f->prev;
      free_one(f);
    }
  }

  // The cache is declared before the table and is therefore destroyed after it, because the
  // records in the table point at names that live in the cache.
  fresh_strcache strings_;
  fresh_file_table table_;
  std::vector<file *> merged_away_;
};

// The name is interned first because a record keeps the pointer it is given, and
// verify_file_data_base reports names that do not come from the cache.
file *enter(const char *name) {
  return enter_file(strcache_add(name));
}

// A new entry of the double-colon target NAME, as a rule line `NAME::' makes it.
file *enter_double_colon(const char *name) {
  // For a name that already has a double-colon entry, enter appends a fresh record with
  // double_colon already set to the first one. On the first call the field is still null, and the
  // record becomes the head of its own chain.
  file *f = enter(name);
  if (f->double_colon == nullptr)
    f->double_colon = f;
  return f;
}

// A prerequisite chain of the files NAMES, as entered prerequisites: found first, as
// `enter_prereqs' does, so that a double-colon name gets no new entry.
dep *chain_of(const std::vector<const char *> &names) {
  dep *head = nullptr;
  // The link holds the address of the pointer to fill next, at first that of head. The first
  // element therefore needs no special case, and an empty list of names leaves head null.
  dep **link = &head;
  for (const char *name : names) {
    // The zeroed memory leaves next null and the flags clear, so the chain is properly ended after
    // each step.
    dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
    d->file = lookup_file(name);
    if (d->file == nullptr)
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

// Checks the state of a newly entered record, which later tests take for granted: status -1 for a
// file nothing has tried to make, no recipe started, and the record itself as the last of its
// chain.
TEST(file, enter_creates_once_and_lookup_finds_by_text) {
  fresh_table table;
  file *f = enter("foo.o");
  EXPECT_EQ(f, enter("foo.o"));
  EXPECT_STREQ("foo.o", f->name);
  // Both names are the same interned pointer at first. Re-keying a record changes hname alone and
  // renaming changes both, so the two can differ later.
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
  // Leading "./" parts go together with any extra slashes after them, so "././/./foo" finds foo.
  // If nothing is left, the name stands for the directory itself and finds the "./" record. A
  // trailing slash and "../" are not touched, hence the two null results.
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

// In spite of its name, prev leads from an entry to the one defined after it, and last on the
// first entry points at the end of the chain.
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
  // Three records were made but one slot is filled: the later entries hang from the first one and
  // are not in the table themselves.
  EXPECT_EQ(1u, files.ht_fill);
}

TEST(file, rename_to_a_new_name_rekeys_the_record) {
  fresh_table table;
  file *f = enter("a.c");
  // No record exists under the new name, so the same record is moved to its new key and nothing is
  // merged; renamed stays null for that reason.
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
  // Unlike the re-keying above, a rename changes both names, and it does so for the later entry as
  // well as for the one passed in.
  rename_file(first, strcache_add("e/x"));
  EXPECT_EQ(first, lookup_file("e/x"));
  for (file *f : {first, second}) {
    EXPECT_STREQ("e/x", f->hname);
    EXPECT_STREQ("e/x", f->name);
  }
}

// Here the new name already has a record, so the contents of the old one are joined into it and
// the old one keeps just a forwarding pointer in renamed.
TEST(file, merge_joins_prerequisites_flags_and_times) {
  fresh_table table;
  commands recipe{};
  file *from = enter("a.o");
  file *to = enter("obj/a.o");
  from->cmds = &recipe;
  from->deps = chain_of({"a.c", "a.h"});
  to->deps = chain_of({"config.h"});
  // Three flags are set on one record and one on the other; the merged record must show all four,
  // while a flag that neither had must stay clear.
  from->precious = from->phony = from->is_target = 1;
  to->updated = 1;
  from->last_mtime = 50;
  to->last_mtime = 40;
  from->mtime_before_update = 7;
  to->mtime_before_update = 9;
  // Registering the record before the rename does no harm: keep merely stores the pointer, and the
  // memory is released at scope exit.
  table.keep(from);

  std::string err = captured_stderr([&] { rename_file(from, to->hname); });
  EXPECT_EQ("", err);
  EXPECT_EQ(to, from->renamed);
  EXPECT_EQ(to, follow_renamed(from));
  EXPECT_EQ(to, lookup_file("obj/a.o"));
  EXPECT_EQ(nullptr, lookup_file("a.o"));
  EXPECT_EQ(&recipe, to->cmds);
  // The prerequisites of the target record come first and those of the merged one are appended in
  // their own order.
  EXPECT_EQ((std::vector<std::string>{"config.h", "a.c", "a.h"}), names_of(to->deps));
  EXPECT_TRUE(to->precious && to->phony && to->is_target && to->updated);
  EXPECT_FALSE(to->cmd_target || to->tried_implicit);
  // In both time fields the value of the merged-away record survives here: 50 over 40 for the last
  // modification, and 7 over 9 for the time before the update.
  EXPECT_EQ(50u, to->last_mtime);
  EXPECT_EQ(7u, to->mtime_before_update);
  // The merged-away record's prerequisites now belong to TO.
  from->deps = nullptr;
}

// When both records have different recipes, the one of the record already under the new name wins.
// The messages carry the position of the losing recipe, other.mk:7, and the first line tells where
// the winner came from, which depends on whether its file name is null.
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
    // The table outlives the iteration. In the second round b.o is a new record, because the
    // earlier one was merged away, while obj/b.o is the record from the first round.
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
    // The recipe lives on the stack of this iteration while the record is found again in the next,
    // so the pointer has to be cleared.
    to->cmds = nullptr;
  }
}

// Both records point at the same recipe object, so there is no conflict to report; equal pointers
// are what makes this differ from the previous test.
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
  // The statement runs in a child process, so neither its exit nor its table entries reach the
  // parent. The is_target mark is essential: a record that is just a prerequisite does not clash
  // with a double-colon one.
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
  // Both entries have left the table's own records, and free_one does not follow a chain, so each
  // is handed over separately.
  table.keep(from);
  table.keep(second);
  rename_file(from, to->hname);
  // The surviving record points at the old head through double_colon, so the entries remain
  // reachable from the new name, and the second entry is re-keyed along with the first.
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
  // The second merge does not rewrite the earlier forwarding pointer: a still leads to b, and
  // follow_renamed has to walk from a through b to c. For a record that was not merged it returns
  // the record itself.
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
  // Either side of the bar may be empty: "| x" gives one order-only name and "x |" one ordinary
  // name, without an empty element for the missing side. An empty text gives a null chain.
  const row cases[] = {
      {"b | c d", {{"b", false}, {"c", true}, {"d", true}}},
      {"a b", {{"a", false}, {"b", false}}},
      {"| x", {{"x", true}}},
      {"x |", {{"x", false}}},
      {"", {}},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.text);
    // split_prereqs takes a writable buffer, so each row is copied first.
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
  // The first % of each name is replaced and later ones stay: "a/%/b%" with stem s becomes a/s/b%.
  // With an empty stem "%.c" becomes .c, while a bare "%" becomes nothing and its link is dropped,
  // at the head of the chain as well as at the tail. A null stem means no substitution at all.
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
    // Null and empty stems must stay distinct: the first leaves names alone, the second removes
    // the percent sign.
    const char *stem = c.stem != nullptr ? strcache_add(c.stem) : nullptr;
    deps = enter_prereqs(deps, stem);
    EXPECT_EQ(c.names, names_of(deps));
    for (const dep *d = deps; d != nullptr; d = d->next) {
      // Once entered, a prerequisite is identified by its file record and no longer by text, so
      // name is cleared. The static pattern mark stays clear because nothing is left to substitute
      // later.
      EXPECT_EQ(nullptr, d->name);
      EXPECT_EQ(d->file, lookup_file(d->file->name));
      EXPECT_EQ(stem, d->stem);
      EXPECT_FALSE(d->staticpattern);
    }
    free_dep_chain(deps);
  }
}

// Text waiting for secondary expansion cannot name a file yet. The link is therefore returned as
// it was, with no record entered, but the stem and the static pattern mark are stored on it so
// that the substitution can be done once the text is expanded.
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
  // This text came from xstrdup and not from the string cache, so it is released by hand before
  // the link.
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
  // Cached names may be shared between the copies, but unexpanded text belongs to one link. If the
  // pointer were shared, releasing both chains would free the same text twice.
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

// With interned names the check prints nothing. Then a stem from outside the cache is put on the
// file and on its prerequisite; the first message is labelled with the file's name and the second
// with the prerequisite's.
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

// --- Completing the graph, intermediate files, the printout ---

// The settings that the completion pass and the removal of intermediate files read or
// write, restored at scope exit; the variable and function tables exist.
class saved_settings {
public:
  // The initialisers save the settings before the body changes suffix_file. In the tests this
  // object is declared after the fresh table and so is destroyed first, which puts suffix_file
  // back before the records it may point at are freed.
  saved_settings()
      : second_expansion_(second_expansion), snapped_deps_(snapped_deps),
        ignore_errors_(ignore_errors_flag), silent_(silent_flag), export_all_(export_all_variables),
        not_parallel_(not_parallel), just_print_(just_print_flag), question_(question_flag),
        touch_(touch_flag), db_level_(db_level), suffix_file_(suffix_file) {
    suffix_file = nullptr;
    init_global_tables();
  }
  ~saved_settings() {
    second_expansion = second_expansion_;
    snapped_deps = snapped_deps_;
    ignore_errors_flag = ignore_errors_;
    silent_flag = silent_;
    export_all_variables = export_all_;
    not_parallel = not_parallel_;
    just_print_flag = just_print_;
    question_flag = question_;
    touch_flag = touch_;
    db_level = db_level_;
    suffix_file = suffix_file_;
  }

private:
  int second_expansion_, snapped_deps_, ignore_errors_, silent_, export_all_, not_parallel_;
  int just_print_, question_, touch_, db_level_;
  file *suffix_file_;
};

// A target NAME with the entered prerequisites DEPS.
file *target(const char *name, const std::vector<const char *> &deps = {}) {
  file *f = enter(name);
  f->is_target = 1;
  // New prerequisites go after those already there, so calling this again for the same name
  // extends the chain instead of replacing it.
  dep **link = &f->deps;
  while (*link != nullptr)
    link = &(*link)->next;
  *link = chain_of(deps);
  return f;
}

// Appends to F a prerequisite holding TEXT for secondary expansion, as a rule line leaves it
// (its `$$' already turned into `$'); STEM for a static pattern rule.
dep *second_text(file *f, const char *text, const char *stem = nullptr) {
  // The text is a separate allocation, not an interned name, as the chain copying and the
  // expansion treat it as owned by its link.
  dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
  d->name = xstrdup(text);
  d->need_2nd_expansion = 1;
  if (stem != nullptr) {
    d->stem = strcache_add(stem);
    d->staticpattern = 1;
  }
  dep **link = &f->deps;
  while (*link != nullptr)
    link = &(*link)->next;
  *link = d;
  return d;
}

TEST(file, snap_deps_marks_the_prerequisites_of_special_targets) {
  fresh_table table;
  saved_settings settings;
  second_expansion = 0;
  file *clean = enter("clean");
  // A made-up time is stored in both fields to show that marking a file phony resets them to
  // nonexistent.
  clean->last_mtime = clean->mtime_before_update = 12345;
  target(".PHONY", {"clean"});
  // Every entry of the special target counts, and every entry of a double-colon file.
  file *keep = enter_double_colon("keep");
  file *keep2 = enter_double_colon("keep");
  file *precious = enter_double_colon(".PRECIOUS");
  precious->is_target = 1;
  precious->deps = chain_of({"a.o"});
  // This second entry is not marked as a target, unlike the first, yet its prerequisite still
  // becomes precious.
  file *precious2 = enter_double_colon(".PRECIOUS");
  precious2->deps = chain_of({"keep"});
  target(".INTERMEDIATE", {"mid.c"});
  target(".SECONDARY", {"sec.c"});
  target(".LOW_RESOLUTION_TIME", {"lib.a(x.o)"});
  file *plain = target("plain", {"clean", "keep", "mid.c"});
  // A stale updating mark is left on the file to check that the completion pass clears it.
  plain->updating = 1;

  snap_deps();

  EXPECT_EQ(1, snapped_deps);
  EXPECT_TRUE(clean->phony && clean->is_target);
  EXPECT_EQ(MTIME_NONEXISTENT, clean->last_mtime);
  EXPECT_EQ(MTIME_NONEXISTENT, clean->mtime_before_update);
  EXPECT_TRUE(keep->precious && keep2->precious && lookup_file("a.o")->precious);
  file *mid = lookup_file("mid.c");
  EXPECT_TRUE(mid->intermediate);
  EXPECT_FALSE(mid->secondary);
  file *sec = lookup_file("sec.c");
  EXPECT_TRUE(sec->intermediate && sec->secondary);
  EXPECT_TRUE(lookup_file("lib.a(x.o)")->low_resolution_time);
  // The marks apply to the files named by the special targets and do not spread to a target that
  // depends on them.
  EXPECT_FALSE(plain->phony || plain->precious || plain->intermediate || plain->updating);
  EXPECT_FALSE(clean->precious || clean->intermediate);
}

TEST(file, snap_deps_sets_recipe_flags_and_settings_only_for_real_targets) {
  struct row {
    const char *special;
    bool is_target;
    std::vector<const char *> deps;
    int file_flags;  // expected on the prerequisite x
    int *setting;
    int setting_value;
  };
  // An ignore or silent target without prerequisites switches the global setting, while one with
  // prerequisites marks those files and leaves the setting at 0. The parallel setting is switched
  // even when a prerequisite is given, and x is left as it was. When the name occurs merely as a
  // prerequisite, nothing changes in any row.
  const row cases[] = {
      {".IGNORE", true, {}, 0, &ignore_errors_flag, 1},
      {".IGNORE", true, {"x"}, line_noerror, &ignore_errors_flag, 0},
      {".IGNORE", false, {"x"}, 0, &ignore_errors_flag, 0},
      {".IGNORE", false, {}, 0, &ignore_errors_flag, 0},
      {".SILENT", true, {}, 0, &silent_flag, 1},
      {".SILENT", true, {"x"}, line_silent, &silent_flag, 0},
      {".SILENT", false, {}, 0, &silent_flag, 0},
      {".EXPORT_ALL_VARIABLES", true, {}, 0, &export_all_variables, 1},
      {".EXPORT_ALL_VARIABLES", false, {}, 0, &export_all_variables, 0},
      {".NOTPARALLEL", true, {"x"}, 0, &not_parallel, 1},
      {".NOTPARALLEL", false, {}, 0, &not_parallel, 0},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(std::string(c.special) + (c.is_target ? " target" : " prerequisite") +
                 (c.deps.empty() ? "" : " with x"));
    fresh_table table;
    saved_settings settings;
    second_expansion = ignore_errors_flag = silent_flag = 0;
    export_all_variables = not_parallel = 0;
    file *x = enter("x");
    // A flag is already present so that the check below shows the new flags being added to it and
    // not replacing it.
    x->command_flags = 1;
    file *special = target(c.special, c.deps);
    special->is_target = c.is_target;
    // Named only as a prerequisite, the special target is a record all the same.
    target("other", {c.special});

    snap_deps();

    EXPECT_EQ(1 | c.file_flags, x->command_flags);
    EXPECT_EQ(c.setting_value, *c.setting);
  }
}

TEST(file, bare_secondary_makes_every_file_intermediate_and_keeps_them_all) {
  // The setting it leaves behind lasts for the process, so the check runs in a child.
  EXPECT_EXIT(
      {
        fresh_table table;
        saved_settings settings;
        second_expansion = 0;
        just_print_flag = 1;
        target(".SECONDARY");
        file *a = target("a", {"b"});
        file *b = lookup_file("b");
        a->update_status = b->update_status = 0;
        snap_deps();
        bool ok = a->intermediate && b->intermediate && !a->secondary && !b->secondary;
        ok = ok && captured_stdout([] { remove_intermediates(0); }).empty();
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Each target covers one rule of the expansion. The links made from a text take the place of the
// link that held it, so the prerequisites around them keep their order.
TEST(file, snap_deps_expands_second_expansion_text_in_place) {
  fresh_table table;
  saved_settings settings;
  second_expansion = 1;

  // $@ and the order-only bar come from the expanded text; the links keep their places.
  file *x = target("x", {"a"});
  // This expands to "x.c | dir", so one link becomes two, the second order-only, and both end up
  // between a and the b appended below.
  second_text(x, "$@.c | dir");
  x->deps->next->next = chain_of({"b"});
  x->updating = 1;
  // $< and $^ see the prerequisites that need no expansion.
  file *z = target("z", {"p", "q"});
  // The automatic variable $^ is "p q", so the text becomes "p.x p q.y": the suffix sticks to the
  // last name alone, and p occurs in the chain a second time.
  second_text(z, "$<.x $^.y");
  // Nothing left after the expansion: the link goes.
  file *y = target("y");
  second_text(y, "$(nothing)");
  // Every `%' of a static pattern text is the stem, as `$*' is; F's own stem stays.
  file *o = target("foo.o");
  o->stem = strcache_add("kept");
  // Here each percent sign is replaced, so "%%" becomes foofoo. That differs from enter_prereqs,
  // which replaces the first one in a name and keeps the rest.
  second_text(o, "%.c $*.h %%", "foo");
  // The text is expanded in the target's own variable context.
  file *v = target("v");
  // The file needs its own variable set before a variable can be defined in it; the 3 in the next
  // call is the length of the name SRC.
  initialize_file_variables(v, 1);
  define_variable_for_file("SRC", 3, "v1.c v2.c", o_file, 0, v);
  second_text(v, "$(SRC)");

  snap_deps();

  struct row {
    file *f;
    std::vector<std::pair<std::string, bool>> deps;  // name, order-only
  };
  const row cases[] = {
      {x, {{"a", false}, {"x.c", false}, {"dir", true}, {"b", false}}},
      {z, {{"p", false}, {"q", false}, {"p.x", false}, {"p", false}, {"q.y", false}}},
      {y, {}},
      {o, {{"foo.c", false}, {"foo.h", false}, {"foofoo", false}}},
      {v, {{"v1.c", false}, {"v2.c", false}}},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.f->name);
    std::vector<std::pair<std::string, bool>> got;
    for (const dep *d = c.f->deps; d != nullptr; d = d->next) {
      EXPECT_FALSE(d->need_2nd_expansion);
      ASSERT_NE(nullptr, d->file);
      EXPECT_EQ(d->file, lookup_file(d->file->name));
      got.emplace_back(prereq_name(d), d->ignore_mtime);
    }
    EXPECT_EQ(c.deps, got);
  }
  EXPECT_FALSE(x->updating);
  EXPECT_STREQ("kept", o->stem);
  for (const dep *d = o->deps; d != nullptr; d = d->next)
    EXPECT_STREQ("foo", d->stem);
}

// For foo.z, $* is the name without a known suffix. The suffix .z becomes known when the text on
// .SUFFIXES is expanded, so the pass must deal with that record first, whatever its place in the
// table, to get foo.h.
TEST(file, snap_deps_expands_the_suffixes_before_the_files_that_use_them) {
  fresh_table table;
  saved_settings settings;
  second_expansion = 1;
  file *suffixes = target(".SUFFIXES");
  suffix_file = suffixes;
  initialize_file_variables(suffixes, 1);
  define_variable_for_file("SUFS", 4, ".z", o_file, 0, suffixes);
  second_text(suffixes, "$(SUFS)");
  // foo.z comes before .SUFFIXES in the table: its `$*' needs the expanded suffixes all
  // the same.
  file *foo = target("foo.z");
  second_text(foo, "$*.h");
  // The two slot addresses show the order in which the table is walked. The assertion guards the
  // premise of the test: if foo.z came later, the test would pass without proving anything.
  void **first = hash_find_slot(&files, foo);
  void **later = hash_find_slot(&files, suffixes);
  ASSERT_LT(first, later);

  snap_deps();

  EXPECT_EQ(std::vector<std::string>{".z"}, names_of(suffixes->deps));
  EXPECT_EQ(std::vector<std::string>{"foo.h"}, names_of(foo->deps));
}

TEST(file, snap_deps_leaves_files_entered_by_the_expansion_alone) {
  fresh_table table;
  saved_settings settings;
  second_expansion = 1;
  file *t = target("t");
  // Expanding this text enters a new file while the pass over the table is under way; the new
  // record must come out complete and without prerequisites.
  second_text(t, "new");
  snap_deps();
  file *entered = lookup_file("new");
  ASSERT_NE(nullptr, entered);
  EXPECT_EQ(std::vector<std::string>{"new"}, names_of(t->deps));
  EXPECT_EQ(nullptr, entered->deps);
}

// An intermediate file that something tried to make.
file *made_intermediate(const char *name) {
  // Status 0 stands for a successful attempt, where a new record has -1. No file is created on
  // disk, so tests that need one make it separately.
  file *f = enter(name);
  f->intermediate = 1;
  f->update_status = 0;
  return f;
}

TEST(file, remove_intermediates_visits_the_table_in_slot_order) {
  fresh_table table;
  saved_settings settings;
  // In this mode the names are listed without touching the disk, so none of the files has to
  // exist.
  just_print_flag = 1;
  // Three names share one first slot, so probing puts the later ones elsewhere: the order
  // is that of the slots, neither of entry nor of the names.
  for (const char *name : {"c.o", "gen.c", "a.o", "x.tab.c", "b.o", "lex.c", "y.c"})
    made_intermediate(name);
  // The captures are nested, the error stream inside the output stream, so that one call yields
  // both texts separately.
  std::string err;
  std::string out =
      captured_stdout([&] { err = captured_stderr([] { remove_intermediates(0); }); });
  // The expected order rests on the hash function and on the size of the table, so a change to
  // either can alter this line.
  EXPECT_EQ("rm a.o lex.c b.o c.o y.c gen.c x.tab.c\n", out);
  EXPECT_EQ("", err);
}

// Each file fails a different condition, so a condition that stopped working would show as one
// more deleted file or one more name in the output.
TEST(file, remove_intermediates_deletes_only_what_qualifies) {
  scratch_dir dir;
  fresh_table table;
  saved_settings settings;
  just_print_flag = silent_flag = question_flag = touch_flag = db_level = 0;
  const char *existing[] = {"gone.o", "untried.o", "kept.o", "opt.mk", "sec.o", "goal.o", "src.c"};
  for (const char *name : existing)
    scratch_dir::touch(name);
  made_intermediate("gone.o");
  made_intermediate("missing.o");  // no such file: skipped without a word
  made_intermediate("untried.o")->update_status = -1;
  made_intermediate("kept.o")->precious = 1;
  file *opt = made_intermediate("opt.mk");  // precious, but an optional makefile
  opt->precious = opt->dontcare = 1;
  made_intermediate("sec.o")->secondary = 1;
  made_intermediate("goal.o")->cmd_target = 1;
  enter("src.c")->update_status = 0;  // not intermediate

  std::string err;
  std::string out =
      captured_stdout([&] { err = captured_stderr([] { remove_intermediates(0); }); });
  // The optional makefile is deleted as well, but without being named here; the existence check
  // below is what proves that it went.
  EXPECT_EQ("rm gone.o\n", out);
  EXPECT_EQ("", err);
  for (const char *name : existing) {
    SCOPED_TRACE(name);
    bool removed = strcmp(name, "gone.o") == 0 || strcmp(name, "opt.mk") == 0;
    EXPECT_EQ(!removed, scratch_dir::exists(name));
  }
}

TEST(file, remove_intermediates_obeys_the_switches_and_the_signal) {
  struct row {
    const char *what;
    int sig, just_print, silent, question, touch, debug;
    const char *out;
    const char *err;
    bool deleted;
  };
  // At a normal end the names are gathered in one "rm" line on standard output, which silent mode
  // suppresses. After a signal each file gets its own message on standard error, and silent mode
  // does not suppress those. Just-print mode keeps the files, and after a signal it prints
  // nothing. The question and touch modes neither print nor delete.
  const row cases[] = {
      {"normal end", 0, 0, 0, 0, 0, 0, "rm i1 i2\n", "", true},
      {"-n", 0, 1, 0, 0, 0, 0, "rm i1 i2\n", "", false},
      {"-s", 0, 0, 1, 0, 0, 0, "", "", true},
      {"-s --debug=b", 0, 0, 1, 0, 0, debug_basic, "Removing intermediate files...\n", "", true},
      {"--debug=b", 0, 0, 0, 0, 0, debug_basic, "Removing intermediate files...\nrm i1 i2\n", "",
       true},
      {"signal", 1, 0, 0, 0, 0, 0, "",
       "make: *** Deleting intermediate file `i1'\nmake: *** Deleting intermediate file `i2'\n",
       true},
      {"signal -s", 1, 0, 1, 0, 0, 0, "",
       "make: *** Deleting intermediate file `i1'\nmake: *** Deleting intermediate file `i2'\n",
       true},
      {"signal -n", 1, 1, 0, 0, 0, 0, "", "", false},
      {"-q", 0, 0, 0, 1, 0, 0, "", "", false},
      {"-t", 0, 0, 0, 0, 1, 0, "", "", false},
  };
  for (const row &c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts with its own directory and table, because most rows delete the files.
    scratch_dir dir;
    fresh_table table;
    saved_settings settings;
    just_print_flag = c.just_print;
    silent_flag = c.silent;
    question_flag = c.question;
    touch_flag = c.touch;
    db_level = c.debug;
    // i1 and i2 take neighbouring slots, in this order.
    for (const char *name : {"i1", "i2"}) {
      scratch_dir::touch(name);
      made_intermediate(name);
    }
    std::string err;
    std::string out =
        captured_stdout([&] { err = captured_stderr([&] { remove_intermediates(c.sig); }); });
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(!c.deleted, scratch_dir::exists("i1"));
    EXPECT_EQ(!c.deleted, scratch_dir::exists("i2"));
  }
}

TEST(file, remove_intermediates_reports_a_failed_unlink_and_goes_on) {
  scratch_dir dir;
  fresh_table table;
  saved_settings settings;
  just_print_flag = silent_flag = question_flag = touch_flag = db_level = 0;
  // The message expected below is the text of the error Linux gives for unlinking a directory.
  ASSERT_EQ(0, mkdir("p", 0755));  // a directory cannot be unlinked
  scratch_dir::touch("q");
  made_intermediate("p");
  made_intermediate("q");
  std::string err;
  std::string out =
      captured_stdout([&] { err = captured_stderr([] { remove_intermediates(0); }); });
  // The failed name stays in the "rm" line, and the error does not stop the walk: q is still
  // removed.
  EXPECT_EQ("rm p q\n", out);
  EXPECT_EQ("make: unlink: p: Is a directory\n", err);
  EXPECT_TRUE(scratch_dir::exists("p"));
  EXPECT_FALSE(scratch_dir::exists("q"));
}

// A chain of prerequisites named NAMES that are not entered as files, so that the table
// holds only the records a test enters itself.
dep *names_chain(const std::vector<const char *> &names) {
  dep *head = nullptr;
  dep **link = &head;
  for (const char *name : names) {
    *link = static_cast<dep *>(xcalloc(sizeof(dep)));
    (*link)->name = strcache_add(name);
    link = &(*link)->next;
  }
  return head;
}

// The file section of the printout up to its statistics line.
std::string printed_files() {
  // The hash statistics after this marker are cut off so that the comparison does not depend on
  // them. If the marker is missing, the test fails but goes on, and substr then returns the whole
  // output.
  std::string out = captured_stdout([] { print_file_data_base(); });
  size_t stats = out.find("\n# files hash-table stats:\n# Load=");
  EXPECT_NE(std::string::npos, stats) << out;
  return out.substr(0, stats);
}

TEST(file, print_file_data_base_shows_every_record_and_its_entries) {
  utc_zone utc;
  fresh_table table;
  saved_settings settings;
  commands recipe{};
  recipe.fileinfo = {"Makefile", 4};
  recipe.commands = const_cast<char *>("echo hi");

  // p, q and r take neighbouring slots, in this order.
  file *p = enter_double_colon("p");
  p->is_target = 1;
  p->deps = names_chain({"q"});
  // With status 1 below, this gives the lines "File does not exist." and "Needs to be updated (-q
  // is set)."
  p->last_mtime = MTIME_NONEXISTENT;
  p->update_status = 1;
  file *p2 = enter_double_colon("p");
  p2->is_target = 1;
  p2->command_state = cs_deps_running;
  p2->last_mtime = MTIME_UNKNOWN;
  file *p3 = enter_double_colon("p");
  p3->is_target = 1;
  p3->cmds = &recipe;
  p3->last_mtime = file_timestamp_cons(nullptr, 1309780800, 500000000);
  p3->updated = 1;
  p3->update_status = 0;
  p3->command_state = cs_finished;

  file *q = enter("q");
  q->deps = names_chain({"b", "c", "d"});
  // Both c and d are order-only, yet the printout puts a single bar before the first of them: "q:
  // b | c d".
  q->deps->next->ignore_mtime = q->deps->next->next->ignore_mtime = 1;
  q->precious = q->phony = q->cmd_target = q->dontcare = q->intermediate = 1;
  q->tried_implicit = 1;
  q->stem = strcache_add("st");
  q->also_make = names_chain({"q.h", "q.out"});
  q->last_mtime = MTIME_OLD;
  q->update_status = 2;

  file *r = enter("r");
  r->is_target = 1;
  // The status is still -1 here, so the closing line comes from the running state; a recipe still
  // running at print time is reported as a bug.
  r->command_state = cs_running;

  // The recipe prints as the recipe printer has it, right after the third entry's lines.
  const std::string recipe_text = captured_stdout([&] { print_commands(&recipe); });
  // Since q is not marked as a target, it gets the "Not a target" line before its name. Its
  // prerequisites were not entered as files and therefore have no entries of their own.
  const std::string expected = std::string("\n# Files\n"
                                           "\n"
                                           "p:: q\n"
                                           "#  Implicit rule search has not been done.\n"
                                           "#  File does not exist.\n"
                                           "#  File has not been updated.\n"
                                           "#  Needs to be updated (-q is set).\n"
                                           "\n"
                                           "p::\n"
                                           "#  Implicit rule search has not been done.\n"
                                           "#  Modification time never checked.\n"
                                           "#  File has not been updated.\n"
                                           "#  Dependencies recipe running (THIS IS A BUG).\n"
                                           "\n"
                                           "p::\n"
                                           "#  Implicit rule search has not been done.\n"
                                           "#  Last modified 2011-07-04 12:00:00.5\n"
                                           "#  File has been updated.\n"
                                           "#  Successfully updated.\n") +
                               recipe_text +
                               "\n"
                               "# Not a target:\n"
                               "q: b | c d\n"
                               "#  Precious file (prerequisite of .PRECIOUS).\n"
                               "#  Phony target (prerequisite of .PHONY).\n"
                               "#  Command line target.\n"
                               "#  A default, MAKEFILES, or -include/sinclude makefile.\n"
                               "#  Implicit rule search has been done.\n"
                               "#  Implicit/static pattern stem: `st'\n"
                               "#  File is an intermediate prerequisite.\n"
                               "#  Also makes: q.h q.out\n"
                               "#  File is very old.\n"
                               "#  File has not been updated.\n"
                               "#  Failed to be updated.\n"
                               "\n"
                               "r:\n"
                               "#  Implicit rule search has not been done.\n"
                               "#  Modification time never checked.\n"
                               "#  File has not been updated.\n"
                               "#  Recipe currently running (THIS IS A BUG).\n";
  const std::string out = printed_files();
  // The common part is compared first and the length afterwards, so unexpected extra output is
  // shown alone in the second failure message.
  EXPECT_EQ(expected, out.substr(0, expected.size()));
  // What follows r belongs to the records the printout met after it: none here.
  EXPECT_EQ(expected.size(), out.size()) << out.substr(expected.size());
}

// The check runs in a child process because the printout ends in an abort, which would otherwise
// take the whole test program down.
TEST(file, print_file_data_base_stops_at_an_impossible_state) {
  // A status outside -1..2 is an internal error; a `cmd_state' outside its enumerators
  // cannot even be stored without undefined behaviour, so only the status is tried.
  EXPECT_EXIT(
      {
        fresh_table table;
        file *f = enter("broken");
        f->update_status = 7;
        print_file_data_base();
      },
      testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
