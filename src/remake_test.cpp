// remake_test.cpp: modification times of real files (nanoseconds, missing paths, -L along
// symbolic links, times in the future), the storing of times in file records, the library
// search for -lNAME, and touching under -t.
#include "remake.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "filedef.h"
#include "hash.h"
#include "make.h"
#include "strcache.h"
#include "test_support.h"
#include "variable.h"

namespace {

// A string cache and a file table of their own for one test, which goes with a scratch_dir
// declared before it; the records are freed and the switches the tests set are put back at
// scope exit. Files get the times a test gives them, never the clock's.
class fresh_tables {
public:
  fresh_tables() { init_global_tables(); }
  ~fresh_tables() {
    check_symlink_flag = 0;
    silent_flag = 0;
    clock_skew_detected = 0;
    hash_map(&files, free_record);
  }

private:
  // Frees a record of the table and the double-colon entries that only it reaches.
  static void free_record(void *item) {
    file *f = static_cast<file *>(item);
    file *next = f->prev;
    free_dep_chain(f->deps);
    free(f);
    for (f = next; f != nullptr; f = next) {
      next = f->prev;
      free_dep_chain(f->deps);
      free(f);
    }
  }

  fresh_strcache strings_;
  fresh_file_table file_table_;
};

file_timestamp ts(time_t s, int ns) {
  return file_timestamp_cons(nullptr, s, ns);
}

file *enter(const char *name) {
  return enter_file(strcache_add(name));
}

void set_libpatterns(const char *value) {
  define_variable_global(".LIBPATTERNS", 12, value, o_file, 0, nullptr);
}

std::string contents_of(const char *name) {
  FILE *f = fopen(name, "r");
  EXPECT_NE(f, nullptr) << name;
  std::string text;
  int c;
  while (f != nullptr && (c = getc(f)) != EOF)
    text += static_cast<char>(c);
  if (f != nullptr)
    fclose(f);
  return text;
}

TEST(remake, name_mtime_keeps_nanoseconds_and_quietly_misses_absent_paths) {
  scratch_dir dir;
  fresh_tables tables;
  dir.write("prog.o", "", 1'000'000'000, 100);
  dir.write("prog.c", "", 1'000'000'000, 200);
  dir.write("plain", "", 1'200'000'000, 0);

  const std::pair<const char *, file_timestamp> cases[] = {
      {"prog.o", ts(1'000'000'000, 100)},
      {"prog.c", ts(1'000'000'000, 200)},
      {"./plain", ts(1'200'000'000, 0)},
      {"missing", MTIME_NONEXISTENT},
      {"missing/below", MTIME_NONEXISTENT},
      {"plain/below", MTIME_NONEXISTENT},  // a file where a directory should be
  };
  for (const auto &[name, expected] : cases) {
    SCOPED_TRACE(name);
    file_timestamp got = 0;
    EXPECT_EQ("", captured_stderr([&, name = name] { got = name_mtime(name); }));
    EXPECT_EQ(expected, got);
  }
  EXPECT_LT(name_mtime("prog.o"), name_mtime("prog.c"));
}

TEST(remake, name_mtime_takes_the_newest_link_only_under_check_symlink) {
  scratch_dir dir;
  fresh_tables tables;
  dir.write("target", "", 1'000'000'000, 0);
  dir.link("newer_link", "target", 1'100'000'000);
  dir.link("older_link", "target", 900'000'000);
  dir.link("chain", "newer_link", 1'050'000'000);  // the link in the middle is the newest
  dir.link("dangling", "nowhere", 1'300'000'000);
  dir.subdir("sub");
  dir.write("sub/t", "", 1'000'000'000, 0);
  dir.link("sub/rel", "t", 1'400'000'000);  // relative to the link's own directory
  dir.link("sub/up", "../target", 1'500'000'000);

  struct row {
    const char *name;
    file_timestamp plain;
    file_timestamp with_links;
  };
  const row cases[] = {
      {"target", ts(1'000'000'000, 0), ts(1'000'000'000, 0)},
      {"newer_link", ts(1'000'000'000, 0), ts(1'100'000'000, 0)},
      {"older_link", ts(1'000'000'000, 0), ts(1'000'000'000, 0)},
      {"chain", ts(1'000'000'000, 0), ts(1'100'000'000, 0)},
      {"dangling", MTIME_NONEXISTENT, ts(1'300'000'000, 0)},
      {"sub/rel", ts(1'000'000'000, 0), ts(1'400'000'000, 0)},
      {"sub/up", ts(1'000'000'000, 0), ts(1'500'000'000, 0)},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.name);
    check_symlink_flag = 0;
    EXPECT_EQ(r.plain, name_mtime(r.name));
    check_symlink_flag = 1;
    EXPECT_EQ(r.with_links, name_mtime(r.name));
  }
}

TEST(remake, f_mtime_stores_the_time_in_every_double_colon_entry) {
  scratch_dir dir;
  fresh_tables tables;
  dir.write("dc", "", 1'000'000'000, 5);
  file *first = enter("dc");
  first->double_colon = first;
  file *second = enter("dc");
  file *third = enter("dc");
  ASSERT_EQ(first->prev, second);
  ASSERT_EQ(second->prev, third);

  EXPECT_EQ(ts(1'000'000'000, 5), f_mtime(second, 1));
  for (file *f : {first, second, third})
    EXPECT_EQ(ts(1'000'000'000, 5), f->last_mtime);
}

TEST(remake, f_mtime_keeps_an_existing_file_from_counting_as_intermediate) {
  scratch_dir dir;
  fresh_tables tables;
  dir.write("there", "", 1'000'000'000, 0);

  struct row {
    const char *name;
    bool tried_implicit;
    cmd_state state;
    bool stays_intermediate;
  };
  const row cases[] = {
      {"there", false, cs_not_started, false},  // nothing here made it: not ours to delete
      {"absent", false, cs_not_started, true},
      {"there", true, cs_not_started, true},  // an implicit rule chain may have made it
      {"there", false, cs_running, true},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(std::string(r.name) + (r.tried_implicit ? " searched" : "") +
                 (r.state == cs_running ? " running" : ""));
    file *f = enter(r.name);
    f->intermediate = 1;
    f->tried_implicit = r.tried_implicit;
    f->command_state = r.state;
    f_mtime(f, 1);
    EXPECT_EQ(r.stays_intermediate, f->intermediate != 0);
  }
}

TEST(remake, a_time_in_the_future_is_reported_once_with_its_distance) {
  struct row {
    double ahead;         // seconds after now
    const char *printed;  // the distance as the warning shows it
  };
  const row cases[] = {
      {150.5, "150"},  // whole seconds from 99 s on
      {2.5, "2.5"},    // two significant digits below that
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.printed);
    scratch_dir dir;
    fresh_tables tables;
    timespec now;
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    long long ahead_ns = static_cast<long long>(r.ahead * 1e9) + now.tv_nsec;
    dir.write("future", "", now.tv_sec + ahead_ns / 1'000'000'000, ahead_ns % 1'000'000'000);
    dir.write("later", "", now.tv_sec + 3600, 0);

    EXPECT_EQ(std::string("make: Warning: File `future' has modification time ") + r.printed +
                  " s in the future\n",
              captured_stderr([] { f_mtime(enter("future"), 1); }));
    EXPECT_EQ(1, clock_skew_detected);
    // Once per run: the next file in the future is not reported.
    EXPECT_EQ("", captured_stderr([] { f_mtime(enter("later"), 1); }));
  }
}

TEST(remake, a_time_in_the_future_goes_unreported_for_a_file_already_made) {
  scratch_dir dir;
  fresh_tables tables;
  timespec now;
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
  dir.write("made", "", now.tv_sec + 3600, 0);
  file *f = enter("made");
  f->updated = 1;
  EXPECT_EQ("", captured_stderr([f] { f_mtime(f, 1); }));
  EXPECT_EQ(0, clock_skew_detected);
}

TEST(remake, f_mtime_resolves_a_library_prerequisite_only_when_searching) {
  scratch_dir dir;
  fresh_tables tables;
  set_libpatterns("lib%.so lib%.a");
  dir.write("libfoo.a", "", 1'000'000'000, 7);

  file *lib = enter("-lfoo");
  EXPECT_EQ(MTIME_NONEXISTENT, f_mtime(lib, 0));
  EXPECT_STREQ("-lfoo", lib->hname);

  EXPECT_EQ(ts(1'000'000'000, 7), f_mtime(lib, 1));
  lib = follow_renamed(lib);
  // Re-keyed under the library's path; the name follows only once it is known that the
  // library need not be remade.
  EXPECT_STREQ("libfoo.a", lib->hname);
  EXPECT_STREQ("-lfoo", lib->name);
  EXPECT_EQ(lib, lookup_file("libfoo.a"));
  EXPECT_EQ(ts(1'000'000'000, 7), lib->last_mtime);
}

TEST(remake, library_search_takes_the_first_pattern_found_in_the_current_directory) {
  struct row {
    const char *patterns;
    std::vector<const char *> present;
    const char *found;  // null: nothing
  };
  const row cases[] = {
      {"lib%.so lib%.a", {"libfoo.a"}, "libfoo.a"},
      {"lib%.so lib%.a", {"libfoo.a", "libfoo.so"}, "libfoo.so"},
      {"lib%.a lib%.so", {"libfoo.a", "libfoo.so"}, "libfoo.a"},
      {"  %.kmk\t", {"foo.kmk"}, "foo.kmk"},
      {"lib\\%%.a", {"lib%foo.a"}, "lib%foo.a"},  // a quoted percent is kept
      {"lib%.so lib%.a", {"libbar.a"}, nullptr},
      {"", {"libfoo.a"}, nullptr},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.patterns);
    scratch_dir dir;
    fresh_tables tables;
    set_libpatterns(r.patterns);
    time_t s = 1'000'000'000;
    for (const char *name : r.present)
      dir.write(name, "", ++s, 0);

    file_timestamp mtime = MTIME_UNKNOWN;
    const char *found = library_search("-lfoo", &mtime);
    if (r.found == nullptr) {
      EXPECT_EQ(nullptr, found);
      EXPECT_EQ(MTIME_UNKNOWN, mtime);
      continue;
    }
    ASSERT_NE(nullptr, found);
    EXPECT_STREQ(r.found, found);
    EXPECT_TRUE(strcache_iscached(found));
    EXPECT_EQ(name_mtime(r.found), mtime);
    EXPECT_EQ(found, library_search("-lfoo", nullptr));  // the time is optional
  }
}

TEST(remake, library_search_skips_and_reports_words_without_percent) {
  scratch_dir dir;
  fresh_tables tables;
  set_libpatterns("libfoo.a lib%.a");
  dir.write("libfoo.a", "", 1'000'000'000, 0);
  const char *found = nullptr;
  EXPECT_EQ("make: .LIBPATTERNS element `libfoo.a' is not a pattern\n",
            captured_stderr([&] { found = library_search("-lfoo", nullptr); }));
  EXPECT_STREQ("libfoo.a", found);
}

TEST(remake, library_search_orders_the_standard_directories_alike_on_every_call) {
  // Some name that the standard directories hold on this machine.
  DIR *d = opendir("/usr/lib");
  if (d == nullptr)
    GTEST_SKIP() << "no /usr/lib";
  std::string name;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') {
      name = e->d_name;
      break;
    }
  closedir(d);
  if (name.empty())
    GTEST_SKIP() << "/usr/lib is empty";

  std::string expected;
  for (const char *std_dir : {"/lib", "/usr/lib", "/usr/local/lib"}) {
    struct stat st;
    if (stat((std::string(std_dir) + "/" + name).c_str(), &st) == 0) {
      expected = std::string(std_dir) + "/" + name;
      break;
    }
  }

  scratch_dir dir;
  fresh_tables tables;
  set_libpatterns("nothing-%-here %");
  const std::string lib = "-l" + name;
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    const char *found = library_search(lib.c_str(), nullptr);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(expected, found);
  }

  // The current directory comes before them all.
  dir.write(name, "", 1'000'000'000, 0);
  EXPECT_STREQ(name.c_str(), library_search(lib.c_str(), nullptr));
}

TEST(remake, touch_file_renews_the_time_and_keeps_the_contents) {
  struct row {
    const char *name;
    const char *before;  // null: the file does not exist
    const char *after;
  };
  const row cases[] = {
      {"empty", "", ""},
      {"full", "contents\n", "contents\n"},
      {"new", nullptr, ""},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.name);
    scratch_dir dir;
    fresh_tables tables;
    if (r.before != nullptr)
      dir.write(r.name, r.before, 1'000'000'000, 0);
    file *f = enter(r.name);
    int status = -1;
    EXPECT_EQ(std::string("touch ") + r.name + "\n",
              captured_stdout([&] { status = touch_file(f); }));
    EXPECT_EQ(0, status);
    EXPECT_EQ(r.after, contents_of(r.name));
    EXPECT_GT(name_mtime(r.name), ts(1'000'000'000, 0));
  }
}

TEST(remake, touch_file_is_silent_under_s_and_reports_what_failed) {
  scratch_dir dir;
  fresh_tables tables;
  silent_flag = 1;
  dir.write("quiet", "", 1'000'000'000, 0);
  file *quiet = enter("quiet");
  EXPECT_EQ("", captured_stdout([&] { EXPECT_EQ(0, touch_file(quiet)); }));
  EXPECT_GT(name_mtime("quiet"), ts(1'000'000'000, 0));

  file *nowhere = enter("nodir/x");
  int status = 0;
  EXPECT_EQ(std::string("make: touch: open: nodir/x: ") + strerror(ENOENT) + "\n",
            captured_stderr([&] { status = touch_file(nowhere); }));
  EXPECT_EQ(1, status);
}

}  // namespace
