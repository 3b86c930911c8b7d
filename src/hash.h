// hash.h: the one open-addressing hash table behind every keyed collection (files,
// variables, interned texts, directories, functions), and the text hashes they share.
#pragma once

#include <cstddef>
#include <cstdio>

// Hash of an item (or of a key laid out like one).
using hash_func_t = unsigned long (*)(const void *key);
// 0 when the two items have the same key.
using hash_cmp_func_t = int (*)(const void *x, const void *y);
// Called for each item by `hash_map`.
using hash_map_func_t = void (*)(void *item);
// Called for each item by `hash_map_arg`, with the caller's ARG.
using hash_map_arg_func_t = void (*)(void *item, void *arg);
// Sort order for `hash_dump`: receives pointers to two entries of the vector, as qsort does.
using qsort_cmp_t = int (*)(const void *x, const void *y);

// The table holds references to records the caller owns. The size is a power of two and
// the probe step is odd, so a probe sequence visits every slot.
struct hash_table {
  void **ht_vec;                 // the slots: null (never used), the tombstone, or an item
  unsigned long ht_size;         // number of slots, a power of two
  unsigned long ht_capacity;     // items allowed before the table must grow
  unsigned long ht_fill;         // items held
  unsigned long ht_empty_slots;  // slots never used since the last (re)build
  unsigned long ht_collisions;   // probes that met a different live item
  unsigned long ht_lookups;      // slot searches
  unsigned int ht_rehashes;      // rebuilds
  hash_func_t ht_hash_1;         // picks the first slot
  hash_func_t ht_hash_2;         // gives the probe step
  hash_cmp_func_t ht_compare;
};

// The storage behind `hash_deleted_item`; only its address matters.
inline char hash_deleted_storage;
// The tombstone: marks a slot whose item was deleted. It never equals an item.
inline void *const hash_deleted_item = &hash_deleted_storage;

// True when a slot's content is no item: never used, or a tombstone.
inline bool HASH_VACANT(const void *item) {
  return item == nullptr || item == hash_deleted_item;
}

// Sets up an empty table of round_up_2(SIZE) slots; exits with status 1 if memory runs out.
void hash_init(hash_table *ht, unsigned long size, hash_func_t hash_1, hash_func_t hash_2,
               hash_cmp_func_t hash_cmp);
// Inserts CARDINALITY items laid out every SIZE bytes from ITEM_TABLE, in order.
void hash_load(hash_table *ht, const void *item_table, unsigned long cardinality,
               unsigned long size);
// The slot holding an item equal to KEY, else the slot where KEY would go (null or tombstone).
void **hash_find_slot(hash_table *ht, const void *key);
// The item equal to KEY; nullptr if there is none.
void *hash_find_item(hash_table *ht, const void *key);
// Stores ITEM, replacing an equal one; returns the replaced item, nullptr if there was none.
void *hash_insert(hash_table *ht, const void *item);
// Stores ITEM into SLOT, found by hash_find_slot; returns ITEM's slot, which moves if the
// table is rebuilt.
void **hash_insert_at(hash_table *ht, const void *item, void **slot);
// Removes the item equal to KEY and returns it; nullptr if there is none.
void *hash_delete(hash_table *ht, const void *key);
// Puts the tombstone into SLOT and returns the item it held; nullptr if it held none.
void *hash_delete_at(hash_table *ht, void **slot);
// Releases every item with free() and empties the table.
void hash_free_items(hash_table *ht);
// Empties the table without releasing the items, and clears the statistics.
void hash_delete_items(hash_table *ht);
// Releases the vector (and with FREE_ITEMS the items); the table needs hash_init again.
void hash_free(hash_table *ht, int free_items);
// Calls MAP for every item, in slot order; MAP must not insert or delete.
void hash_map(hash_table *ht, hash_map_func_t map);
// Calls MAP(item, ARG) for every item, in slot order; MAP must not insert or delete.
void hash_map_arg(hash_table *ht, hash_map_arg_func_t map, void *arg);
// Copies the items in slot order into VECTOR_0 (allocated with room for ht_fill + 1 when
// null), terminates it with nullptr, sorts it with COMPARE when given; returns the vector.
void **hash_dump(hash_table *ht, void **vector_0, qsort_cmp_t compare);
// Prints "Load=..., Rehash=..., Collisions=..." on OUT, without a newline.
void hash_print_stats(const hash_table *ht, FILE *out);
// The smallest power of two strictly greater than N (0 gives 1, 1024 gives 2048).
unsigned long round_up_2(unsigned long n);

// Primary hash of a name: each byte shifted left by the low 4 bits of the byte after it.
unsigned long text_hash_1(const char *s);
// Secondary hash of a name: each byte shifted left by the low 3 bits of the byte after it.
unsigned long text_hash_2(const char *s);
// text_hash_1 of the LEN bytes at S; equals text_hash_1 of those bytes terminated.
unsigned long text_hash_1_len(const char *s, size_t len);
// text_hash_2 of the LEN bytes at S; equals text_hash_2 of those bytes terminated.
unsigned long text_hash_2_len(const char *s, size_t len);
