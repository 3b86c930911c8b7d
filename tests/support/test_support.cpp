// test_support.cpp: the scratch directory, the output capture and the table guards that
// the unit tests share.
#include "test_support.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "dep.h"
#include "dir.h"
#include "filedef.h"
#include "function.h"
#include "make.h"
#include "rule.h"
#include "strcache.h"
#include "variable.h"

// --- The scratch directory ---

scratch_dir::scratch_dir() {
  // Starts empty so that old_cwd_ gets a valid string even when getcwd fails. The checks are
  // EXPECT ones because the ASSERT macros return from the function, which a constructor does not
  // allow.
  char cwd[PATH_MAX] = "";
  EXPECT_NE(nullptr, getcwd(cwd, sizeof cwd)) << strerror(errno);
  old_cwd_ = cwd;
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/kmake-test-XXXXXX";
  EXPECT_NE(nullptr, mkdtemp(tmpl)) << strerror(errno);
  // Tests compare resolved names (realpath, abspath) with this one.
  char resolved[PATH_MAX];
  path_ = realpath(tmpl, resolved) != nullptr ? resolved : tmpl;
  EXPECT_EQ(0, chdir(path_.c_str())) << path_ << ": " << strerror(errno);
}

scratch_dir::~scratch_dir() {
  // Leaves the directory before removing it, so the process is not left in one that no longer
  // exists.
  EXPECT_EQ(0, chdir(old_cwd_.c_str())) << old_cwd_ << ": " << strerror(errno);
  // With an error code remove_all reports a failure instead of throwing, which in a destructor
  // would end the program.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  EXPECT_FALSE(error) << path_ << ": " << error.message();
}

// Creates NAME holding TEXT, with the directories it is in.
static void create(const std::string &name, const std::string &text) {
  // A plain name such as "x.c" has an empty parent and needs no directory; "src/sub/x.c" gives
  // "src/sub". Directories that exist already are no error.
  const std::filesystem::path parent = std::filesystem::path(name).parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    ASSERT_FALSE(error) << parent << ": " << error.message();
  }
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed ASSERT leaves just this function: the failure is recorded and the caller goes on.
  ASSERT_GE(fd, 0) << name << ": " << strerror(errno);
  ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size())) << name;
  ASSERT_EQ(0, close(fd)) << name;
}

void scratch_dir::write(const std::string &name, const std::string &text, time_t seconds,
                        long nanoseconds) {
  create(name, text);
  // Comes after the file is written and closed, since writing would set the time to now.
  set_time(name, seconds, nanoseconds);
}

void scratch_dir::touch(const std::string &name) {
  create(name, "");
}

void scratch_dir::set_time(const std::string &name, time_t seconds, long nanoseconds) {
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW))
      << name << ": " << strerror(errno);
}

void scratch_dir::link(const std::string &name, const std::string &target, time_t seconds) {
  // TARGET is stored as it stands and need not exist. A relative one is resolved from the
  // directory of the link.
  ASSERT_EQ(0, symlink(target.c_str(), name.c_str())) << name << ": " << strerror(errno);
  set_time(name, seconds, 0);
}

void scratch_dir::subdir(const std::string &name) {
  ASSERT_EQ(0, mkdir(name.c_str(), 0755)) << name << ": " << strerror(errno);
}

bool scratch_dir::exists(const std::string &name) {
  struct stat st;
  // A link whose target is gone counts as not existing.
  return stat(name.c_str(), &st) == 0;
}

// --- Output capture ---

std::string captured(int fd, const std::function<void()> &body) {
  // Whatever the streams hold from before goes out first; after BODY, what it left in them
  // goes into the file.
  fflush(stdout);
  fflush(stderr);
  // A file takes any amount of output. A pipe could fill up and block BODY, as nothing is read
  // until it has ended.
  FILE *tmp = tmpfile();
  EXPECT_NE(nullptr, tmp) << strerror(errno);
  if (tmp == nullptr) {
    // BODY still runs, uncaptured, because the test may rely on its effects.
    body();
    return "";
  }
  int saved = dup(fd);
  EXPECT_GE(saved, 0) << strerror(errno);
  // Redirecting the descriptor and not the stream also catches what child processes write, since
  // they inherit it.
  EXPECT_GE(dup2(fileno(tmp), fd), 0) << strerror(errno);
  body();
  fflush(stdout);
  fflush(stderr);
  EXPECT_GE(dup2(saved, fd), 0) << strerror(errno);
  close(saved);  // our own duplicate: nothing was written through it
  std::string text;
  // Writing through the descriptor moved the offset they share to the end, so reading has to start
  // over.
  rewind(tmp);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, tmp)) > 0)
    text.append(chunk, n);
  EXPECT_EQ(0, ferror(tmp));
  fclose(tmp);  // a temporary file only read: closing it cannot lose anything
  return text;
}

std::string captured_stdout(const std::function<void()> &body) {
  return captured(STDOUT_FILENO, body);
}

std::string captured_stderr(const std::function<void()> &body) {
  return captured(STDERR_FILENO, body);
}

// --- Rules from text ---

std::vector<std::string> split_words(const std::string &text) {
  std::vector<std::string> result;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos)
      end = text.size();
    // Skips the empty piece between two spaces. In "a  b" the word "a" ends at 1, the piece at 2
    // is empty, and "b" runs from 3 to the end.
    if (end > at)
      result.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return result;
}

dep *prerequisite_chain(const std::string &names) {
  dep *head = nullptr;
  // Points at the place where the next record goes: first the head, then the `next' of the last
  // record. This keeps the order of the words.
  dep **link = &head;
  bool order_only = false;
  for (const std::string &word : split_words(names)) {
    if (word == "|") {
      order_only = true;
      continue;
    }
    // Zeroed memory leaves `next' null, which ends the chain. For "a | b c", a is ordinary while b
    // and c ignore times.
    dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
    d->name = strcache_add(word.c_str());
    d->ignore_mtime = order_only;
    *link = d;
    link = &d->next;
  }
  return head;
}

void add_pattern_rule(const std::string &targets, dep *deps, commands *cmds, int terminal,
                      int override) {
  const std::vector<std::string> names = split_words(targets);
  const size_t n = names.size();
  // Both arrays become the rule's.
  const char **t = static_cast<const char **>(xmalloc(n * sizeof(char *)));
  const char **p = static_cast<const char **>(xmalloc(n * sizeof(char *)));
  for (size_t i = 0; i < n; ++i) {
    t[i] = strcache_add(names[i].c_str());
    // Points into the interned text, which outlives the local words.
    p[i] = strchr(t[i], '%');
  }
  create_pattern_rule(t, p, static_cast<unsigned short>(n), terminal, deps, cmds, override);
}

// --- Program-wide tables ---

void init_global_tables() {
  // A table without a vector has not been made yet, so repeated calls keep the existing one and
  // its contents.
  if (global_variable_set.table.ht_vec == nullptr)
    init_hash_global_variable_set();
  if (function_table.ht_vec == nullptr)
    hash_init_function_table();
}

fresh_strcache::fresh_strcache() {
  strcache_test_isolate(true);
}

fresh_strcache::~fresh_strcache() {
  strcache_test_isolate(false);
}

fresh_dir_cache::fresh_dir_cache() {
  dir_test_isolate(true);
}

fresh_dir_cache::~fresh_dir_cache() {
  dir_test_isolate(false);
}

// The copy is shallow and is taken before the body runs, so saved_ keeps the old vector when
// init_hash_files gives `files' a new one.
fresh_file_table::fresh_file_table() : saved_(files) {
  init_hash_files();
}

fresh_file_table::~fresh_file_table() {
  // The new vector is freed before the old table is copied back over its pointer.
  hash_free(&files, 0);
  files = saved_;
}

// Just the table inside the set is swapped. The set keeps its address, so pointers to it stay
// valid.
fresh_global_variables::fresh_global_variables() : saved_(global_variable_set.table) {
  init_hash_global_variable_set();
}

fresh_global_variables::~fresh_global_variables() {
  hash_free(&global_variable_set.table, 0);
  global_variable_set.table = saved_;
}
