// strcache.h: interned texts. Equal texts share one pointer, valid until the process
// ends; callers must never modify the text behind it.
#pragma once

#include <cstddef>

// Creates the table of interned texts; called once at start-up.
void strcache_init();
// The interned copy of the terminated text STR.
const char *strcache_add(const char *str);
// The interned copy of the first LEN characters of STR; STR itself is never modified.
const char *strcache_add_len(const char *str, size_t len);
// 1 when STR points into the cache's storage, 0 otherwise (a copy elsewhere answers 0).
int strcache_iscached(const char *str);
// Raises the storage size of new buffers to SIZE if that is larger; returns the size in force.
int strcache_setbufsize(int size);
// Prints the string-cache section of the data base on standard output, each line led by PREFIX.
void strcache_print_stats(const char *prefix);

// For tests only: with BEGIN true, sets the whole cache aside and starts an empty one, as
// after strcache_init at start-up; with BEGIN false, discards that cache (its texts become
// invalid) and brings back the one set aside, so that texts interned elsewhere stay valid.
void strcache_test_isolate(bool begin);
