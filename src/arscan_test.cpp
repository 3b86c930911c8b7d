// arscan_test.cpp: the archive scanner on archives built here byte by byte: member headers,
// long names from a table or in front of the data, padding, damaged files, the comparison of
// member names, and rewriting a member's date in place.
#include "arscan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace {

// A member header with NAME as it stands in the 16-byte field.
std::string header(const std::string &name, long date, size_t size, int uid = 0, int gid = 0,
                   const char *mode = "100644") {
  char buf[61];
  snprintf(buf, sizeof buf, "%-16s%-12ld%-6d%-6d%-8s%-10zu`\n", name.c_str(), date, uid, gid, mode,
           size);
  return std::string(buf, 60);
}

// A whole member: its header, DATA and the filler byte after data of odd length.
std::string member(const std::string &name, long date, const std::string &data) {
  return header(name, date, data.size()) + data + (data.size() % 2 != 0 ? "\n" : "");
}

const std::string magic = "!<arch>\n";

// Writes TEXT to NAME, modified at S seconds.
void write_file(const char *name, const std::string &text, time_t s = 1'000'000'000) {
  scratch_dir::write(name, text, s, 0);
}

std::string contents_of(const char *name) {
  std::string text;
  FILE *f = fopen(name, "rb");
  EXPECT_NE(f, nullptr) << name;
  if (f == nullptr)
    return text;
  int c;
  while ((c = getc(f)) != EOF)
    text += static_cast<char>(c);
  fclose(f);
  return text;
}

// What the scanner said about one member.
struct seen {
  std::string name;
  int truncated;
  long hdrpos;
  long datapos;
  long size;
  long date;
  int uid;
  int gid;
  int mode;
  bool operator==(const seen &) const = default;
};

std::ostream &operator<<(std::ostream &os, const seen &s) {
  return os << "{" << s.name << " t=" << s.truncated << " hdr=" << s.hdrpos << " data=" << s.datapos
            << " size=" << s.size << " date=" << s.date << " " << s.uid << "/" << s.gid << " mode=0"
            << std::oct << s.mode << std::dec << "}";
}

// A member function that records every member in the vector ARG points to.
long record(int desc, const char *mem, int truncated, long hdrpos, long datapos, long size,
            long date, int uid, int gid, int mode, void *arg) {
  EXPECT_GE(desc, 0);
  static_cast<std::vector<seen> *>(arg)->push_back(
      {mem, truncated, hdrpos, datapos, size, date, uid, gid, mode});
  return 0;
}

// The members of the archive NAME as the scanner reports them; *RESULT gets its result.
std::vector<seen> scan(const char *name, long *result) {
  std::vector<seen> members;
  *result = ar_scan(name, record, &members);
  return members;
}

TEST(arscan, ar_scan_tells_a_missing_file_from_one_that_is_no_archive) {
  scratch_dir dir;
  long result;
  EXPECT_TRUE(scan("absent.a", &result).empty());
  EXPECT_EQ(-1, result);

  const std::pair<const char *, std::string> cases[] = {
      {"empty file", ""},
      {"short magic", "!<arch>"},
      {"thin archive", "!<thin>\n"},
      {"text", "this is not an archive\n"},
  };
  for (const auto &[what, text] : cases) {
    SCOPED_TRACE(what);
    write_file("bad.a", text);
    EXPECT_TRUE(scan("bad.a", &result).empty());
    EXPECT_EQ(-2, result);
  }

  // The magic text alone is an archive without members.
  write_file("none.a", magic);
  EXPECT_TRUE(scan("none.a", &result).empty());
  EXPECT_EQ(0, result);
}

TEST(arscan, ar_scan_reports_the_header_fields_and_skips_the_filler_byte) {
  scratch_dir dir;
  // The symbol table (a lone `/'), a short name with its slash, one without, odd and even
  // sizes, owner, group and an octal mode.
  const std::string archive = magic + member("/", 1'000'000'001, "symbols") +
                              header("foo.o/", 1'234'567'890, 3, 1000, 100, "100755") + "abc\n" +
                              member("bar.o", 42, "data") + member("odd.o/", 7, "x");
  write_file("lib.a", archive);
  long result;
  const std::vector<seen> members = scan("lib.a", &result);
  EXPECT_EQ(0, result);
  const std::vector<seen> expected = {
      {"", 1, 8, 68, 7, 1'000'000'001, 0, 0, 0100644},
      {"foo.o", 1, 76, 136, 3, 1'234'567'890, 1000, 100, 0100755},
      {"bar.o", 1, 140, 200, 4, 42, 0, 0, 0100644},
      {"odd.o", 1, 204, 264, 1, 7, 0, 0, 0100644},
  };
  EXPECT_EQ(expected, members);
}

TEST(arscan, ar_scan_takes_long_names_from_the_name_table) {
  scratch_dir dir;
  const std::string table = "averyverylongname_one.o/\nanother_long_member.o/\n";
  const std::string archive = magic + member("//", 0, table) + member("/0", 5, "a") +
                              member("short.o/", 6, "bb") + member("/25", 7, "c");
  write_file("lib.a", archive);
  long result;
  const std::vector<seen> members = scan("lib.a", &result);
  EXPECT_EQ(0, result);
  ASSERT_EQ(4u, members.size());
  // The table itself is reported too, under its name less the trailing slash.
  EXPECT_EQ("/", members[0].name);
  EXPECT_EQ(1, members[0].truncated);
  EXPECT_EQ("averyverylongname_one.o", members[1].name);
  EXPECT_EQ(0, members[1].truncated);
  EXPECT_EQ(5, members[1].date);
  EXPECT_EQ("short.o", members[2].name);
  EXPECT_EQ(1, members[2].truncated);
  EXPECT_EQ("another_long_member.o", members[3].name);
  EXPECT_EQ(0, members[3].truncated);

  // The other spelling of the table, with entries ended by newlines alone; a reference may
  // also start with a blank.
  const std::string other = magic + member("ARFILENAMES/", 0, "first_long_name.o\nsecond.o\n") +
                            member(" 18", 1, "x") + member("/0", 2, "y");
  write_file("other.a", other);
  const std::vector<seen> again = scan("other.a", &result);
  EXPECT_EQ(0, result);
  ASSERT_EQ(3u, again.size());
  EXPECT_EQ("ARFILENAMES", again[0].name);
  EXPECT_EQ("second.o", again[1].name);
  EXPECT_EQ("first_long_name.o", again[2].name);
  EXPECT_EQ(0, again[2].truncated);
}

TEST(arscan, ar_scan_reads_a_name_stored_in_front_of_the_data) {
  scratch_dir dir;
  const std::string name = std::string("a_name_of_twenty.o") + '\0' + '\0';
  ASSERT_EQ(20u, name.size());
  const std::string archive =
      magic + member("#1/20", 9, name + "payload") + member("after.o/", 10, "zz");
  write_file("lib.a", archive);
  long result;
  const std::vector<seen> members = scan("lib.a", &result);
  EXPECT_EQ(0, result);
  const std::vector<seen> expected = {
      // Position and size still count the name's bytes.
      {"a_name_of_twenty.o", 0, 8, 68, 27, 9, 0, 0, 0100644},
      {"after.o", 1, 96, 156, 2, 10, 0, 0, 0100644},
  };
  EXPECT_EQ(expected, members);
}

// A member function that stops the scan at the member named ARG, with the answer 7.
long stop_at(int, const char *mem, int, long, long, long, long, int, int, int, void *arg) {
  return strcmp(mem, static_cast<const char *>(arg)) == 0 ? 7 : 0;
}

TEST(arscan, ar_scan_stops_at_the_first_non_zero_answer) {
  scratch_dir dir;
  // What lies after the member asked for is never read: here it is garbage.
  write_file("lib.a", magic + member("a.o/", 1, "a") + member("b.o/", 2, "b") + "garbage");
  EXPECT_EQ(7, ar_scan("lib.a", stop_at, const_cast<char *>("b.o")));
  EXPECT_EQ(-2, ar_scan("lib.a", stop_at, const_cast<char *>("c.o")));
}

TEST(arscan, ar_scan_refuses_damaged_archives) {
  scratch_dir dir;
  std::string bad_fmag = header("a.o/", 1, 1);
  bad_fmag[58] = 'X';
  const std::pair<const char *, std::string> cases[] = {
      {"header cut short", member("a.o/", 1, "a") + header("b.o/", 2, 2).substr(0, 30)},
      {"header without its end mark", bad_fmag + "a\n"},
      {"reference past the table", member("//", 0, "long_name_here.o/\n") + member("/99", 1, "x")},
      {"stored name longer than the member", member("#1/50", 1, "short")},
      {"stored name without a length", member("#1/x", 1, "abcd")},
      {"stored name cut short", header("#1/40", 1, 40) + "only a few bytes"},
      {"table larger than the file", header("//", 0, 1'000'000'000) + "x.o/\n"},
  };
  for (const auto &[what, body] : cases) {
    SCOPED_TRACE(what);
    write_file("bad.a", magic + body);
    long result;
    scan("bad.a", &result);
    EXPECT_EQ(-2, result);
  }
}

TEST(arscan, ar_name_equal_compares_the_file_part_and_cut_names) {
  struct row {
    const char *name;
    const char *mem;
    int truncated;
    int equal;
  };
  const row cases[] = {
      {"x.o", "x.o", 0, 1},
      {"x.o", "x.o", 1, 1},
      {"sub/dir/x.o", "x.o", 1, 1},  // only the part after the last slash counts
      {"x.o", "y.o", 1, 0},
      {"x.oo", "x.o", 1, 0},
      {"dir/averyverylongname.o", "averyverylongna", 1, 1},
      {"dir/averyverylongname.o", "averyverylongna", 0, 0},
      {"averyverylongname.o", "averyverylongname.o", 0, 1},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(std::string(r.name) + " " + r.mem + " " + std::to_string(r.truncated));
    EXPECT_EQ(r.equal, ar_name_equal(r.name, r.mem, r.truncated));
  }
}

TEST(arscan, ar_member_pos_finds_the_header_of_a_member) {
  scratch_dir dir;
  write_file("lib.a", magic + member("a.o/", 1, "aaa") + member("b.o/", 2, "b"));
  EXPECT_EQ(8, ar_scan("lib.a", ar_member_pos, const_cast<char *>("a.o")));
  EXPECT_EQ(72, ar_scan("lib.a", ar_member_pos, const_cast<char *>("lib/b.o")));
  EXPECT_EQ(0, ar_scan("lib.a", ar_member_pos, const_cast<char *>("c.o")));
}

TEST(arscan, ar_member_touch_writes_the_archive_time_into_the_member_header) {
  scratch_dir dir;
  const std::string before = magic + member("a.o/", 1'000'000'000, "aaa") +
                             member("//", 0, "a_long_member_name.o/\n") +
                             member("/0", 1'000'000'000, "bb");
  write_file("lib.a", before, 1'000'000'000);
  ASSERT_EQ(0, ar_member_touch("lib.a", "a_long_member_name.o"));

  struct stat st;
  ASSERT_EQ(0, stat("lib.a", &st));
  EXPECT_GT(st.st_mtime, 1'000'000'000);
  long result;
  const std::vector<seen> members = scan("lib.a", &result);
  EXPECT_EQ(0, result);
  ASSERT_EQ(3u, members.size());
  EXPECT_EQ(1'000'000'000, members[0].date);
  EXPECT_EQ(static_cast<long>(st.st_mtime), members[2].date);

  // Only the date field of that one header changed.
  const std::string after = contents_of("lib.a");
  ASSERT_EQ(before.size(), after.size());
  const size_t date_at = static_cast<size_t>(members[2].hdrpos) + 16;
  EXPECT_EQ(before.substr(0, date_at), after.substr(0, date_at));
  EXPECT_EQ(before.substr(date_at + 12), after.substr(date_at + 12));
  char date[13];
  snprintf(date, sizeof date, "%-12ld", static_cast<long>(st.st_mtime));
  EXPECT_EQ(date, after.substr(date_at, 12));
}

TEST(arscan, ar_member_touch_leaves_the_archive_alone_when_it_cannot_touch) {
  scratch_dir dir;
  const std::string archive = magic + member("a.o/", 1'000'000'000, "aaa");
  write_file("lib.a", archive, 1'000'000'000);
  EXPECT_EQ(1, ar_member_touch("lib.a", "z.o"));
  EXPECT_EQ(archive, contents_of("lib.a"));
  struct stat st;
  ASSERT_EQ(0, stat("lib.a", &st));
  EXPECT_EQ(1'000'000'000, st.st_mtime);

  EXPECT_EQ(-1, ar_member_touch("absent.a", "a.o"));
  write_file("bad.a", "not an archive\n");
  EXPECT_EQ(-2, ar_member_touch("bad.a", "a.o"));
}

TEST(arscan, ar_member_touch_of_a_read_only_archive_keeps_the_error_of_the_open) {
  if (geteuid() == 0)
    GTEST_SKIP() << "the superuser may write to a read-only file";
  scratch_dir dir;
  write_file("lib.a", magic + member("a.o/", 1'000'000'000, "aaa"));
  ASSERT_EQ(0, chmod("lib.a", 0444));
  errno = 0;
  EXPECT_EQ(-3, ar_member_touch("lib.a", "a.o"));
  EXPECT_EQ(EACCES, errno);
}

}  // namespace
