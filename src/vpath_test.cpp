// vpath_test.cpp: the search paths of `vpath' directives, VPATH and GPATH, searched in real
// directories made for each test, and their data-base printout.
#include "vpath.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "filedef.h"
#include "make.h"
#include "strcache.h"
#include "test_support.h"
#include "variable.h"

namespace {

// No search paths for the life of the object, with the global variables that VPATH and GPATH
// are read from; both are removed again at scope exit.
class fresh_search_paths {
public:
  // The paths are set aside before anything else, so what a test builds is released again by the
  // destructor. The global tables must exist before VPATH or GPATH can be defined in them.
  fresh_search_paths() {
    vpath_test_isolate(true);
    init_global_tables();
  }
  ~fresh_search_paths() {
    // The global variable set outlives the object, so a value left in it would be read by the next
    // test's build_vpath_lists. The 5 is the length of the name.
    undefine_variable_in_set("VPATH", 5, o_file, nullptr);
    undefine_variable_in_set("GPATH", 5, o_file, nullptr);
    // Puts back the 0 that a test may have turned into 1; the flag is program-wide.
    warn_undefined_variables_flag = 0;
    vpath_test_isolate(false);
  }
  fresh_search_paths(const fresh_search_paths &) = delete;
  fresh_search_paths &operator=(const fresh_search_paths &) = delete;
};

// A fresh directory to work in, with no search paths, an empty string cache, directory cache
// and file table. The caches never forget, so no test may see what another one looked up.
struct scratch {
  // The order of the members matters: they are built from top to bottom and destroyed in reverse.
  // The search paths go first, while the string cache that holds their interned names is still
  // there, and the directory goes last, after the directory cache has closed its streams.
  scratch_dir dir;
  fresh_strcache strings;
  fresh_dir_cache dirs;
  fresh_file_table file_table;
  fresh_search_paths search_paths;

  const std::string &path() const { return dir.path(); }
};

// The `vpath' directive with PATTERN and PATH as the reader hands them on (null: the word
// is missing).
void directive(const char *pattern, const char *path) {
  // construct_vpath_list takes writable text and strips backslashes from the pattern in place, so
  // it gets copies and not the literals. A null must stay null: a missing path removes search
  // paths, while an empty one merely has no directories to add.
  std::string p = pattern != nullptr ? pattern : "";
  std::string d = path != nullptr ? path : "";
  construct_vpath_list(pattern != nullptr ? p.data() : nullptr,
                       path != nullptr ? d.data() : nullptr);
}

// Sets VPATH and GPATH as a makefile would (null: left undefined) and ends the reading.
void end_of_reading(const char *vpath_value = nullptr, const char *gpath_value = nullptr) {
  // An undefined variable is not the same as an empty one, so null skips the definition
  // altogether.
  if (vpath_value != nullptr)
    define_variable_global("VPATH", 5, vpath_value, o_file, 0, nullptr);
  if (gpath_value != nullptr)
    define_variable_global("GPATH", 5, gpath_value, o_file, 0, nullptr);
  // Has to come after both definitions, since the variables are read here.
  build_vpath_lists();
}

// What print_vpath_data_base prints.
std::string printout() {
  return captured_stdout([] { print_vpath_data_base(); });
}

// The lines of the printout between the heading and the count line: one per directive.
std::string directive_lines() {
  const std::string text = printout();
  const std::string head = "\n# VPATH Search Paths\n\n";
  EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
  // The search starts behind the heading, which holds a "# " itself. With one directive the text
  // cut out is "vpath % src\n\n", and dropping the last newline leaves "vpath % src\n". With none,
  // the count line follows the heading at once and the result is empty.
  const size_t end = text.find("# ", head.size());
  std::string lines = text.substr(head.size(), end == std::string::npos ? end : end - head.size());
  if (!lines.empty()) {
    EXPECT_EQ(lines.back(), '\n');  // the blank line before the count
    lines.pop_back();
  }
  return lines;
}

// vpath_search without the optional outputs, as a string ("" for none).
std::string found(const char *file) {
  const char *r = vpath_search(file, nullptr, nullptr, nullptr);
  return r != nullptr ? r : "";
}

TEST(vpath, printout_without_search_paths) {
  scratch dir;
  end_of_reading();
  EXPECT_EQ(printout(), "\n# VPATH Search Paths\n"
                        "\n"
                        "# No `vpath' search paths.\n"
                        "\n"
                        "# No general (`VPATH' variable) search path.\n");
}

TEST(vpath, printout_lists_directives_in_makefile_order_and_the_general_path) {
  scratch dir;
  // Blanks separate the directories here, yet the printout joins them with colons, whichever
  // separator the makefile used.
  directive("%.c", "a b");
  directive("%.h", "inc");
  end_of_reading("src lib");
  EXPECT_EQ(printout(), "\n# VPATH Search Paths\n"
                        "\n"
                        "vpath %.c a:b\n"
                        "vpath %.h inc\n"
                        "\n"
                        "# 2 `vpath' search paths.\n"
                        "\n"
                        "# General (`VPATH' variable) search path:\n"
                        "# src:lib\n");
}

TEST(vpath, directory_pieces_are_cleaned_up) {
  // One trailing slash is dropped, but a lone "/" is kept: "//" becomes "/" and "a//" becomes
  // "a/". The current directory is left out, also when it is written "./", and a directive with no
  // directory left adds no search path, hence the empty results.
  const std::pair<const char *, const char *> cases[] = {
      {"include/", "vpath % include\n"},
      {".:src:", "vpath % src\n"},
      {"  ::a \t b::c:  ", "vpath % a:b:c\n"},
      {"/", "vpath % /\n"},
      {"//", "vpath % /\n"},
      {"a//", "vpath % a/\n"},
      {"./", ""},
      {". : .", ""},
      {"", ""},
  };
  for (const auto &[path, lines] : cases) {
    SCOPED_TRACE(path);
    // Made anew in the loop, so that the directive of one case is not printed in the next.
    scratch dir;
    directive("%", path);
    end_of_reading();
    EXPECT_EQ(directive_lines(), lines);
  }
}

TEST(vpath, general_path_drops_the_current_directory_and_empty_pieces) {
  scratch dir;
  end_of_reading(" .:src: ");
  const std::string text = printout();
  EXPECT_NE(text.find("# General (`VPATH' variable) search path:\n# src\n"), std::string::npos)
      << text;
}

TEST(vpath, an_empty_vpath_gives_no_general_path) {
  scratch dir;
  end_of_reading(" : . ");
  EXPECT_NE(printout().find("# No general (`VPATH' variable) search path.\n"), std::string::npos);
}

TEST(vpath, directive_without_path_removes_every_path_of_its_pattern) {
  scratch dir;
  directive("%.c", "src");
  directive("%.h", "inc");
  // A second path for the same pattern, with another pattern between them: the removal has to go
  // through the whole list and not stop at the first match.
  directive("%.c", "lib");
  directive("%.c", nullptr);
  end_of_reading();
  EXPECT_EQ(directive_lines(), "vpath %.h inc\n");
}

TEST(vpath, directive_alone_removes_every_selective_path_but_not_vpath) {
  scratch dir;
  directive("%.c", "src");
  directive("%.h", "inc");
  // Clears what was read so far. The directive after it is kept, and VPATH is untouched because
  // its path is built when the reading ends.
  directive(nullptr, nullptr);
  directive("%.y", "yacc");
  end_of_reading("gen");
  EXPECT_EQ(directive_lines(), "vpath %.y yacc\n");
  EXPECT_NE(printout().find("search path:\n# gen\n"), std::string::npos);
}

TEST(vpath, removal_tells_a_quoted_percent_from_a_real_one) {
  scratch dir;
  // Once its backslash is gone this pattern has the same text as the next one, "a%b". What tells
  // them apart is `percent', null here, so a removal that compared the texts alone would take
  // both.
  directive("a\\%b", "quoted");
  directive("a%b", "real");
  directive("a%b", nullptr);
  end_of_reading();
  EXPECT_EQ(directive_lines(), "vpath a%b quoted\n");
}

TEST(vpath, quoted_percent_matches_only_itself) {
  scratch dir;
  scratch_dir::touch("d/a%");
  // This file is there so that a `%' wrongly taken as a wildcard would find it.
  scratch_dir::touch("d/ab");
  directive("a\\%", "d");
  end_of_reading();
  EXPECT_EQ(found("a%"), "d/a%");
  EXPECT_EQ(found("ab"), "");
}

TEST(vpath, directives_are_searched_in_makefile_order_then_vpath) {
  scratch dir;
  scratch_dir::touch("src/x.c");
  scratch_dir::touch("lib/x.c");
  scratch_dir::touch("lib/y.c");
  scratch_dir::touch("gen/z.c");
  scratch_dir::touch("gen/x.h");
  // x.c is in both src and lib, and the earlier directive wins. For z.c the two directives have
  // indexes 0 and 1, so the general path is 2, and gen is directory 1 of "src gen".
  directive("%.c", "src");
  directive("%.c", "lib");
  end_of_reading("src gen");

  const struct {
    const char *file;
    const char *result;
    unsigned int vpath_index;
    unsigned int path_index;
  } cases[] = {
      {"x.c", "src/x.c", 0, 0},
      {"y.c", "lib/y.c", 1, 0},
      {"z.c", "gen/z.c", 2, 1},  // the general path counts after both directives
      {"x.h", "gen/x.h", 2, 1},  // matches no directive
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    // No row expects 99, so an output that the search leaves unset shows up as a failure.
    unsigned int vpath_index = 99, path_index = 99;
    const char *r = vpath_search(c.file, nullptr, &vpath_index, &path_index);
    // Stops the test here, as the checks below read the text behind the pointer.
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, c.result);
    EXPECT_TRUE(strcache_iscached(r));
    EXPECT_EQ(vpath_index, c.vpath_index);
    EXPECT_EQ(path_index, c.path_index);
  }
  // Matches both directives and the general path, but no directory holds it.
  EXPECT_EQ(found("w.c"), "");
}

TEST(vpath, found_file_brings_its_time_and_absolute_names_are_not_searched) {
  scratch dir;
  // A fixed time with a nanosecond part lets the result be compared exactly with the one
  // file_timestamp_cons builds from the same numbers.
  scratch_dir::write("src/foo.c", "", 1'000'000'123, 456);
  end_of_reading("src");
  file_timestamp mtime = MTIME_NONEXISTENT;
  EXPECT_STREQ(vpath_search("foo.c", &mtime, nullptr, nullptr), "src/foo.c");
  EXPECT_EQ(mtime, file_timestamp_cons("src/foo.c", 1'000'000'123, 456));

  const std::string absolute = dir.path() + "/foo.c";
  // Set again so that the last check can tell an untouched output from one that was written.
  mtime = MTIME_NONEXISTENT;
  EXPECT_EQ(vpath_search(absolute.c_str(), &mtime, nullptr, nullptr), nullptr);
  EXPECT_EQ(mtime, MTIME_NONEXISTENT);
}

TEST(vpath, no_search_paths_find_nothing) {
  scratch dir;
  scratch_dir::touch("src/foo.c");
  end_of_reading();
  EXPECT_EQ(found("foo.c"), "");
}

TEST(vpath, a_target_is_found_only_as_a_target_or_a_real_file) {
  // Whether foo.o is a target (else it has no record), what record src/foo.o has, and
  // whether src/foo.o exists.
  enum record { none, mentioned, target };
  // When foo.o is a target, a mere mention of src/foo.o is not enough: it has to be a target too
  // or exist on disk. When foo.o is not a target, the mention suffices.
  const struct {
    const char *row;
    bool foo_is_target;
    record src_record;
    bool src_exists;
    bool expect_found;
  } cases[] = {
      {"target, candidate only mentioned", true, mentioned, false, false},
      {"target, candidate a target", true, target, false, true},
      {"target, candidate on disk", true, mentioned, true, true},
      {"target, no candidate", true, none, false, false},
      {"not a target, candidate only mentioned", false, mentioned, false, true},
      {"not a target, no candidate", false, none, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.row);
    scratch dir;
    if (c.foo_is_target)
      enter_file(strcache_add("foo.o"))->is_target = 1;
    // The record is entered before the search, which looks at the file table as well as at the
    // directory.
    if (c.src_record != none)
      enter_file(strcache_add("src/foo.o"))->is_target = c.src_record == target;
    if (c.src_exists)
      scratch_dir::touch("src/foo.o");
    // The directory exists in every row, so the rows differ in the records and the file alone.
    // Where touch has made it already, this does nothing.
    std::filesystem::create_directories("src");
    end_of_reading("src");
    file_timestamp mtime = MTIME_NONEXISTENT;
    const char *r = vpath_search("foo.o", &mtime, nullptr, nullptr);
    EXPECT_EQ(r != nullptr, c.expect_found);
    if (r != nullptr && !c.src_exists) {
      EXPECT_EQ(mtime, MTIME_UNKNOWN);  // a record alone tells no time
    }
  }
}

TEST(vpath, very_old_or_new_record_gives_its_time) {
  for (const file_timestamp t : {MTIME_OLD, MTIME_NEW}) {
    SCOPED_TRACE(t);
    scratch dir;
    // The file on disk has an ordinary time, so getting T back shows that the record's time was
    // used instead.
    scratch_dir::write("src/foo.c", "", 1'000'000'000, 0);
    enter_file(strcache_add("src/foo.c"))->last_mtime = t;
    end_of_reading("src");
    file_timestamp mtime = MTIME_NONEXISTENT;
    EXPECT_STREQ(vpath_search("foo.c", &mtime, nullptr, nullptr), "src/foo.c");
    EXPECT_EQ(mtime, t);
  }
}

TEST(vpath, file_directory_part_goes_below_the_search_directory) {
  scratch dir;
  scratch_dir::touch("src/sub/x.c");
  end_of_reading("src");
  // The search joins "src" and the whole name "sub/x.c". It does not descend by itself, so plain
  // "x.c" is not found although src/sub holds it.
  EXPECT_EQ(found("sub/x.c"), "src/sub/x.c");
  EXPECT_EQ(found("x.c"), "");
}

TEST(vpath, root_search_directory_gives_no_double_slash) {
  scratch dir;
  // Without a `%' this pattern matches the name "tmp" alone; names below it need the second
  // directive.
  directive("tmp", "/");
  directive("tmp/%", "/");
  end_of_reading();
  EXPECT_EQ(found("tmp"), "/tmp");
  const std::string below = dir.path().substr(std::string("/").size());  // "tmp/kmake-..."
  EXPECT_EQ(found(below.c_str()), dir.path());
}

TEST(vpath, entry_that_cannot_be_stated_is_passed_over) {
  scratch dir;
  std::filesystem::create_directories("d1");
  // The link points nowhere: the name is listed in d1, but its target cannot be stated. The search
  // must go on to d2, whose index is 1 because d1 still counts.
  ASSERT_EQ(symlink("nowhere", "d1/x.c"), 0);
  scratch_dir::touch("d2/x.c");
  end_of_reading("d1 d2");
  unsigned int vpath_index = 99, path_index = 99;
  EXPECT_STREQ(vpath_search("x.c", nullptr, &vpath_index, &path_index), "d2/x.c");
  EXPECT_EQ(path_index, 1u);
}

TEST(vpath, gpath_search_compares_whole_directory_names) {
  scratch dir;
  end_of_reading(nullptr, "src lib/sub");
  // LEN alone ends the name, as the text goes on behind it. With "src/x.o", 3 gives "src", a GPATH
  // directory, while 2 gives "sr", a mere prefix. For "lib/sub/y.o", 7 matches and 3 gives the
  // parent "lib", which is not listed.
  const struct {
    const char *text;
    unsigned int len;
    int result;
  } cases[] = {
      {"src/x.o", 3, 1}, {"src/x.o", 2, 0},           {"lib/sub/y.o", 7, 1}, {"lib/sub/y.o", 3, 0},
      {"srcx", 4, 0},    {"lib/sub/deeper/z", 14, 0},  // longer than any GPATH directory
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text, c.len));
    EXPECT_EQ(gpath_search(c.text, c.len), c.result);
  }
}

TEST(vpath, gpath_is_not_searched_and_not_printed) {
  scratch dir;
  // The file exists below the GPATH directory, so an empty result means that GPATH took no part in
  // the search.
  scratch_dir::touch("src/x.c");
  end_of_reading(nullptr, "src");
  EXPECT_EQ(found("x.c"), "");
  EXPECT_EQ(printout().find("src"), std::string::npos);
}

TEST(vpath, without_gpath_no_directory_is_in_it) {
  scratch dir;
  // VPATH names src here, which must not make it a GPATH directory.
  end_of_reading("src");
  EXPECT_EQ(gpath_search("src/x.o", 3), 0);
}

TEST(vpath, reading_unset_vpath_gives_no_undefined_variable_warning) {
  scratch dir;
  warn_undefined_variables_flag = 1;
  EXPECT_EQ(captured_stderr([] { end_of_reading(); }), "");
  // Building the lists must leave the flag as it found it, or later warnings would be lost.
  EXPECT_EQ(warn_undefined_variables_flag, 1);
}

}  // namespace
