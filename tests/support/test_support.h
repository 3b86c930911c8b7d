// test_support.h: what the unit tests share: a scratch directory with file writers that set
// times, the capture of standard output and error, pattern rules built from text, and guards
// that give one test fresh program-wide tables and put the old ones back at scope exit.
//
// It lives in tests/support and not in src/: every src/*.cpp that is not a test goes into the
// program's core library, and these helpers must be built into the unit-test program only
// (tests/CMakeLists.txt adds test_support.cpp and this directory to that target alone).
#pragma once

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "hash.h"

struct commands;
struct dep;

// A fresh directory under /tmp made current for the life of the object; at scope exit the
// old directory is current again and the scratch one is removed with all it holds. The file
// helpers take names from the current directory, which is the scratch one unless the test
// moved.
class scratch_dir {
public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  // The directory's absolute name, symbolic links resolved.
  const std::string &path() const { return path_; }

  // Creates NAME (and the directories it is in) holding TEXT, modified at SECONDS and
  // NANOSECONDS; the time is set with utimensat.
  static void write(const std::string &name, const std::string &text, time_t seconds,
                    long nanoseconds);
  // Creates the empty file NAME (and the directories it is in) for a test that only needs
  // it to exist, whatever its time.
  static void touch(const std::string &name);
  // Sets the modification time of NAME itself: a symbolic link is not followed.
  static void set_time(const std::string &name, time_t seconds, long nanoseconds);
  // Makes the symbolic link NAME holding TARGET, itself modified at SECONDS.
  static void link(const std::string &name, const std::string &target, time_t seconds);
  // Makes the directory NAME; its parent must exist.
  static void subdir(const std::string &name);
  // Whether NAME exists, a symbolic link being followed.
  static bool exists(const std::string &name);

private:
  std::string old_cwd_;
  std::string path_;
};

// What BODY writes on the descriptor FD (standard output or standard error), the children it
// starts included. Both streams are flushed around BODY.
std::string captured(int fd, const std::function<void()> &body);
// What BODY writes on standard output.
std::string captured_stdout(const std::function<void()> &body);
// What BODY writes on standard error.
std::string captured_stderr(const std::function<void()> &body);

// The words of TEXT, which are separated by spaces (a run of them counts as one).
std::vector<std::string> split_words(const std::string &text);
// The names of a chain of records that begin with `next' and `name', freeing the records.
template <typename T> std::vector<std::string> take_names(T *chain) {
  std::vector<std::string> out;
  while (chain != nullptr) {
    T *next = chain->next;
    out.emplace_back(chain->name);
    free(chain);
    chain = next;
  }
  return out;
}
// A chain of prerequisites named by the words of NAMES, interned; "|" makes the rest
// order-only.
dep *prerequisite_chain(const std::string &names);
// Adds the pattern rule whose targets are the words of TARGETS, each holding a `%', with the
// prerequisites DEPS and the recipe CMDS (null for none), as a rule line would.
void add_pattern_rule(const std::string &targets, dep *deps, commands *cmds, int terminal,
                      int override);

// Creates the global variable set and the function table unless they exist: they live for
// the whole program, and whichever suite runs first makes them.
void init_global_tables();

// An empty string cache for the life of the object; the one before comes back at scope exit
// and the texts interned meanwhile become invalid.
class fresh_strcache {
public:
  fresh_strcache();
  ~fresh_strcache();
  fresh_strcache(const fresh_strcache &) = delete;
  fresh_strcache &operator=(const fresh_strcache &) = delete;
};

// An empty directory cache for the life of the object, so that no test sees what another
// one read; at scope exit its streams are closed and the one before comes back.
class fresh_dir_cache {
public:
  fresh_dir_cache();
  ~fresh_dir_cache();
  fresh_dir_cache(const fresh_dir_cache &) = delete;
  fresh_dir_cache &operator=(const fresh_dir_cache &) = delete;
};

// An empty file table for the life of the object; the table before comes back at scope
// exit. The records entered meanwhile are left to the process's end, as the program leaves
// them, unless the test frees them before.
class fresh_file_table {
public:
  fresh_file_table();
  ~fresh_file_table();
  fresh_file_table(const fresh_file_table &) = delete;
  fresh_file_table &operator=(const fresh_file_table &) = delete;

private:
  hash_table saved_;
};

// An empty global variable set for the life of the object, for tests that must not see
// other tests' globals (a recipe's environment holds every exported one); the set before
// comes back at scope exit.
class fresh_global_variables {
public:
  fresh_global_variables();
  ~fresh_global_variables();
  fresh_global_variables(const fresh_global_variables &) = delete;
  fresh_global_variables &operator=(const fresh_global_variables &) = delete;

private:
  hash_table saved_;
};

// Gives the program-wide PLACE the value VALUE for the life of the object; the value before
// comes back at scope exit.
template <typename T> class scoped_value {
public:
  scoped_value(T &place, T value) : place_(place), saved_(place) { place_ = value; }
  ~scoped_value() { place_ = saved_; }
  scoped_value(const scoped_value &) = delete;
  scoped_value &operator=(const scoped_value &) = delete;

private:
  T &place_;
  T saved_;
};
