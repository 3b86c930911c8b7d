// dir.cpp: the directory cache. Directories are read lazily, only as far as a question
// needs, and never again; names that implicit search found impossible are remembered here.
#include "dir.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "ar.h"
#include "hash.h"
#include "make.h"
#include "strcache.h"

// The matcher's view of one directory: the slots of its cached names, walked in order.
struct dirstream {
  directory_contents *contents;
  void **dirfile_slot;  // the next slot of contents->dirfiles to look at
};

// Streams kept open between calls stay below this, so that a run touching many
// directories does not run out of descriptors.
static constexpr unsigned int max_open_directories = 10;
static constexpr unsigned long directories_size = 199;
static constexpr unsigned long directory_contents_size = 199;
static constexpr unsigned long dirfiles_size = 107;

unsigned int open_directories = 0;

static hash_table directories_by_name;
static hash_table directory_contents_by_id;

static unsigned long directory_hash_1(const void *key) {
  return text_hash_1(static_cast<const directory *>(key)->name);
}

static unsigned long directory_hash_2(const void *key) {
  return text_hash_2(static_cast<const directory *>(key)->name);
}

static int directory_hash_cmp(const void *x, const void *y) {
  const char *a = static_cast<const directory *>(x)->name;
  const char *b = static_cast<const directory *>(y)->name;
  return a == b ? 0 : strcmp(a, b);
}

// Device and inode are mixed in 32 bits: the table's slot numbers never need more.
static unsigned long contents_hash(std::uint64_t dev, std::uint64_t ino) {
  return static_cast<std::uint32_t>((static_cast<std::uint32_t>(dev) << 4) ^
                                    static_cast<std::uint32_t>(ino));
}

static unsigned long directory_contents_hash_1(const void *key) {
  const auto *dc = static_cast<const directory_contents *>(key);
  return contents_hash(dc->dev, dc->ino);
}

static unsigned long directory_contents_hash_2(const void *key) {
  const auto *dc = static_cast<const directory_contents *>(key);
  return contents_hash(dc->dev, ~dc->ino);
}

static int compare_ids(std::uint64_t a, std::uint64_t b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

static int directory_contents_hash_cmp(const void *x, const void *y) {
  const auto *a = static_cast<const directory_contents *>(x);
  const auto *b = static_cast<const directory_contents *>(y);
  int result = compare_ids(a->ino, b->ino);
  return result != 0 ? result : compare_ids(a->dev, b->dev);
}

static unsigned long dirfile_hash_1(const void *key) {
  return text_hash_1(static_cast<const dirfile *>(key)->name);
}

static unsigned long dirfile_hash_2(const void *key) {
  return text_hash_2(static_cast<const dirfile *>(key)->name);
}

static int dirfile_hash_cmp(const void *x, const void *y) {
  const auto *a = static_cast<const dirfile *>(x);
  const auto *b = static_cast<const dirfile *>(y);
  int result = a->length - b->length;
  if (result != 0)
    return result;
  // strcmp, not the length: an overlong name's length wraps in a short.
  return a->name == b->name ? 0 : strcmp(a->name, b->name);
}

static void init_dirfiles(directory_contents *dc) {
  hash_init(&dc->dirfiles, dirfiles_size, dirfile_hash_1, dirfile_hash_2, dirfile_hash_cmp);
}

void hash_init_directories() {
  hash_init(&directories_by_name, directories_size, directory_hash_1, directory_hash_2,
            directory_hash_cmp);
  hash_init(&directory_contents_by_id, directory_contents_size, directory_contents_hash_1,
            directory_contents_hash_2, directory_contents_hash_cmp);
}

// Opens NAME, retrying while a signal interrupts the call; null when it cannot be opened.
static DIR *open_directory(const char *name) {
  DIR *stream;
  do {
    errno = 0;
    stream = opendir(name);
  } while (stream == nullptr && errno == EINTR);
  return stream;
}

directory *find_directory(const char *name) {
  directory key{name, nullptr};
  void **slot = hash_find_slot(&directories_by_name, &key);
  if (!HASH_VACANT(*slot))
    return static_cast<directory *>(*slot);

  auto *dir = static_cast<directory *>(xcalloc(sizeof(directory)));
  dir->name = strcache_add(name);
  hash_insert_at(&directories_by_name, dir, slot);

  struct stat st;
  int r;
  do
    r = stat(name, &st);
  while (r != 0 && errno == EINTR);
  if (r != 0)
    return dir;  // the directory does not exist: it contains nothing

  directory_contents dc_key{};
  dc_key.dev = static_cast<std::uint64_t>(st.st_dev);
  dc_key.ino = static_cast<std::uint64_t>(st.st_ino);
  void **dc_slot = hash_find_slot(&directory_contents_by_id, &dc_key);
  if (!HASH_VACANT(*dc_slot)) {
    dir->contents = static_cast<directory_contents *>(*dc_slot);
    return dir;
  }

  auto *dc = static_cast<directory_contents *>(xcalloc(sizeof(directory_contents)));
  dc->dev = dc_key.dev;
  dc->ino = dc_key.ino;
  hash_insert_at(&directory_contents_by_id, dc, dc_slot);
  dir->contents = dc;

  dc->dirstream = open_directory(name);
  if (dc->dirstream == nullptr)
    return dir;  // it exists but cannot be read; the vector stays absent to say so

  init_dirfiles(dc);
  ++open_directories;
  if (open_directories == max_open_directories)
    dir_contents_file_exists_p(dc, nullptr);  // reading it all closes the stream again
  return dir;
}

// A new dirfile record for NAME of LENGTH characters.
static dirfile *new_dirfile(const char *name, size_t length, short impossible) {
  auto *df = static_cast<dirfile *>(xmalloc(sizeof(dirfile)));
  df->name = strcache_add_len(name, length);
  df->length = static_cast<short>(length);
  df->impossible = impossible;
  return df;
}

int dir_contents_file_exists_p(directory_contents *contents, const char *filename) {
  if (contents == nullptr || contents->dirfiles.ht_vec == nullptr)
    return 0;

  size_t filename_length = 0;
  if (filename != nullptr) {
    if (*filename == '\0')
      return 1;  // the directory itself
    filename_length = strlen(filename);
    dirfile key{filename, static_cast<short>(filename_length), 0};
    auto *df = static_cast<dirfile *>(hash_find_item(&contents->dirfiles, &key));
    if (df != nullptr)
      return df->impossible ? 0 : 1;
  }

  if (contents->dirstream == nullptr)
    return 0;  // read completely: what is not in the table does not exist

  for (;;) {
    dirent *entry;
    do {
      errno = 0;
      entry = readdir(contents->dirstream);
    } while (entry == nullptr && errno == EINTR);
    if (entry == nullptr)
      break;

    size_t length = strlen(entry->d_name);
    dirfile key{entry->d_name, static_cast<short>(length), 0};
    void **slot = hash_find_slot(&contents->dirfiles, &key);
    // A real entry replaces an impossible mark of the same name.
    hash_insert_at(&contents->dirfiles, new_dirfile(entry->d_name, length, 0), slot);
    if (filename != nullptr && length == filename_length &&
        memcmp(entry->d_name, filename, length) == 0)
      return 1;  // the stream stays open for later questions
  }

  if (errno != 0)
    fatal(nullptr, "INTERNAL: readdir: %s\n", strerror(errno));

  --open_directories;
  closedir(contents->dirstream);  // every name is read: a failed close loses nothing
  contents->dirstream = nullptr;
  return 0;
}

int dir_file_exists_p(const char *dirname, const char *filename) {
  return dir_contents_file_exists_p(find_directory(dirname)->contents, filename);
}

// The directory of NAME and the position of its file part: "." for a name without
// a slash, "/" for one whose only slash leads it.
static const char *split_name(const char *name, std::string &dirname) {
  const char *slash = strrchr(name, '/');
  if (slash == nullptr) {
    dirname = ".";
    return name;
  }
  if (slash == name)
    dirname = "/";
  else
    dirname.assign(name, static_cast<size_t>(slash - name));
  return slash + 1;
}

int file_exists_p(const char *name) {
  if (ar_name(name))
    return ar_member_date(name) != -1;
  std::string dirname;
  const char *filename = split_name(name, dirname);
  return dir_file_exists_p(dirname.c_str(), filename);
}

void file_impossible(const char *filename) {
  std::string dirname;
  const char *base = split_name(filename, dirname);
  directory *dir = find_directory(dirname.c_str());
  if (dir->contents == nullptr)
    // Kept out of the table by device and inode: it stands for no real directory.
    dir->contents = static_cast<directory_contents *>(xcalloc(sizeof(directory_contents)));
  directory_contents *dc = dir->contents;
  if (dc->dirfiles.ht_vec == nullptr)
    init_dirfiles(dc);
  hash_insert(&dc->dirfiles, new_dirfile(base, strlen(base), 1));
}

int file_impossible_p(const char *filename) {
  std::string dirname;
  const char *base = split_name(filename, dirname);
  directory_contents *dc = find_directory(dirname.c_str())->contents;
  if (dc == nullptr || dc->dirfiles.ht_vec == nullptr)
    return 0;
  dirfile key{base, static_cast<short>(strlen(base)), 0};
  auto *df = static_cast<dirfile *>(hash_find_item(&dc->dirfiles, &key));
  return df != nullptr ? df->impossible : 0;
}

const char *dir_name(const char *dir) {
  return find_directory(dir)->name;
}

// "%u" of N, or the catalogue's word for none.
static void print_count(unsigned int n, const char *none) {
  if (n == 0)
    fputs(_(none), stdout);
  else
    printf("%u", n);
}

void print_dir_data_base() {
  fputs(_("\n# Directories\n"), stdout);
  putchar('\n');

  unsigned int files = 0;
  unsigned int impossible = 0;
  for (unsigned long i = 0; i < directories_by_name.ht_size; ++i) {
    void *item = directories_by_name.ht_vec[i];
    if (HASH_VACANT(item))
      continue;
    const auto *dir = static_cast<const directory *>(item);
    const directory_contents *dc = dir->contents;
    if (dc == nullptr) {
      printf(_("# %s: could not be stat'd.\n"), dir->name);
      continue;
    }
    if (dc->dirfiles.ht_vec == nullptr) {
      printf(_("# %s (device %ld, inode %ld): could not be opened.\n"), dir->name,
             static_cast<long>(dc->dev), static_cast<long>(dc->ino));
      continue;
    }

    unsigned int f = 0;
    unsigned int im = 0;
    for (unsigned long j = 0; j < dc->dirfiles.ht_size; ++j) {
      void *df_item = dc->dirfiles.ht_vec[j];
      if (HASH_VACANT(df_item))
        continue;
      if (static_cast<const dirfile *>(df_item)->impossible)
        ++im;
      else
        ++f;
    }
    printf(_("# %s (device %ld, inode %ld): "), dir->name, static_cast<long>(dc->dev),
           static_cast<long>(dc->ino));
    print_count(f, N_("No"));
    fputs(_(" files, "), stdout);
    print_count(im, N_("no"));
    fputs(_(" impossibilities"), stdout);
    if (dc->dirstream == nullptr)
      puts(".");
    else
      puts(_(" so far."));
    files += f;
    impossible += im;
  }

  fputs("\n# ", stdout);
  print_count(files, N_("No"));
  fputs(_(" files, "), stdout);
  print_count(impossible, N_("no"));
  printf(_(" impossibilities in %lu directories.\n"), directories_by_name.ht_fill);
}

// The directory-reading functions of the matcher, answered from the cache.

static void *open_dirstream(const char *directory_name) {
  directory_contents *dc = find_directory(directory_name)->contents;
  if (dc == nullptr || dc->dirfiles.ht_vec == nullptr)
    return nullptr;
  dir_contents_file_exists_p(dc, nullptr);  // the matcher wants every name
  auto *ds = static_cast<dirstream *>(xmalloc(sizeof(dirstream)));
  ds->contents = dc;
  ds->dirfile_slot = dc->dirfiles.ht_vec;
  return ds;
}

static dirent *read_dirstream(void *stream) {
  // One entry buffer for all streams: the matcher copies each name before the next read.
  static dirent *buffer = nullptr;
  static size_t buffer_size = 0;

  auto *ds = static_cast<dirstream *>(stream);
  void **end = ds->contents->dirfiles.ht_vec + ds->contents->dirfiles.ht_size;
  while (ds->dirfile_slot < end) {
    void *item = *ds->dirfile_slot++;
    if (HASH_VACANT(item))
      continue;
    const auto *df = static_cast<const dirfile *>(item);
    if (df->impossible)
      continue;

    size_t need = sizeof(dirent) + static_cast<size_t>(df->length);
    if (need > buffer_size) {
      buffer_size *= 2;
      if (buffer_size < need)
        buffer_size = need;
      buffer = static_cast<dirent *>(xrealloc(buffer, buffer_size));
    }
    memset(buffer, 0, offsetof(dirent, d_name));  // only the name is meaningful
    memcpy(buffer->d_name, df->name, static_cast<size_t>(df->length) + 1);
    return buffer;
  }
  return nullptr;
}

static void ansi_free(void *stream) {
  free(stream);
}

// The system's stat; a function of our own so its address is that of a plain function.
static int glob_stat(const char *name, struct stat *st) {
  return stat(name, st);
}

void dir_setup_glob(glob_t *gl) {
  gl->gl_opendir = open_dirstream;
  gl->gl_readdir = read_dirstream;
  gl->gl_closedir = ansi_free;
  gl->gl_stat = glob_stat;
}

// The state set aside by dir_test_isolate.
static hash_table saved_directories;
static hash_table saved_directory_contents;
static unsigned int saved_open_directories;

void dir_test_isolate(bool begin) {
  if (begin) {
    saved_directories = directories_by_name;
    saved_directory_contents = directory_contents_by_id;
    saved_open_directories = open_directories;
    open_directories = 0;
    hash_init_directories();
    return;
  }
  for (unsigned long i = 0; i < directory_contents_by_id.ht_size; ++i) {
    auto *dc = static_cast<directory_contents *>(directory_contents_by_id.ht_vec[i]);
    if (!HASH_VACANT(dc) && dc->dirstream != nullptr)
      closedir(dc->dirstream);  // the cache is dropped: only the descriptor matters
  }
  hash_free(&directories_by_name, 0);
  hash_free(&directory_contents_by_id, 0);
  directories_by_name = saved_directories;
  directory_contents_by_id = saved_directory_contents;
  open_directories = saved_open_directories;
}
