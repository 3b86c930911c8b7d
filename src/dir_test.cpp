// dir_test.cpp: the directory cache's answers about real directories made for each test.
#include "dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "strcache.h"
#include "test_support.h"

namespace {

// A fresh directory to work in, with an empty directory cache and string cache: the cache
// never forgets, so no test may see what another one read. Everything is undone at scope exit.
struct scratch {
  scratch_dir dir;
  fresh_strcache strings;
  fresh_dir_cache dirs;
};

// Runs print_dir_data_base and returns what it printed.
std::string printout() {
  return captured_stdout([] { print_dir_data_base(); });
}

// "(device D, inode I)" of NAME, as the printout shows it.
std::string ids_of(const char *name) {
  struct stat st;
  EXPECT_EQ(stat(name, &st), 0) << name;
  return "(device " + std::to_string(static_cast<long>(st.st_dev)) + ", inode " +
         std::to_string(static_cast<long>(st.st_ino)) + ")";
}

// The first entry readdir gives for DIR other than "." and "..", and how many entries
// come up to it, itself included.
std::pair<std::string, unsigned int> first_entry(const char *dir) {
  DIR *d = opendir(dir);
  EXPECT_NE(d, nullptr);
  std::string name;
  unsigned int count = 0;
  while (dirent *e = readdir(d)) {
    name = e->d_name;
    ++count;
    if (name != "." && name != "..")
      break;
  }
  closedir(d);
  return {name, count};
}

}  // namespace

TEST(dir, existence_of_files_and_directories) {
  scratch s;
  scratch_dir::touch("Makefile");
  scratch_dir::subdir("sub");
  scratch_dir::touch("sub/x.c");
  scratch_dir::touch("plain");

  // "DIR/" asks whether DIR exists and can be read; nothing is in a missing directory.
  for (const char *name : {"Makefile", "./Makefile", "sub", "sub/x.c", "sub/", "/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(1, file_exists_p(name));
  }
  for (const char *name : {"missing", "sub/y.c", "nodir/", "nodir/x", "plain/", "plain/x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(0, file_exists_p(name));
  }
  EXPECT_EQ(1, file_exists_p((s.dir.path() + "/sub/x.c").c_str()));
  EXPECT_EQ(1, dir_file_exists_p(".", ""));
  EXPECT_EQ(1, dir_file_exists_p("sub", "x.c"));
  EXPECT_EQ(0, dir_file_exists_p("sub", "Makefile"));
}

TEST(dir, a_found_name_leaves_the_rest_unread) {
  scratch s;
  for (int i = 0; i < 50; ++i)
    scratch_dir::touch("f" + std::to_string(i));
  auto [first, entries_read] = first_entry(".");

  EXPECT_EQ(1, file_exists_p(first.c_str()));
  directory_contents *dc = find_directory(".")->contents;
  ASSERT_NE(dc, nullptr);
  EXPECT_NE(dc->dirstream, nullptr);
  EXPECT_EQ(dc->dirfiles.ht_fill, entries_read);
  std::string so_far = "# . " + ids_of(".") + ": " + std::to_string(entries_read) +
                       " files, no impossibilities so far.\n";
  EXPECT_NE(printout().find(so_far), std::string::npos) << printout();

  // A name that is not there makes the whole directory be read, and the stream is closed.
  EXPECT_EQ(0, file_exists_p("absent"));
  EXPECT_EQ(dc->dirstream, nullptr);
  EXPECT_EQ(dc->dirfiles.ht_fill, 52u);
  EXPECT_EQ(1, file_exists_p("f49"));
}

TEST(dir, a_file_made_after_the_directory_was_read_is_not_seen) {
  scratch s;
  scratch_dir::subdir("d");
  scratch_dir::touch("d/old");
  EXPECT_EQ(0, dir_file_exists_p("d", "new"));  // reads d to its end
  scratch_dir::touch("d/new");
  EXPECT_EQ(0, dir_file_exists_p("d", "new"));
  EXPECT_EQ(0, file_exists_p("d/new"));
  EXPECT_EQ(1, file_exists_p("d/old"));

  // A directory made after it was found missing stays missing too.
  EXPECT_EQ(0, file_exists_p("later/x"));
  scratch_dir::subdir("later");
  scratch_dir::touch("later/x");
  EXPECT_EQ(0, file_exists_p("later/x"));
}

TEST(dir, two_names_of_one_directory_share_its_contents) {
  scratch s;
  scratch_dir::subdir("real");
  scratch_dir::touch("real/f");
  ASSERT_EQ(symlink("real", "link"), 0);

  directory *dot = find_directory(".");
  directory *dot_slash = find_directory("./");
  EXPECT_NE(dot, dot_slash);
  EXPECT_EQ(dot->contents, dot_slash->contents);

  directory *link = find_directory("link");
  directory *real = find_directory("real");
  ASSERT_NE(link->contents, nullptr);
  EXPECT_EQ(link->contents, real->contents);
  EXPECT_STREQ(link->name, "link");

  // What was read through one name is known through the other, without reading again.
  EXPECT_EQ(0, dir_file_exists_p("link", "absent"));
  scratch_dir::touch("real/g");
  EXPECT_EQ(1, dir_file_exists_p("real", "f"));
  EXPECT_EQ(0, dir_file_exists_p("real", "g"));
}

TEST(dir, dir_name_shares_one_copy_per_name) {
  scratch s;
  const char *a = dir_name("sub");
  std::string other = "sub";
  EXPECT_EQ(a, dir_name(other.c_str()));
  EXPECT_STREQ(a, "sub");
  EXPECT_TRUE(strcache_iscached(a));
  EXPECT_NE(a, dir_name("sub/"));
}

TEST(dir, impossible_marks_hold_until_the_real_entry_is_read) {
  scratch s;
  scratch_dir::subdir("sub");
  scratch_dir::touch("sub/x.o");

  EXPECT_EQ(0, file_impossible_p("sub/x.o"));
  file_impossible("sub/x.o");
  EXPECT_EQ(1, file_impossible_p("sub/x.o"));
  EXPECT_EQ(0, dir_file_exists_p("sub", "x.o"));
  EXPECT_EQ(0, file_exists_p("sub/x.o"));
  EXPECT_EQ(0, file_impossible_p("sub/y.o"));

  // Reading the directory on meets the real entry, which replaces the mark.
  EXPECT_EQ(0, dir_file_exists_p("sub", "absent"));
  EXPECT_EQ(0, file_impossible_p("sub/x.o"));
  EXPECT_EQ(1, file_exists_p("sub/x.o"));

  // A mark on a name the directory does not hold stays after the directory is read.
  file_impossible("sub/ghost.o");
  EXPECT_EQ(1, file_impossible_p("sub/ghost.o"));
  EXPECT_EQ(0, file_exists_p("sub/ghost.o"));
  EXPECT_NE(printout().find("# sub " + ids_of("sub") + ": 3 files, 1 impossibilities.\n"),
            std::string::npos);
}

TEST(dir, impossible_marks_in_a_missing_directory) {
  scratch s;
  file_impossible("nodir/x");
  EXPECT_EQ(1, file_impossible_p("nodir/x"));
  EXPECT_EQ(0, file_impossible_p("nodir/y"));
  EXPECT_EQ(0, file_exists_p("nodir/x"));
  // The directory has contents of its own now, which stand for no real directory.
  EXPECT_EQ(printout(), "\n# Directories\n\n"
                        "# nodir (device 0, inode 0): No files, 1 impossibilities.\n"
                        "\n# No files, 1 impossibilities in 1 directories.\n");
}

TEST(dir, at_most_nine_streams_stay_open) {
  scratch s;
  for (int i = 0; i < 20; ++i) {
    std::string name = "d" + std::to_string(i);
    scratch_dir::subdir(name);
    scratch_dir::touch(name + "/f");
  }
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    std::string name = "d" + std::to_string(i);
    EXPECT_EQ(1, dir_file_exists_p(name.c_str(), "f"));
    EXPECT_LE(open_directories, 9u);
  }
  EXPECT_GE(open_directories, 1u);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, dir_file_exists_p(("d" + std::to_string(i)).c_str(), "absent"));
  }
  EXPECT_EQ(open_directories, 0u);
}

TEST(dir, printout_of_each_kind_of_directory) {
  scratch s;
  scratch_dir::subdir("three");
  for (const char *name : {"three/a", "three/b", "three/c"})
    scratch_dir::touch(name);
  scratch_dir::touch("plain");

  EXPECT_EQ(0, dir_file_exists_p("three", nullptr));
  // Readdir gives "." and ".." too: they are entries like any other.
  EXPECT_EQ(printout(), "\n# Directories\n\n"
                        "# three " +
                            ids_of("three") +
                            ": 5 files, no impossibilities.\n"
                            "\n# 5 files, no impossibilities in 1 directories.\n");

  EXPECT_EQ(0, dir_file_exists_p("plain", ""));
  EXPECT_EQ(0, dir_file_exists_p("missing", ""));
  std::string out = printout();
  EXPECT_NE(out.find("# plain " + ids_of("plain") + ": could not be opened.\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("# missing: could not be stat'd.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n# 5 files, no impossibilities in 3 directories.\n"), std::string::npos)
      << out;
}

TEST(dir, glob_functions_list_the_cache_without_impossible_names) {
  scratch s;
  scratch_dir::subdir("g");
  for (const char *name : {"g/a", "g/.hidden", "g/b"})
    scratch_dir::touch(name);
  file_impossible("g/ghost");

  glob_t gl{};
  dir_setup_glob(&gl);
  EXPECT_EQ(gl.gl_opendir("missing"), nullptr);
  void *stream = gl.gl_opendir("g");
  ASSERT_NE(stream, nullptr);
  std::vector<std::string> listed;
  while (dirent *e = gl.gl_readdir(stream))
    listed.push_back(e->d_name);
  gl.gl_closedir(stream);
  EXPECT_EQ(find_directory("g")->contents->dirstream, nullptr);  // read completely first

  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{".", "..", ".hidden", "a", "b"}));

  // A name created after the listing is not listed next time either.
  scratch_dir::touch("g/late");
  stream = gl.gl_opendir("g");
  ASSERT_NE(stream, nullptr);
  size_t count = 0;
  while (gl.gl_readdir(stream) != nullptr)
    ++count;
  gl.gl_closedir(stream);
  EXPECT_EQ(count, 5u);

  struct stat st;
  EXPECT_EQ(gl.gl_stat("g/late", &st), 0);  // the status function is the system's
}
