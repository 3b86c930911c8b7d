// vpath.cpp: the search paths of the `vpath' directives, VPATH and GPATH, and the search of
// their directories for files that are not found under their own names.
#include "vpath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dir.h"
#include "expand.h"
#include "function.h"
#include "make.h"
#include "read.h"
#include "strcache.h"

// The `vpath' directives: newest first while makefiles are read, so that a removal sees the
// latest ones first; in makefile order once `build_vpath_lists' has run.
static vpath *vpaths = nullptr;
// The search path of VPATH, searched after every directive; null when VPATH is empty.
static vpath *general_vpath = nullptr;
// The directories of GPATH, never searched: a target found in one is remade there.
static vpath *gpaths = nullptr;

// Releases V and its directory list (the names themselves are interned).
static void free_vpath(vpath *v) {
  free(v->searchpath);
  free(v);
}

// True when C separates two directory names.
static bool is_path_separator(char c) {
  return c == ':' || is_blank(c);
}

// Whether V was made for PATTERN with its `%' at PERCENT; two patterns without `%' agree too.
static bool same_pattern(const vpath *v, const char *pattern, const char *percent) {
  if (strcmp(v->pattern, pattern) != 0)
    return false;
  if (v->percent == nullptr || percent == nullptr)
    return v->percent == percent;
  return v->percent - v->pattern == percent - pattern;
}

void construct_vpath_list(char *pattern, char *dirpath) {
  char *percent = pattern != nullptr ? find_percent(pattern) : nullptr;

  if (dirpath == nullptr || pattern == nullptr) {
    vpath *prev = nullptr;
    vpath *next;
    for (vpath *v = vpaths; v != nullptr; v = next) {
      next = v->next;
      if (pattern != nullptr && !same_pattern(v, pattern, percent)) {
        prev = v;
        continue;
      }
      if (prev == nullptr)
        vpaths = next;
      else
        prev->next = next;
      free_vpath(v);
    }
    return;
  }

  // Any run of colons and blanks separates two directories.
  std::vector<const char *> dirs;
  unsigned int maxlen = 0;
  const char *p = dirpath;
  for (;;) {
    while (is_path_separator(*p))
      ++p;
    if (*p == '\0')
      break;
    const char *end = p;
    while (*end != '\0' && !is_path_separator(*end))
      ++end;
    size_t len = static_cast<size_t>(end - p);
    // "dir/" is the directory "dir", which keeps candidate names free of double slashes;
    // "/" itself must stay.
    if (len > 1 && p[len - 1] == '/')
      --len;
    // The current directory is always searched first anyway.
    if (len != 1 || *p != '.') {
      dirs.push_back(dir_name(strcache_add_len(p, len)));
      maxlen = std::max(maxlen, static_cast<unsigned int>(len));
    }
    p = end;
  }
  if (dirs.empty())
    return;

  vpath *v = static_cast<vpath *>(xcalloc(sizeof(vpath)));
  v->searchpath = static_cast<const char **>(xmalloc((dirs.size() + 1) * sizeof(const char *)));
  std::copy(dirs.begin(), dirs.end(), v->searchpath);
  v->searchpath[dirs.size()] = nullptr;
  v->maxlen = maxlen;
  v->pattern = strcache_add(pattern);
  v->percent = percent != nullptr ? v->pattern + (percent - pattern) : nullptr;
  v->patlen = static_cast<unsigned int>(strlen(pattern));
  v->next = vpaths;
  vpaths = v;
}

// A search path for every file, of the directories that REFERENCE ("$(strip $(NAME))")
// expands to; null when it expands to nothing. The directives are not touched.
static vpath *path_of_variable(const char *reference) {
  // These variables are read whether a makefile set them or not.
  const int save_warn = warn_undefined_variables_flag;
  warn_undefined_variables_flag = 0;
  char *value = variable_expand(reference);
  warn_undefined_variables_flag = save_warn;
  if (*value == '\0')
    return nullptr;

  vpath *save_vpaths = vpaths;
  vpaths = nullptr;
  char pattern[] = "%";
  construct_vpath_list(pattern, value);
  vpath *built = vpaths;
  vpaths = save_vpaths;
  return built;
}

void build_vpath_lists() {
  // The directives were pushed on the front as they were read; searching follows their
  // order in the makefiles.
  vpath *reversed = nullptr;
  while (vpaths != nullptr) {
    vpath *next = vpaths->next;
    vpaths->next = reversed;
    reversed = vpaths;
    vpaths = next;
  }
  vpaths = reversed;

  general_vpath = path_of_variable("$(strip $(VPATH))");
  gpaths = path_of_variable("$(strip $(GPATH))");
}

// Whether FILE matches the pattern of V. A pattern without `%' is compared as it stands: its
// quoting backslashes are gone, so it must not be searched for a `%' again.
static bool matches(const vpath *v, const char *file) {
  if (v->percent == nullptr)
    return strcmp(v->pattern, file) == 0;
  return pattern_matches(v->pattern, v->percent, file) != 0;
}

// The interned name of FILE in the first directory of PATH that holds it, or null; see
// `vpath_search' for *MTIME_PTR and *PATH_INDEX.
static const char *selective_vpath_search(const vpath *path, const char *file,
                                          file_timestamp *mtime_ptr, unsigned int *path_index) {
  // A target is only found as another target or as a real file: a name that is merely
  // mentioned somewhere as a prerequisite says nothing about whether it can stand in.
  const struct file *known = lookup_file(file);
  const bool is_target = known != nullptr && known->is_target;

  const char *slash = strrchr(file, '/');
  const char *filename = slash != nullptr ? slash + 1 : file;
  const size_t dirpart_len = slash != nullptr ? static_cast<size_t>(slash - file) : 0;

  std::string name;
  name.reserve(path->maxlen + strlen(file) + 2);
  for (unsigned int i = 0; path->searchpath[i] != nullptr; ++i) {
    name.assign(path->searchpath[i]);
    if (dirpart_len != 0) {
      if (name.back() != '/')
        name.push_back('/');
      name.append(file, dirpart_len);
    }
    // Where the file's own directory ends and the file name starts.
    const size_t dir_end = name.size();
    if (!name.empty() && name.back() != '/')
      name.push_back('/');
    name.append(filename);

    bool found = false;
    bool mtime_served = mtime_ptr == nullptr;
    if (const struct file *f = lookup_file(name.c_str())) {
      found = !is_target || f->is_target;
      if (found && !mtime_served && (f->last_mtime == MTIME_OLD || f->last_mtime == MTIME_NEW)) {
        *mtime_ptr = f->last_mtime;
        mtime_served = true;
      }
    }

    if (!found) {
      // The cache answers without a system call for most directories; only a name it holds
      // is worth a stat.
      const char at_dir_end = name[dir_end];
      name[dir_end] = '\0';
      const int listed = dir_file_exists_p(name.c_str(), filename);
      name[dir_end] = at_dir_end;
      if (!listed)
        continue;
      struct stat st;
      int r;
      do
        r = stat(name.c_str(), &st);
      while (r != 0 && errno == EINTR);
      if (r != 0)
        continue;
      if (!mtime_served) {
        *mtime_ptr = file_timestamp_of_stat(name.c_str(), st);
        mtime_served = true;
      }
    }

    if (!mtime_served)
      *mtime_ptr = MTIME_UNKNOWN;
    if (path_index != nullptr)
      *path_index = i;
    return strcache_add(name.c_str());
  }
  return nullptr;
}

const char *vpath_search(const char *file, file_timestamp *mtime_ptr, unsigned int *vpath_index,
                         unsigned int *path_index) {
  if (*file == '\0' || *file == '/' || (vpaths == nullptr && general_vpath == nullptr))
    return nullptr;

  if (vpath_index != nullptr)
    *vpath_index = 0;
  if (path_index != nullptr)
    *path_index = 0;

  for (const vpath *v = vpaths; v != nullptr; v = v->next) {
    if (matches(v, file))
      if (const char *found = selective_vpath_search(v, file, mtime_ptr, path_index))
        return found;
    if (vpath_index != nullptr)
      ++*vpath_index;
  }

  if (general_vpath != nullptr)
    return selective_vpath_search(general_vpath, file, mtime_ptr, path_index);
  return nullptr;
}

int gpath_search(const char *file, unsigned int len) {
  if (gpaths == nullptr || len > gpaths->maxlen)
    return 0;
  for (const char **d = gpaths->searchpath; *d != nullptr; ++d)
    if (strncmp(*d, file, len) == 0 && (*d)[len] == '\0')
      return 1;
  return 0;
}

// The directories of V, separated by colons, and a newline.
static void print_searchpath(const vpath *v) {
  for (const char **d = v->searchpath; *d != nullptr; ++d)
    printf("%s%c", *d, d[1] != nullptr ? ':' : '\n');
}

void print_vpath_data_base() {
  puts(_("\n# VPATH Search Paths\n"));

  unsigned int nvpaths = 0;
  for (const vpath *v = vpaths; v != nullptr; v = v->next) {
    ++nvpaths;
    printf("vpath %s ", v->pattern);
    print_searchpath(v);
  }

  if (vpaths == nullptr)
    puts(_("# No `vpath' search paths."));
  else
    printf(_("\n# %u `vpath' search paths.\n"), nvpaths);

  if (general_vpath == nullptr) {
    puts(_("\n# No general (`VPATH' variable) search path."));
  } else {
    fputs(_("\n# General (`VPATH' variable) search path:\n# "), stdout);
    print_searchpath(general_vpath);
  }
}

// What `vpath_test_isolate' set aside.
static vpath *saved_vpaths, *saved_general_vpath, *saved_gpaths;

void vpath_test_isolate(bool begin) {
  if (begin) {
    saved_vpaths = vpaths;
    saved_general_vpath = general_vpath;
    saved_gpaths = gpaths;
    vpaths = general_vpath = gpaths = nullptr;
    return;
  }
  construct_vpath_list(nullptr, nullptr);
  if (general_vpath != nullptr)
    free_vpath(general_vpath);
  if (gpaths != nullptr)
    free_vpath(gpaths);
  vpaths = saved_vpaths;
  general_vpath = saved_general_vpath;
  gpaths = saved_gpaths;
}
