// strcache.cpp: interned texts. Equal texts share one pointer, so names compare by
// address first; nothing stored here is ever changed or freed.
#include "strcache.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "hash.h"
#include "make.h"

// One storage buffer; texts are appended, terminated, and never move.
struct strcache {
  struct strcache *next;  // the next older buffer
  char *end;              // where the next text goes
  int count;              // texts stored here
  int bytesfree;          // room left after `end`
  char buffer[];          // the storage, `bufsize` bytes as it was when the buffer was made
};

// Storage of a new buffer: about 8 KiB with the record's own fields.
static constexpr int initial_bufsize = 8176;
// Size of the table of texts: 8192 slots.
static constexpr unsigned long strings_size = 8000;

// The chain of buffers, newest first.
static struct strcache *strcache = nullptr;
static int bufsize = initial_bufsize;
// Every interned text, keyed by its characters.
static hash_table strings;
// Intern requests, found or not.
static unsigned long total_adds = 0;

// The buffers ordered for the best-fit choice: least room first and, on equal room, newest
// first, as a walk of the chain would meet them. It gives the same choice as that walk
// without visiting every buffer for each new text, which matters once there are thousands.
namespace {
struct room_entry {
  int bytesfree;
  unsigned long age;  // creation number of the buffer: higher is newer
  struct strcache *sp;
};
struct room_order {
  bool operator()(const room_entry &a, const room_entry &b) const {
    return a.bytesfree != b.bytesfree ? a.bytesfree < b.bytesfree : a.age > b.age;
  }
};
}  // namespace
static std::set<room_entry, room_order> by_room;
static unsigned long buffers_made = 0;
// The buffers by the address of their storage, so that asking whether a pointer is interned
// costs one search instead of a walk of the chain: the file table asks it for every name.
static std::map<uintptr_t, const struct strcache *> by_address;

// Terminated copies for strcache_add_len, reused so that a lookup allocates nothing.
static char *scratch = nullptr;
static size_t scratch_size = 0;

static unsigned long str_hash_1(const void *key) {
  return text_hash_1(static_cast<const char *>(key));
}

static unsigned long str_hash_2(const void *key) {
  return text_hash_2(static_cast<const char *>(key));
}

// Interned texts are mostly met again by the very same pointer, so try that first.
static int str_hash_cmp(const void *x, const void *y) {
  if (x == y)
    return 0;
  return strcmp(static_cast<const char *>(x), static_cast<const char *>(y));
}

// Copies the LEN characters at STR, terminated, into the buffer with the least room that
// still holds them, so that the room left in older buffers gets used up.
static const char *store_copy(const char *str, size_t len) {
  // The buffer fields are ints; no text of a gigabyte belongs in here.
  if (len >= size_t(INT_MAX / 2))
    out_of_memory();
  int need = int(len) + 1;

  // A text this long would leave most of a buffer idle; later buffers get twice its room.
  if (int(len) >= bufsize)
    bufsize = 2 * int(len);

  // Best fit: the first entry with room for the text and its terminator. The key's age
  // sorts it before every buffer with that same room.
  auto fit = by_room.lower_bound(room_entry{need, ULONG_MAX, nullptr});
  if (fit == by_room.end()) {
    auto *sp = static_cast<struct strcache *>(xmalloc(sizeof(struct strcache) + size_t(bufsize)));
    sp->next = strcache;
    sp->end = sp->buffer;
    sp->count = 0;
    sp->bytesfree = bufsize;
    strcache = sp;
    fit = by_room.insert(room_entry{bufsize, ++buffers_made, sp}).first;
    by_address.emplace(reinterpret_cast<uintptr_t>(sp->buffer), sp);
  }
  struct strcache *best = fit->sp;

  char *copy = best->end;
  memcpy(copy, str, len);
  copy[len] = '\0';
  best->end += need;
  best->bytesfree -= need;
  ++best->count;

  // Re-sort the buffer under its new room, reusing its node: nothing is allocated per text.
  auto node = by_room.extract(fit);
  node.value().bytesfree = best->bytesfree;
  by_room.insert(std::move(node));
  return copy;
}

// STR is terminated after its LEN characters.
static const char *add_hash(const char *str, size_t len) {
  void **slot = hash_find_slot(&strings, str);
  ++total_adds;
  if (!HASH_VACANT(*slot))
    return static_cast<const char *>(*slot);
  // The slot stays valid across the copy: storing does not touch `strings`.
  const char *copy = store_copy(str, len);
  hash_insert_at(&strings, copy, slot);
  return copy;
}

void strcache_init() {
  hash_init(&strings, strings_size, str_hash_1, str_hash_2, str_hash_cmp);
}

const char *strcache_add(const char *str) {
  return add_hash(str, strlen(str));
}

const char *strcache_add_len(const char *str, size_t len) {
  if (str[len] != '\0') {
    if (len + 1 > scratch_size) {
      scratch_size = len + 1 > 2 * scratch_size ? len + 1 : 2 * scratch_size;
      scratch = static_cast<char *>(xrealloc(scratch, scratch_size));
    }
    memcpy(scratch, str, len);
    scratch[len] = '\0';
    str = scratch;
  }
  return add_hash(str, len);
}

int strcache_iscached(const char *str) {
  // Compared as integers: the pointer may lie in no buffer at all.
  uintptr_t p = reinterpret_cast<uintptr_t>(str);
  // The buffer with the highest start at or below P is the only one that can hold it.
  auto above = by_address.upper_bound(p);
  if (above == by_address.begin())
    return 0;
  const struct strcache *sp = std::prev(above)->second;
  return p < reinterpret_cast<uintptr_t>(sp->end) ? 1 : 0;
}

int strcache_setbufsize(int size) {
  if (size > bufsize)
    bufsize = size;
  return bufsize;
}

void strcache_print_stats(const char *prefix) {
  // The newest buffer is still filling up, so it is reported apart from the others.
  int lastused = 0;
  int lastfree = 0;
  int laststrs = 0;
  int numbuffs = 0;
  int numstrs = 0;
  int totused = 0, maxused = 0, minused = bufsize;
  int totfree = 0, maxfree = 0, minfree = bufsize;

  if (strcache != nullptr) {
    lastused = int(strcache->end - strcache->buffer);
    lastfree = strcache->bytesfree;
    laststrs = strcache->count;
    for (const struct strcache *sp = strcache->next; sp != nullptr; sp = sp->next) {
      int used = int(sp->end - sp->buffer);
      int sfree = sp->bytesfree;
      ++numbuffs;
      numstrs += sp->count;
      totused += used;
      maxused = used > maxused ? used : maxused;
      minused = used < minused ? used : minused;
      totfree += sfree;
      maxfree = sfree > maxfree ? sfree : maxfree;
      minfree = sfree < minfree ? sfree : minfree;
    }
  }
  int avgused = numbuffs != 0 ? totused / numbuffs : 0;
  int avgfree = numbuffs != 0 ? totfree / numbuffs : 0;
  // Every text stored is one request that missed, so the rest of the requests were hits.
  int allstrs = numstrs + laststrs;
  int allbuffs = numbuffs + (strcache != nullptr ? 1 : 0);

  printf(_("\n%s # of strings in strcache: %d / lookups = %lu / hits = %lu\n"), prefix, allstrs,
         total_adds, total_adds - static_cast<unsigned long>(allstrs));
  printf(_("%s # of strcache buffers: %d (* %d B/buffer = %d B)\n"), prefix, allbuffs, bufsize,
         allbuffs * bufsize);
  printf(_("%s strcache used: total = %d (%d) / max = %d / min = %d / avg = %d\n"), prefix, totused,
         lastused, maxused, minused, avgused);
  printf(_("%s strcache free: total = %d (%d) / max = %d / min = %d / avg = %d\n"), prefix, totfree,
         lastfree, maxfree, minfree, avgfree);
  fputs(_("\n# strcache hash-table stats:\n# "), stdout);
  hash_print_stats(&strings, stdout);
}

// The state set aside by strcache_test_isolate.
static struct strcache *saved_strcache;
static int saved_bufsize;
static hash_table saved_strings;
static unsigned long saved_total_adds;
static std::set<room_entry, room_order> saved_by_room;
static unsigned long saved_buffers_made;
static std::map<uintptr_t, const struct strcache *> saved_by_address;

void strcache_test_isolate(bool begin) {
  if (begin) {
    saved_strcache = strcache;
    saved_bufsize = bufsize;
    saved_strings = strings;
    saved_total_adds = total_adds;
    saved_by_room.swap(by_room);
    saved_buffers_made = buffers_made;
    saved_by_address.swap(by_address);
    strcache = nullptr;
    bufsize = initial_bufsize;
    total_adds = 0;
    buffers_made = 0;
    strcache_init();
    return;
  }
  while (strcache != nullptr) {
    struct strcache *next = strcache->next;
    free(strcache);
    strcache = next;
  }
  hash_free(&strings, 0);
  strcache = saved_strcache;
  bufsize = saved_bufsize;
  strings = saved_strings;
  total_adds = saved_total_adds;
  by_room.clear();
  by_room.swap(saved_by_room);
  buffers_made = saved_buffers_made;
  by_address.clear();
  by_address.swap(saved_by_address);
}
