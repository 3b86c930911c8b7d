// dir.h: the directory cache. Each directory is read at most once, lazily, into a table
// of its entry names, so questions about file existence cost no system calls once asked.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <glob.h>

#include "hash.h"

// What one directory holds; shared by every name under which that directory was asked for.
struct directory_contents {
  std::uint64_t dev;  // device and inode: the key that recognises two names of one directory
  std::uint64_t ino;
  hash_table dirfiles;  // `dirfile` records; ht_vec is null when opening the directory failed
  DIR *dirstream;       // open while the directory is not read to its end, else null
};

// A directory under the name it was asked for.
struct directory {
  const char *name;              // interned
  directory_contents *contents;  // null when the name could not be examined with stat
};

// One name found in a directory, or marked impossible there.
struct dirfile {
  const char *name;  // interned
  short length;
  short impossible;  // 1: implicit search showed the name cannot be made; it is not reported
};

// Creates the tables of directories by name and by device and inode; called once at start-up.
void hash_init_directories();
// The record of the directory NAME, examined (and its stream opened) on first use.
directory *find_directory(const char *name);
// 1 when FILENAME is an entry of CONTENTS, reading further entries as needed; an empty
// FILENAME asks whether the directory could be opened. With a null FILENAME reads all and
// returns 0.
int dir_contents_file_exists_p(directory_contents *contents, const char *filename);
// dir_contents_file_exists_p on the contents of the directory DIRNAME.
int dir_file_exists_p(const char *dirname, const char *filename);
// 1 when the file NAME exists according to the cache; a NAME ending in `/` asks whether
// that directory exists and can be read.
int file_exists_p(const char *name);
// Records that FILENAME cannot be made, so that it is neither found nor tried again.
void file_impossible(const char *filename);
// 1 when FILENAME has been marked impossible and no real entry of that name was read since.
int file_impossible_p(const char *filename);
// The one interned copy of the directory name DIR; creates its record.
const char *dir_name(const char *dir);
// The directories section of the data-base printout, on standard output.
void print_dir_data_base();
// Makes the matcher GL list directories through the cache (and stat files with stat).
void dir_setup_glob(glob_t *gl);

// The number of directory streams open now; it stays below 10 between calls.
extern unsigned int open_directories;

// For tests only: with BEGIN true, sets the whole cache aside and starts an empty one, as
// hash_init_directories does; with BEGIN false, closes the streams of that cache, drops it
// and brings back the one set aside.
void dir_test_isolate(bool begin);
