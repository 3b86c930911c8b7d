// glob_test.cpp: file-name wildcards matched against directories made for each test.
#include "glob.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

#include "dir.h"
#include "test_support.h"

namespace {

using names = std::vector<std::string>;

// A fresh directory to work in, with empty directory and string caches, so that no test
// sees what another one read. Everything is undone at scope exit.
struct scratch {
  scratch_dir dir;
  fresh_strcache strings;
  fresh_dir_cache dirs;
};

// Creates the empty files LIST.
void touch_all(std::initializer_list<const char *> list) {
  for (const char *name : list)
    scratch_dir::touch(name);
}

// The matches of PATTERN in the matcher's order; STATUS gets glob_files's result.
names glob_of(const std::string &pattern, int *status = nullptr) {
  glob_t gl;
  int r = glob_files(pattern.c_str(), &gl);
  if (status != nullptr)
    *status = r;
  names out(gl.gl_pathv, gl.gl_pathv + gl.gl_pathc);
  EXPECT_EQ(r == 0, !out.empty()) << pattern;
  if (gl.gl_pathv != nullptr) {
    EXPECT_EQ(gl.gl_pathv[gl.gl_pathc], nullptr) << pattern;
  }
  glob_files_free(&gl);
  return out;
}

names sorted(names list) {
  std::sort(list.begin(), list.end());
  return list;
}

// The names of DIR in the order the cache lists them to the matcher.
names cache_listing(const char *dir) {
  glob_t gl{};
  dir_setup_glob(&gl);
  void *stream = gl.gl_opendir(dir);
  EXPECT_NE(stream, nullptr) << dir;
  names out;
  while (const dirent *e = gl.gl_readdir(stream))
    out.push_back(e->d_name);
  gl.gl_closedir(stream);
  return out;
}

}  // namespace

TEST(glob, patterns_and_what_they_match) {
  scratch s;
  touch_all({"a.c", ".b.c", "c.h", "d1.c", "d2.c", "e.c", "a*b", "axb", "[ab", "^.c"});
  scratch_dir::subdir("sub");
  touch_all({"sub/x.c", "sub/.y.c"});
  ASSERT_EQ(symlink("nowhere", "dangle"), 0);

  const std::pair<std::string, names> cases[] = {
      {"*.c", {"^.c", "a.c", "d1.c", "d2.c", "e.c"}},  // a leading dot needs a literal dot
      {".*.c", {".b.c"}},
      {"?.c", {"^.c", "a.c", "e.c"}},
      {"[!a].c", {"^.c", "e.c"}},
      {"d[[:digit:]].c", {"d1.c", "d2.c"}},
      {"d[1-1].c", {"d1.c"}},
      {"[.]b.c", {}},  // a bracket cannot match the leading dot
      {"a*b", {"a*b", "axb"}},
      {"a\\*b", {"a*b"}},  // the backslash makes the star literal
      {"a\\.c", {"a.c"}},
      {"[ab", {"[ab"}},  // a bracket never closed stands for itself
      {"a.c", {"a.c"}},
      {"./a.c", {"./a.c"}},
      {"missing.c", {}},
      {"*.none", {}},
      {"dangle", {}},  // names without wildcards must pass stat, which follows the link
      {"sub/*.c", {"sub/x.c"}},
      {"sub/.*.c", {"sub/.y.c"}},
      {"sub//x.c", {"sub//x.c"}},  // the directory part stays as written
      {"s*/x.c", {"sub/x.c"}},
      {"*/*.c", {"sub/x.c"}},  // files matched by the directory part hold nothing
      {"nodir/*.c", {}},
      {"su*/", {"sub/"}},
      {"*/", {"sub/"}},  // a trailing slash names directories only
      {"c*/", {}},
      {"sub//", {"sub/"}},
      {"c.h/", {}},
      {"/", {"/"}},
      {s.dir.path() + "/sub/x*", {s.dir.path() + "/sub/x.c"}},
  };
  for (const auto &[pattern, expected] : cases) {
    SCOPED_TRACE(pattern);
    int status = -1;
    names got = sorted(glob_of(pattern, &status));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(status, expected.empty() ? GLOB_NOMATCH : 0);
  }
}

TEST(glob, names_come_in_the_order_the_cache_lists_them) {
  scratch s;
  scratch_dir::subdir("many");
  for (int i = 0; i < 300; ++i)
    touch_all({("many/f" + std::to_string(i)).c_str()});
  touch_all({"many/.hidden"});

  names expected;
  for (const std::string &name : cache_listing("many"))
    if (name[0] != '.')
      expected.push_back("many/" + name);
  ASSERT_EQ(expected.size(), 300u);
  EXPECT_EQ(glob_of("many/*"), expected);

  // Several directories: each one's matches in turn, in the order the directories matched.
  for (const char *d : {"d1", "d2", "d3", "d4"}) {
    scratch_dir::subdir(d);
    touch_all({(std::string(d) + "/x").c_str()});
  }
  names dirs = glob_of("d*");
  ASSERT_EQ(dirs.size(), 4u);
  names in_each;
  for (const std::string &d : dirs)
    in_each.push_back(d + "/x");
  EXPECT_EQ(glob_of("d*/x"), in_each);
}

TEST(glob, wildcards_see_the_cache_and_plain_names_the_disk) {
  scratch s;
  touch_all({"old.c"});
  EXPECT_EQ(glob_of("*.c"), names{"old.c"});  // the directory is read completely now

  touch_all({"late.c"});
  EXPECT_EQ(glob_of("*.c"), names{"old.c"});
  EXPECT_EQ(glob_of("late.c"), names{"late.c"});

  file_impossible("ghost.c");
  EXPECT_EQ(glob_of("*.c"), names{"old.c"});
  EXPECT_EQ(glob_of("ghost.c"), names{});
}

// fnmatch decides once per process whether POSIXLY_CORRECT is set, so each setting is
// tried in a fresh copy of this program.
TEST(glob, caret_negates_a_set_unless_posixly_correct) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto caret_negates = [] {
    bool negates = fnmatch("[^a]", "b", 0) == 0 && fnmatch("[^a]", "a", 0) != 0;
    bool literal = fnmatch("[^a]", "^", 0) == 0 && fnmatch("[^a]", "b", 0) != 0;
    bool bang_negates = fnmatch("[!a]", "b", 0) == 0 && fnmatch("[!a]", "a", 0) != 0;
    std::_Exit(!bang_negates ? 1 : negates ? 10 : literal ? 20 : 2);
  };

  unsetenv("POSIXLY_CORRECT");
  EXPECT_EXIT(caret_negates(), testing::ExitedWithCode(10), "");
  setenv("POSIXLY_CORRECT", "1", 1);
  EXPECT_EXIT(caret_negates(), testing::ExitedWithCode(20), "");
  unsetenv("POSIXLY_CORRECT");
}

TEST(glob, archive_member_flags_keep_slashes_and_dots_literal) {
  const std::tuple<const char *, const char *, bool> cases[] = {
      {"*.o", "x.o", true},       {"*.o", ".x.o", false},  {"*", "dir/x.o", false},
      {"*/x.o", "dir/x.o", true}, {"?x.o", "/x.o", false},
  };
  for (const auto &[pattern, member, matches] : cases) {
    SCOPED_TRACE(std::string(pattern) + " " + member);
    EXPECT_EQ(matches, fnmatch(pattern, member, FNM_PATHNAME | FNM_PERIOD) == 0);
  }
}
