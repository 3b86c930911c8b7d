// ar_test.cpp: archive member references: telling and splitting them, member dates and
// touching through real archives built here byte by byte, wildcard listings of members, and
// the places where the rest of the program asks about members (times, existence, name lists).
#include "ar.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dep.h"
#include "dir.h"
#include "filedef.h"
#include "hash.h"
#include "make.h"
#include "read.h"
#include "remake.h"
#include "strcache.h"
#include "test_support.h"

namespace {

// The file records a test entered, freed at scope exit with the switches the tests set put
// back; it goes after the file table it empties.
class freed_records {
public:
  freed_records() = default;
  ~freed_records() {
    silent_flag = 0;
    clock_skew_detected = 0;
    hash_map(&files, free_record);
  }
  freed_records(const freed_records &) = delete;
  freed_records &operator=(const freed_records &) = delete;

private:
  static void free_record(void *item) {
    file *f = static_cast<file *>(item);
    while (f != nullptr) {
      file *next = f->prev;
      free_dep_chain(f->deps);
      free(f);
      f = next;
    }
  }
};

// A fresh directory to work in, with a string cache, directory cache and file table of its
// own; all is undone at scope exit.
struct scratch {
  scratch_dir dir;
  fresh_strcache strings;
  fresh_dir_cache dirs;
  fresh_file_table file_table;
  freed_records records;
};

// A whole member: a header with NAME as it stands in the 16-byte field, DATA, and the
// filler byte after data of odd length.
std::string member(const char *name, long date, const std::string &data) {
  char hdr[61];
  snprintf(hdr, sizeof hdr, "%-16s%-12ld%-6d%-6d%-8s%-10zu`\n", name, date, 0, 0, "100644",
           data.size());
  return std::string(hdr, 60) + data + (data.size() % 2 != 0 ? "\n" : "");
}

const std::string magic = "!<arch>\n";

// An archive holding y.o (dated 1'200'000'000), a member with a long name, README, a hidden
// member, one literally named `*.o', and one whose date is 0, behind a symbol table.
std::string sample_archive() {
  return magic + member("/", 1'000'000'000, "symbols") + member("//", 0, "averyverylongname.o/\n") +
         member("y.o/", 1'200'000'000, "y") + member("/0", 1'300'000'000, "long") +
         member("README/", 1'000'000'000, "r") + member(".hidden.o/", 1'000'000'000, "h") +
         member("*.o/", 1'000'000'000, "star") + member("zero.o/", 0, "z") +
         member("x.o/", 1'100'000'000, "x");
}

file_timestamp ts(time_t s) {
  return file_timestamp_cons(nullptr, s, 0);
}

TEST(ar, ar_name_tells_member_references) {
  const std::pair<const char *, int> cases[] = {
      {"lib.a(x.o)", 1},  {"dir/lib.a(sub/x.o)", 1},
      {"lib.a(()", 1},                     // the member is `('
      {"lib.a(x.o))", 1}, {"lib.a()", 0},  // no member
      {"(x.o)", 0},                        // no archive
      {"lib.a(x.o)y", 0}, {"lib.a(x.o", 0},
      {"lib.a", 0},       {"", 0},
  };
  for (const auto &[name, is_member] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_member, ar_name(name));
  }
}

TEST(ar, ar_name_stops_the_program_on_doubled_parentheses) {
  EXPECT_EXIT(ar_name("lib.a((entry))"), testing::ExitedWithCode(2),
              "^make: \\*\\*\\* attempt to use unsupported feature: `lib\\.a\\(\\(entry\\)\\)'\\.  "
              "Stop\\.\n$");
}

TEST(ar, ar_parse_name_splits_at_the_first_parenthesis_in_one_copy) {
  const std::tuple<const char *, const char *, const char *> cases[] = {
      {"dir/lib.a(sub/x.o)", "dir/lib.a", "sub/x.o"},
      {"lib.a(()", "lib.a", "("},
      {"lib.a(x(1).o)", "lib.a", "x(1).o"},
  };
  for (const auto &[name, archive, mem] : cases) {
    SCOPED_TRACE(name);
    char *arname;
    char *memname;
    ar_parse_name(name, &arname, &memname);
    EXPECT_STREQ(archive, arname);
    EXPECT_STREQ(mem, memname);
    EXPECT_EQ(arname + strlen(archive) + 1, memname);  // released with the archive name
    free(arname);
  }
}

TEST(ar, ar_member_date_reads_the_header_and_enters_the_archive) {
  scratch dir;
  scratch_dir::write("lib.a", sample_archive(), 1'400'000'000, 0);
  scratch_dir::write("bad.a", "no archive\n", 1'400'000'000, 0);
  const std::pair<const char *, time_t> cases[] = {
      {"lib.a(x.o)", 1'100'000'000},
      {"lib.a(y.o)", 1'200'000'000},
      {"lib.a(sub/x.o)", 1'100'000'000},  // only the file part is compared
      {"lib.a(averyverylongname.o)", 1'300'000'000},
      {"lib.a(averyverylongna)", -1},  // a long name is compared whole
      {"lib.a(z.o)", -1},
      {"lib.a(zero.o)", -1},  // a date of 0 cannot be told from no member
      {"absent.a(x.o)", -1},
      {"bad.a(x.o)", -1},
  };
  for (const auto &[name, date] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(date, ar_member_date(name));
  }

  // The archive's time went into the file table on the way; a missing archive stays out.
  const file *archive = lookup_file("lib.a");
  ASSERT_NE(nullptr, archive);
  EXPECT_EQ(ts(1'400'000'000), archive->last_mtime);
  EXPECT_EQ(nullptr, lookup_file("absent.a"));
}

TEST(ar, a_member_exists_when_its_archive_holds_it) {
  scratch dir;
  scratch_dir::write("lib.a", sample_archive(), 1'400'000'000, 0);
  EXPECT_EQ(1, file_exists_p("lib.a(x.o)"));
  EXPECT_EQ(0, file_exists_p("lib.a(z.o)"));
  EXPECT_EQ(0, file_exists_p("absent.a(x.o)"));
}

TEST(ar, f_mtime_of_a_member_is_its_date_in_whole_seconds) {
  scratch dir;
  scratch_dir::write("lib.a", sample_archive(), 1'400'000'000, 0);
  file *x = enter_file(strcache_add("lib.a(x.o)"));
  EXPECT_EQ(ts(1'100'000'000), f_mtime(x, 1));
  EXPECT_EQ(ts(1'100'000'000), x->last_mtime);
  EXPECT_EQ(1u, x->low_resolution_time);
  const file *archive = lookup_file("lib.a");
  ASSERT_NE(nullptr, archive);
  EXPECT_EQ(ts(1'400'000'000), archive->last_mtime);

  file *z = enter_file(strcache_add("lib.a(z.o)"));
  EXPECT_EQ(MTIME_NONEXISTENT, f_mtime(z, 1));
  EXPECT_EQ(MTIME_NONEXISTENT, z->last_mtime);

  // Without the archive nothing is stored, so the member is asked for again later.
  file *gone = enter_file(strcache_add("absent.a(x.o)"));
  EXPECT_EQ(MTIME_NONEXISTENT, f_mtime(gone, 1));
  EXPECT_EQ(MTIME_UNKNOWN, gone->last_mtime);
  EXPECT_EQ(1u, gone->low_resolution_time);
}

TEST(ar, ar_touch_dates_the_member_by_the_archive_and_keeps_the_old_archive_time) {
  scratch dir;
  scratch_dir::write("lib.a", sample_archive(), 1'400'000'000, 0);
  EXPECT_EQ("", captured_stderr([] { EXPECT_EQ(0, ar_touch("lib.a(x.o)")); }));

  // The file table learnt the archive's time before the touch, and keeps it.
  const file *archive = lookup_file("lib.a");
  ASSERT_NE(nullptr, archive);
  EXPECT_EQ(ts(1'400'000'000), archive->last_mtime);

  struct stat st;
  ASSERT_EQ(0, stat("lib.a", &st));
  EXPECT_GT(st.st_mtime, 1'400'000'000);
  EXPECT_EQ(st.st_mtime, ar_member_date("lib.a(x.o)"));
  EXPECT_EQ(1'200'000'000, ar_member_date("lib.a(y.o)"));
}

TEST(ar, ar_touch_reports_each_failure_once) {
  scratch dir;
  scratch_dir::write("lib.a", sample_archive(), 1'400'000'000, 0);
  scratch_dir::write("bad.a", "no archive\n", 1'400'000'000, 0);
  const std::pair<const char *, const char *> cases[] = {
      {"lib.a(z.o)", "make: touch: Member `z.o' does not exist in `lib.a'\n"},
      {"dir/lib.a(x.o)", "make: touch: Archive `dir/lib.a' does not exist\n"},
      {"bad.a(x.o)", "make: touch: `bad.a' is not a valid archive\n"},
  };
  for (const auto &[name, report] : cases) {
    SCOPED_TRACE(name);
    int status = 0;
    EXPECT_EQ(report, captured_stderr([&] { status = ar_touch(name); }));
    EXPECT_EQ(1, status);
  }
  struct stat st;
  ASSERT_EQ(0, stat("lib.a", &st));
  EXPECT_EQ(1'400'000'000, st.st_mtime);  // untouched by the failed attempt
}

TEST(ar, ar_touch_reports_the_system_error_of_a_read_only_archive) {
  if (geteuid() == 0)
    GTEST_SKIP() << "the superuser may write to a read-only file";
  scratch dir;
  scratch_dir::write("lib.a", sample_archive(), 1'400'000'000, 0);
  ASSERT_EQ(0, chmod("lib.a", 0444));
  int status = 0;
  EXPECT_EQ(std::string("make: touch: lib.a: ") + strerror(EACCES) + "\n",
            captured_stderr([&] { status = ar_touch("lib.a(x.o)"); }));
  EXPECT_EQ(1, status);
}

TEST(ar, ar_glob_lists_matching_members_sorted) {
  scratch dir;
  scratch_dir::write("lib.a", sample_archive(), 1'400'000'000, 0);
  struct row {
    const char *pattern;
    std::vector<std::string> names;
  };
  const row cases[] = {
      {"*.o",
       {"lib.a(*.o)", "lib.a(averyverylongname.o)", "lib.a(x.o)", "lib.a(y.o)", "lib.a(zero.o)"}},
      {"[xy].o", {"lib.a(x.o)", "lib.a(y.o)"}},
      {"?.o", {"lib.a(*.o)", "lib.a(x.o)", "lib.a(y.o)"}},
      // A leading dot is matched only by a dot; the symbol table (no name) never matches.
      {"*",
       {"lib.a(*.o)", "lib.a(README)", "lib.a(averyverylongname.o)", "lib.a(x.o)", "lib.a(y.o)",
        "lib.a(zero.o)"}},
      {".*", {"lib.a(.hidden.o)"}},
      {"*.c", {}},
      // No wildcard: the caller keeps the name as written, even where a member matches.
      {"x.o", {}},
      {"\\*.o", {}},
      {"[x", {}},
      {"x]", {}},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(r.names, take_names(ar_glob<nameseq>("lib.a", r.pattern)));
  }
  EXPECT_EQ(nullptr, ar_glob<nameseq>("absent.a", "*.o"));

  dep *d = ar_glob<dep>("lib.a", "[xy].o");
  ASSERT_NE(nullptr, d);
  EXPECT_TRUE(strcache_iscached(d->name));
  EXPECT_EQ(nullptr, d->file);
  EXPECT_EQ((std::vector<std::string>{"lib.a(x.o)", "lib.a(y.o)"}), take_names(d));
}

TEST(ar, ar_glob_keeps_the_members_read_before_damage) {
  scratch dir;
  scratch_dir::write("lib.a", magic + member("b.o/", 1, "b") + member("a.o/", 2, "a") + "garbage",
                     1, 0);
  EXPECT_EQ((std::vector<std::string>{"lib.a(a.o)", "lib.a(b.o)"}),
            take_names(ar_glob<nameseq>("lib.a", "*.o")));
}

TEST(ar, name_lists_expand_member_wildcards_within_each_archive) {
  scratch dir;
  scratch_dir::write("lib.a", magic + member("y.o/", 1, "y") + member("x.o/", 1, "x"), 1, 0);
  scratch_dir::write("lib2.a", magic + member("w.o/", 1, "w"), 1, 0);
  struct row {
    const char *text;
    const char *prefix;
    int flags;
    std::vector<std::string> names;
  };
  const row cases[] = {
      {"lib.a(*.o) z", nullptr, 0, {"lib.a(x.o)", "lib.a(y.o)", "z"}},
      {"lib.a(*.c)", nullptr, 0, {"lib.a(*.c)"}},
      {"lib.a(x.o q.o)", nullptr, 0, {"lib.a(x.o)", "lib.a(q.o)"}},
      {"lib.a(*.o)", "pre/", 0, {"pre/lib.a(x.o)", "pre/lib.a(y.o)"}},
      {"lib2.a(*)", nullptr, PARSE_NO_CACHE, {"lib2.a(w.o)"}},
      // The archive part is a wildcard too; no archive matched means no names at all.
      {"lib*.a(w*)", nullptr, PARSE_EXISTING, {"lib2.a(w.o)", "lib.a(w*)"}},
      {"none*.a(*.o)", nullptr, PARSE_EXISTING, {}},
      {"lib.a(*.o)", nullptr, PARSE_NO_ARCHIVE, {"lib.a(*.o)"}},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.text);
    std::string text = r.text;
    char *p = text.data();
    nameseq *chain = parse_file_seq<nameseq>(&p, 0, r.prefix, r.flags);
    std::vector<std::string> names;
    for (nameseq *ns = chain; ns != nullptr; ns = ns->next) {
      names.emplace_back(ns->name);
      EXPECT_EQ(!(r.flags & PARSE_NO_CACHE), strcache_iscached(ns->name)) << ns->name;
      if (r.flags & PARSE_NO_CACHE)
        free(const_cast<char *>(ns->name));
    }
    free_ns_chain(chain);
    // Archives matched by a wildcard come in the directory's order.
    std::vector<std::string> expected = r.names;
    if (strchr(r.text, '*') < strchr(r.text, '(')) {
      std::sort(names.begin(), names.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(expected, names);
  }
}

}  // namespace
