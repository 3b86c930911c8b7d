// strcache_test.cpp: interning identity, buffer choice and growth, and the statistics of
// the string cache. Each test runs against a fresh cache, set up as at start-up.
#include "strcache.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "test_support.h"

namespace {

class strcache : public testing::Test {
protected:
  void SetUp() override { strcache_test_isolate(true); }
  void TearDown() override { strcache_test_isolate(false); }
  // Starts over with an empty cache within one test.
  static void restart() {
    strcache_test_isolate(false);
    strcache_test_isolate(true);
  }
};

// The first line of the statistics: "# of strings ... / lookups = ... / hits = ...".
std::string counts_line() {
  std::string text = captured_stdout([] { strcache_print_stats("#"); });
  size_t start = text.find("# # of strings");
  return text.substr(start, text.find('\n', start) - start);
}

// The "used" line of the statistics.
std::string used_line() {
  std::string text = captured_stdout([] { strcache_print_stats("#"); });
  size_t start = text.find("# strcache used");
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

TEST_F(strcache, equal_texts_share_one_copy) {
  const char *foo = strcache_add("foo");
  std::string copy = "foo";
  EXPECT_EQ(foo, strcache_add("foo"));
  EXPECT_EQ(foo, strcache_add(copy.c_str()));
  EXPECT_STREQ("foo", foo);
  const char *bar = strcache_add("bar");
  EXPECT_NE(foo, bar);
  EXPECT_EQ(foo + 4, bar);  // stored once: "bar" follows the only "foo"
  EXPECT_EQ("# # of strings in strcache: 2 / lookups = 4 / hits = 2", counts_line());
}

TEST_F(strcache, add_len_leaves_the_argument_alone) {
  char text[] = "abcdef";
  const char *abc = strcache_add_len(text, 3);
  EXPECT_STREQ("abc", abc);
  EXPECT_STREQ("abcdef", text);
  EXPECT_NE(text, abc);
  EXPECT_EQ(abc, strcache_add("abc"));
  EXPECT_EQ(strcache_add("abcdef"), strcache_add_len(text, 6));

  // A prefix longer than any earlier one still comes out whole.
  std::string longer(10000, 'x');
  longer += 'y';
  const char *xs = strcache_add_len(longer.c_str(), 10000);
  EXPECT_EQ(std::string(10000, 'x'), xs);
  EXPECT_EQ('y', longer[10000]);
}

TEST_F(strcache, empty_text_takes_one_byte) {
  const char *empty = strcache_add("");
  EXPECT_STREQ("", empty);
  EXPECT_EQ(empty, strcache_add_len("abc", 0));
  EXPECT_EQ(1, strcache_iscached(empty));
  EXPECT_EQ("# strcache used: total = 0 (1) / max = 0 / min = 8176 / avg = 0", used_line());
}

TEST_F(strcache, long_texts_double_the_buffer_size) {
  struct row {
    size_t len;
    int bufsize;
  };
  const row cases[] = {{8175, 8176}, {8176, 16352}, {20000, 40000}};
  for (const row &r : cases) {
    SCOPED_TRACE(r.len);
    restart();
    ASSERT_EQ(8176, strcache_setbufsize(0));
    const char *x = strcache_add("x");
    const char *big = strcache_add(std::string(r.len, 'b').c_str());
    EXPECT_EQ(r.bufsize, strcache_setbufsize(0));
    EXPECT_EQ(r.len, strlen(big));
    // No text this long fits beside "x": it gets a buffer of its own.
    EXPECT_NE(x + 2, big);
    EXPECT_EQ(0, strcache_iscached(big + r.len + 1));
  }

  // Raising by hand applies only when larger.
  EXPECT_EQ(40000, strcache_setbufsize(100));
  EXPECT_EQ(50000, strcache_setbufsize(50000));
}

TEST_F(strcache, short_text_goes_to_the_fullest_buffer_that_holds_it) {
  // Two buffers: the older with 10 bytes left, the newer with 175.
  const char *older = strcache_add(std::string(8165, 'o').c_str());
  const char *newer = strcache_add(std::string(8000, 'n').c_str());
  ASSERT_NE(older + 8166, newer);

  const char *word = strcache_add("short");  // 6 bytes with the terminator
  EXPECT_EQ(older + 8166, word);
  // 4 bytes left in the older buffer: a 12-character text goes to the newer one.
  const char *wider = strcache_add("0123456789ab");
  EXPECT_EQ(newer + 8001, wider);
  // A text needing exactly the 4 bytes left still fits there.
  EXPECT_EQ(older + 8172, strcache_add("abc"));

  // On equal room the newest buffer wins.
  restart();
  const char *first = strcache_add(std::string(8165, 'f').c_str());
  const char *second = strcache_add(std::string(8165, 's').c_str());
  EXPECT_EQ(second + 8166, strcache_add("tie"));
  EXPECT_NE(first + 8166, second);
}

TEST_F(strcache, iscached_knows_its_own_storage) {
  const char *name = strcache_add("name");
  char copy[] = "name";
  EXPECT_EQ(1, strcache_iscached(name));
  EXPECT_EQ(1, strcache_iscached(name + 4));  // its terminator
  EXPECT_EQ(0, strcache_iscached(name + 5));  // the unused rest of the buffer
  EXPECT_EQ(0, strcache_iscached(copy));
  EXPECT_EQ(0, strcache_iscached("name"));
}

TEST_F(strcache, print_stats_section) {
  EXPECT_EQ("\n# # of strings in strcache: 0 / lookups = 0 / hits = 0\n"
            "# # of strcache buffers: 0 (* 8176 B/buffer = 0 B)\n"
            "# strcache used: total = 0 (0) / max = 0 / min = 8176 / avg = 0\n"
            "# strcache free: total = 0 (0) / max = 0 / min = 8176 / avg = 0\n"
            "\n# strcache hash-table stats:\n# Load=0/8192=0%, Rehash=0, Collisions=0/0=0%",
            captured_stdout([] { strcache_print_stats("#"); }));

  // An older buffer with 8170 bytes used and 6 free, three texts in all, one hit. Both
  // searches for "foo" meet the run of 'o' first: both texts hash to 111 modulo 8192, since
  // every byte but the last is followed by an 'o' and so shifted by 15 bits.
  strcache_add(std::string(8165, 'o').c_str());
  strcache_add(std::string(8000, 'n').c_str());
  strcache_add("foo");
  strcache_add("foo");
  EXPECT_EQ("\n-- # of strings in strcache: 3 / lookups = 4 / hits = 1\n"
            "-- # of strcache buffers: 2 (* 8176 B/buffer = 16352 B)\n"
            "-- strcache used: total = 8170 (8001) / max = 8170 / min = 8170 / avg = 8170\n"
            "-- strcache free: total = 6 (175) / max = 6 / min = 6 / avg = 6\n"
            "\n# strcache hash-table stats:\n# Load=3/8192=0%, Rehash=0, Collisions=2/4=50%",
            captured_stdout([] { strcache_print_stats("--"); }));
}
