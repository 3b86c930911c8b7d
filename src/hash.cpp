// hash.cpp: open addressing with double hashing in a power-of-two vector. Deleted items
// leave a tombstone so that probe chains through them stay intact; the vector is rebuilt
// (doubled when full enough) once fewer than one slot in sixteen has never been used.
#include "hash.h"

#include <cstdint>
#include <cstdlib>

#include "make.h"

// The table's own allocation failure ends the process at once, without the exit path: a
// rebuild can fail inside any caller, halfway through a table that the exit path would read.
[[noreturn]] static void hash_out_of_memory(unsigned long bytes) {
  fprintf(stderr, _("can't allocate %lu bytes for hash table: memory exhausted"), bytes);
  fputc('\n', stderr);
  fflush(stderr);
  exit(1);
}

// A zeroed vector of SIZE slots.
static void **hash_alloc_vector(unsigned long size) {
  void **vec = static_cast<void **>(calloc(size, sizeof(void *)));
  if (vec == nullptr)
    hash_out_of_memory(size * sizeof(void *));
  return vec;
}

// Room for this many items before growing: fifteen slots in sixteen.
static unsigned long capacity_of(unsigned long size) {
  return size - size / 16;
}

void hash_init(hash_table *ht, unsigned long size, hash_func_t hash_1, hash_func_t hash_2,
               hash_cmp_func_t hash_cmp) {
  ht->ht_size = round_up_2(size);
  ht->ht_vec = hash_alloc_vector(ht->ht_size);
  ht->ht_capacity = capacity_of(ht->ht_size);
  ht->ht_fill = 0;
  ht->ht_empty_slots = ht->ht_size;
  ht->ht_collisions = 0;
  ht->ht_lookups = 0;
  ht->ht_rehashes = 0;
  ht->ht_hash_1 = hash_1;
  ht->ht_hash_2 = hash_2;
  ht->ht_compare = hash_cmp;
}

void hash_load(hash_table *ht, const void *item_table, unsigned long cardinality,
               unsigned long size) {
  const char *item = static_cast<const char *>(item_table);
  for (unsigned long i = 0; i < cardinality; ++i, item += size)
    hash_insert(ht, item);
}

void **hash_find_slot(hash_table *ht, const void *key) {
  void **deleted_slot = nullptr;
  // The step is computed only on the first collision: most searches end at the first slot.
  unsigned int step = 0;
  unsigned int h = static_cast<unsigned int>(ht->ht_hash_1(key));
  const unsigned long mask = ht->ht_size - 1;
  void **vec = ht->ht_vec;

  ++ht->ht_lookups;
  for (;;) {
    h &= mask;
    void **slot = &vec[h];
    void *item = *slot;
    if (item == nullptr) {
      // The key is absent; filling the first hole on its chain keeps later probes short.
      return deleted_slot != nullptr ? deleted_slot : slot;
    }
    if (item == hash_deleted_item) {
      if (deleted_slot == nullptr)
        deleted_slot = slot;
    } else {
      if (item == key || ht->ht_compare(key, item) == 0)
        return slot;
      ++ht->ht_collisions;
    }
    if (step == 0)
      step = static_cast<unsigned int>(ht->ht_hash_2(key) | 1);  // odd: visits every slot
    h += step;
  }
}

void *hash_find_item(hash_table *ht, const void *key) {
  void **slot = hash_find_slot(ht, key);
  return HASH_VACANT(*slot) ? nullptr : *slot;
}

void *hash_insert(hash_table *ht, const void *item) {
  void **slot = hash_find_slot(ht, item);
  void *old_item = *slot;
  hash_insert_at(ht, item, slot);
  return HASH_VACANT(old_item) ? nullptr : old_item;
}

// Moves every item into a fresh vector, dropping the tombstones; doubles the size when the
// table holds as many items as it may.
static void hash_rehash(hash_table *ht) {
  unsigned long old_size = ht->ht_size;
  void **old_vec = ht->ht_vec;

  if (ht->ht_fill >= ht->ht_capacity) {
    ht->ht_size *= 2;
    ht->ht_capacity = capacity_of(ht->ht_size);
  }
  ++ht->ht_rehashes;
  ht->ht_vec = hash_alloc_vector(ht->ht_size);

  for (unsigned long i = 0; i < old_size; ++i) {
    void *item = old_vec[i];
    if (!HASH_VACANT(item))
      *hash_find_slot(ht, item) = item;
  }
  ht->ht_empty_slots = ht->ht_size - ht->ht_fill;
  free(old_vec);
}

void **hash_insert_at(hash_table *ht, const void *item, void **slot) {
  void *old_item = *slot;
  if (HASH_VACANT(old_item)) {
    ++ht->ht_fill;
    if (old_item == nullptr)
      --ht->ht_empty_slots;
  }
  *slot = const_cast<void *>(item);
  // A search for an absent key ends only at a never-used slot, so one must always remain.
  // Below sixteen slots the one-in-sixteen reserve is zero, hence the second test.
  if (ht->ht_empty_slots < ht->ht_size - ht->ht_capacity || ht->ht_empty_slots == 0) {
    hash_rehash(ht);
    return hash_find_slot(ht, item);
  }
  return slot;
}

void *hash_delete(hash_table *ht, const void *key) {
  return hash_delete_at(ht, hash_find_slot(ht, key));
}

void *hash_delete_at(hash_table *ht, void **slot) {
  void *item = *slot;
  if (HASH_VACANT(item))
    return nullptr;
  // A tombstone, not a null: later keys on this probe chain must still be reachable.
  *slot = hash_deleted_item;
  --ht->ht_fill;
  return item;
}

void hash_free_items(hash_table *ht) {
  for (unsigned long i = 0; i < ht->ht_size; ++i) {
    void *item = ht->ht_vec[i];
    if (!HASH_VACANT(item))
      free(item);
    ht->ht_vec[i] = nullptr;
  }
  ht->ht_fill = 0;
  ht->ht_empty_slots = ht->ht_size;
}

void hash_delete_items(hash_table *ht) {
  for (unsigned long i = 0; i < ht->ht_size; ++i)
    ht->ht_vec[i] = nullptr;
  ht->ht_fill = 0;
  ht->ht_collisions = 0;
  ht->ht_lookups = 0;
  ht->ht_rehashes = 0;
  ht->ht_empty_slots = ht->ht_size;
}

void hash_free(hash_table *ht, int free_items) {
  if (free_items) {
    hash_free_items(ht);
  } else {
    ht->ht_fill = 0;
    ht->ht_empty_slots = ht->ht_size;
  }
  free(ht->ht_vec);
  ht->ht_vec = nullptr;
  ht->ht_capacity = 0;
}

void hash_map(hash_table *ht, hash_map_func_t map) {
  for (unsigned long i = 0; i < ht->ht_size; ++i) {
    void *item = ht->ht_vec[i];
    if (!HASH_VACANT(item))
      map(item);
  }
}

void hash_map_arg(hash_table *ht, hash_map_arg_func_t map, void *arg) {
  for (unsigned long i = 0; i < ht->ht_size; ++i) {
    void *item = ht->ht_vec[i];
    if (!HASH_VACANT(item))
      map(item, arg);
  }
}

void **hash_dump(hash_table *ht, void **vector_0, qsort_cmp_t compare) {
  if (vector_0 == nullptr)
    vector_0 = static_cast<void **>(xmalloc(sizeof(void *) * (ht->ht_fill + 1)));
  void **vector = vector_0;
  for (unsigned long i = 0; i < ht->ht_size; ++i) {
    void *item = ht->ht_vec[i];
    if (!HASH_VACANT(item))
      *vector++ = item;
  }
  *vector = nullptr;
  if (compare != nullptr)
    qsort(vector_0, ht->ht_fill, sizeof(void *), compare);
  return vector_0;
}

void hash_print_stats(const hash_table *ht, FILE *out) {
  // A released table has no slots; report it as empty rather than dividing by zero.
  double load = ht->ht_size != 0 ? 100.0 * double(ht->ht_fill) / double(ht->ht_size) : 0.0;
  double collisions =
      ht->ht_lookups != 0 ? 100.0 * double(ht->ht_collisions) / double(ht->ht_lookups) : 0.0;
  fprintf(out, _("Load=%ld/%ld=%.0f%%, "), ht->ht_fill, ht->ht_size, load);
  fprintf(out, _("Rehash=%d, "), ht->ht_rehashes);
  fprintf(out, _("Collisions=%ld/%ld=%.0f%%"), ht->ht_collisions, ht->ht_lookups, collisions);
}

unsigned long round_up_2(unsigned long n) {
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  n |= n >> 32;
  return n + 1;
}

// Each byte shifted left by (next byte & MASK), the terminator counting as the byte after
// the last; summed in 64 bits so that long names wrap the same way everywhere.
static inline unsigned long sum_shifted(const char *s, unsigned int mask) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  uint64_t sum = 0;
  unsigned int c = *p;
  while (c != 0) {
    unsigned int next = *++p;
    sum += uint64_t(c) << (next & mask);
    c = next;
  }
  return sum;
}

// The same sum over exactly LEN bytes; whatever follows them counts as 0.
static inline unsigned long sum_shifted_len(const char *s, size_t len, unsigned int mask) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  uint64_t sum = 0;
  if (len == 0)
    return 0;
  for (size_t i = 0; i + 1 < len; ++i)
    sum += uint64_t(p[i]) << (p[i + 1] & mask);
  return sum + p[len - 1];
}

unsigned long text_hash_1(const char *s) {
  return sum_shifted(s, 15);
}

unsigned long text_hash_2(const char *s) {
  return sum_shifted(s, 7);
}

unsigned long text_hash_1_len(const char *s, size_t len) {
  return sum_shifted_len(s, len, 15);
}

unsigned long text_hash_2_len(const char *s, size_t len) {
  return sum_shifted_len(s, len, 7);
}
