// glob/glob.cpp: the file-name matcher. Our own rather than the C library's, whose order
// of many matches and whose checks differ between versions: here the names come out in
// exactly the order the directory cache lists them, and a name without wildcards is
// tested with stat (so a dangling link is no match).
#include "glob.h"

#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "dir.h"
#include "make.h"

using name_list = std::vector<std::string>;

// True when S holds an unescaped `*` or `?`, or a `[` closed by a later `]`: a lone `[`
// stands for itself.
static bool has_wildcards(std::string_view s) {
  bool open_bracket = false;
  for (size_t i = 0; i < s.size(); ++i) {
    switch (s[i]) {
    case '\\':
      ++i;
      break;
    case '*':
    case '?':
      return true;
    case '[':
      open_bracket = true;
      break;
    case ']':
      if (open_bracket)
        return true;
      break;
    default:
      break;
    }
  }
  return false;
}

// S with each escaping backslash removed; a final lone backslash stays.
static std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size())
      ++i;
    out += s[i];
  }
  return out;
}

// Appends NAME to OUT. With DIRS_ONLY, NAME goes in with a `/` behind it when it is a
// directory, and not at all otherwise. KNOWN_DIR: -1 when NAME's status is not known yet,
// else whether it is a directory.
static void add_name(glob_t *gl, std::string name, bool dirs_only, int known_dir, name_list &out) {
  if (dirs_only) {
    if (known_dir < 0) {
      struct stat st;
      known_dir = gl->gl_stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!known_dir)
      return;
    name += '/';
  }
  out.push_back(std::move(name));
}

// Matches the last component FILE in the directory DIR, whose names the results carry
// behind PREFIX.
static void match_in_directory(glob_t *gl, const std::string &dir, const std::string &prefix,
                               std::string_view file, bool dirs_only, name_list &out) {
  if (!has_wildcards(file) && file.find('\\') == std::string_view::npos) {
    std::string name = prefix + std::string(file);
    struct stat st;
    if (gl->gl_stat(name.c_str(), &st) == 0)
      add_name(gl, std::move(name), dirs_only, S_ISDIR(st.st_mode) ? 1 : 0, out);
    return;
  }

  void *stream = gl->gl_opendir(dir.c_str());
  if (stream == nullptr)
    return;  // not a directory, or unreadable: it holds no matches
  const std::string pattern(file);
  while (const dirent *entry = gl->gl_readdir(stream)) {
    if (fnmatch(pattern.c_str(), entry->d_name, FNM_PERIOD) == 0)
      add_name(gl, prefix + entry->d_name, dirs_only, -1, out);
  }
  gl->gl_closedir(stream);
}

static void match_pattern(glob_t *gl, std::string_view pattern, bool dirs_only, name_list &out) {
  if (!pattern.empty() && pattern.back() == '/') {
    // "P/" names only directories, as a path ending in a slash does: those that P matches,
    // each with a slash behind it.
    size_t end = pattern.find_last_not_of('/');
    if (end != std::string_view::npos) {
      match_pattern(gl, pattern.substr(0, end + 1), true, out);
      return;
    }
    std::string root(pattern);  // only slashes: the root directory itself
    struct stat st;
    if (gl->gl_stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      out.push_back(std::move(root));
    return;
  }

  size_t slash = pattern.rfind('/');
  if (slash == std::string_view::npos) {
    match_in_directory(gl, ".", "", pattern, dirs_only, out);
    return;
  }

  std::string_view file = pattern.substr(slash + 1);
  size_t run = slash;  // the slashes before the file part, kept as written
  while (run > 0 && pattern[run - 1] == '/')
    --run;
  std::string separator(pattern.substr(run, slash + 1 - run));
  std::string_view dir_part = pattern.substr(0, run);

  if (dir_part.empty()) {
    match_in_directory(gl, "/", separator, file, dirs_only, out);
    return;
  }
  if (!has_wildcards(dir_part)) {
    std::string dir = unescape(dir_part);
    match_in_directory(gl, dir, dir + separator, file, dirs_only, out);
    return;
  }
  name_list dirs;
  match_pattern(gl, dir_part, false, dirs);
  for (const std::string &dir : dirs)
    match_in_directory(gl, dir, dir + separator, file, dirs_only, out);
}

int glob_files(const char *pattern, glob_t *gl) {
  memset(gl, 0, sizeof *gl);
  dir_setup_glob(gl);

  name_list names;
  match_pattern(gl, pattern, false, names);
  if (names.empty())
    return GLOB_NOMATCH;

  gl->gl_pathv = static_cast<char **>(xmalloc((names.size() + 1) * sizeof(char *)));
  for (const std::string &name : names)
    gl->gl_pathv[gl->gl_pathc++] = xstrndup(name.data(), name.size());
  gl->gl_pathv[gl->gl_pathc] = nullptr;
  return 0;
}

void glob_files_free(glob_t *gl) {
  for (size_t i = 0; i < gl->gl_pathc; ++i)
    free(gl->gl_pathv[i]);
  free(gl->gl_pathv);
  gl->gl_pathv = nullptr;
  gl->gl_pathc = 0;
}
