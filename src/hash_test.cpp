// hash_test.cpp: probing, tombstones, growth and rebuilds, dumps and statistics of the
// hash table, and the shared text hashes.
#include "hash.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "make.h"

namespace {

// An item whose hashes are chosen by the test, so that every slot can be predicted.
struct keyed {
  int key;
  unsigned long h1;
  unsigned long h2;
};

unsigned long keyed_hash_1(const void *item) {
  return static_cast<const keyed *>(item)->h1;
}
unsigned long keyed_hash_2(const void *item) {
  return static_cast<const keyed *>(item)->h2;
}
int keyed_compare(const void *x, const void *y) {
  return static_cast<const keyed *>(x)->key - static_cast<const keyed *>(y)->key;
}
// Sort order for hash_dump, which hands over pointers to the vector's entries.
int keyed_order(const void *x, const void *y) {
  return keyed_compare(*static_cast<void *const *>(x), *static_cast<void *const *>(y));
}

// A table of keyed items, released at scope exit.
struct keyed_table {
  hash_table ht;
  explicit keyed_table(unsigned long size) {
    hash_init(&ht, size, keyed_hash_1, keyed_hash_2, keyed_compare);
  }
  ~keyed_table() { hash_free(&ht, 0); }
  // The slot index of ITEM's key; -1 when it is absent.
  long slot_of(const keyed &item) {
    void **slot = hash_find_slot(&ht, &item);
    return HASH_VACANT(*slot) ? -1 : slot - ht.ht_vec;
  }
  unsigned long tombstones() const {
    unsigned long n = 0;
    for (unsigned long i = 0; i < ht.ht_size; ++i)
      n += ht.ht_vec[i] == hash_deleted_item;
    return n;
  }
};

std::string stats_of(const hash_table *ht) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  EXPECT_NE(out, nullptr);
  hash_print_stats(ht, out);
  fclose(out);
  std::string result(text, size);
  free(text);
  return result;
}

}  // namespace

TEST(hash, round_up_2_gives_next_power_above) {
  const std::pair<unsigned long, unsigned long> cases[] = {
      {0, 1},
      {1, 2},
      {2, 4},
      {3, 4},
      {1000, 1024},
      {1024, 2048},
      {1025, 2048},
      {8000, 8192},
      {1UL << 62, 1UL << 63},
      {(1UL << 62) + 5, 1UL << 63},
  };
  for (const auto &[n, expected] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(expected, round_up_2(n));
  }
}

TEST(hash, init_sizes_the_vector_and_capacity) {
  struct row {
    unsigned long size, slots, capacity;
  };
  const row cases[] = {{1000, 1024, 960}, {8000, 8192, 7680}, {1024, 2048, 1920}, {0, 1, 1}};
  for (const row &r : cases) {
    SCOPED_TRACE(r.size);
    keyed_table t(r.size);
    EXPECT_EQ(r.slots, t.ht.ht_size);
    EXPECT_EQ(r.capacity, t.ht.ht_capacity);
    EXPECT_EQ(r.slots, t.ht.ht_empty_slots);
    EXPECT_EQ(0u, t.ht.ht_fill);
    for (unsigned long i = 0; i < t.ht.ht_size; ++i)
      ASSERT_EQ(nullptr, t.ht.ht_vec[i]) << i;
  }
}

TEST(hash, probes_step_by_odd_secondary_hash) {
  keyed_table t(15);  // 16 slots
  // One chain: all start at slot 5; the step 2 becomes 3 once its low bit is set.
  keyed a{1, 5, 2}, b{2, 5, 2}, c{3, 5 + 16, 2};
  EXPECT_EQ(nullptr, hash_insert(&t.ht, &a));
  EXPECT_EQ(nullptr, hash_insert(&t.ht, &b));
  EXPECT_EQ(nullptr, hash_insert(&t.ht, &c));
  EXPECT_EQ(&a, t.ht.ht_vec[5]);
  EXPECT_EQ(&b, t.ht.ht_vec[8]);
  EXPECT_EQ(&c, t.ht.ht_vec[11]);
  EXPECT_EQ(3u, t.ht.ht_lookups);
  EXPECT_EQ(3u, t.ht.ht_collisions);  // b met a; c met a and b

  // An odd step stays as it is, and wraps around the end of the vector.
  keyed d{4, 14, 5}, e{5, 14, 5};
  hash_insert(&t.ht, &d);
  hash_insert(&t.ht, &e);
  EXPECT_EQ(&e, t.ht.ht_vec[(14 + 5) % 16]);

  // A key with the same hashes but not stored lands on the first never-used slot.
  keyed absent{9, 5, 2};
  void **slot = hash_find_slot(&t.ht, &absent);
  EXPECT_EQ(t.ht.ht_vec + 1, slot);  // 5, 8, 11 and 14 hold items; 17 wraps to 1
  EXPECT_EQ(nullptr, *slot);
}

TEST(hash, tombstone_keeps_the_chain_and_is_reused) {
  keyed_table t(15);
  keyed a{1, 5, 2}, b{2, 5, 2}, c{3, 5, 2}, d{4, 5, 2};
  for (keyed *k : {&a, &b, &c})
    hash_insert(&t.ht, k);
  unsigned long empty = t.ht.ht_empty_slots;

  EXPECT_EQ(&b, hash_delete(&t.ht, &b));
  EXPECT_EQ(hash_deleted_item, t.ht.ht_vec[8]);
  EXPECT_EQ(2u, t.ht.ht_fill);
  EXPECT_EQ(empty, t.ht.ht_empty_slots);

  // c lies beyond the tombstone on the same chain.
  EXPECT_EQ(&c, hash_find_item(&t.ht, &c));
  EXPECT_EQ(nullptr, hash_find_item(&t.ht, &b));

  // Deleting what is not there changes nothing.
  EXPECT_EQ(nullptr, hash_delete(&t.ht, &b));
  EXPECT_EQ(nullptr, hash_delete_at(&t.ht, t.ht.ht_vec + 8));
  EXPECT_EQ(nullptr, hash_delete_at(&t.ht, t.ht.ht_vec + 0));
  EXPECT_EQ(2u, t.ht.ht_fill);

  // A new key on the chain fills the first tombstone, not the empty slot after c.
  void **slot = hash_find_slot(&t.ht, &d);
  EXPECT_EQ(t.ht.ht_vec + 8, slot);
  EXPECT_EQ(slot, hash_insert_at(&t.ht, &d, slot));
  EXPECT_EQ(3u, t.ht.ht_fill);
  EXPECT_EQ(empty, t.ht.ht_empty_slots);
  EXPECT_EQ(0u, t.tombstones());
}

TEST(hash, insert_replaces_an_equal_item) {
  keyed_table t(100);
  keyed first{7, 3, 1}, second{7, 3, 1};
  EXPECT_EQ(nullptr, hash_insert(&t.ht, &first));
  unsigned long empty = t.ht.ht_empty_slots;
  EXPECT_EQ(&first, hash_insert(&t.ht, &second));
  EXPECT_EQ(1u, t.ht.ht_fill);
  EXPECT_EQ(empty, t.ht.ht_empty_slots);
  EXPECT_EQ(&second, hash_find_item(&t.ht, &first));
}

TEST(hash, grows_by_doubling_when_fifteen_sixteenths_used) {
  keyed_table t(1000);
  std::vector<keyed> items(961);
  for (int i = 0; i < 961; ++i)
    items[i] = {i, static_cast<unsigned long>(i), 1};
  for (int i = 0; i < 960; ++i)
    hash_insert(&t.ht, &items[i]);
  EXPECT_EQ(1024u, t.ht.ht_size);
  EXPECT_EQ(64u, t.ht.ht_empty_slots);
  EXPECT_EQ(0u, t.ht.ht_rehashes);

  // The 961st leaves 63 never-used slots, below one in sixteen.
  void **slot = hash_find_slot(&t.ht, &items[960]);
  void **moved = hash_insert_at(&t.ht, &items[960], slot);
  EXPECT_EQ(&items[960], *moved);
  EXPECT_EQ(2048u, t.ht.ht_size);
  EXPECT_EQ(1920u, t.ht.ht_capacity);
  EXPECT_EQ(1u, t.ht.ht_rehashes);
  EXPECT_EQ(961u, t.ht.ht_fill);
  EXPECT_EQ(2048u - 961u, t.ht.ht_empty_slots);
  for (const keyed &k : items)
    ASSERT_EQ(&k, hash_find_item(&t.ht, &k)) << k.key;
}

TEST(hash, churn_rebuilds_at_the_same_size) {
  keyed_table t(1000);  // 1024 slots
  std::vector<keyed> items(2000);
  for (int i = 0; i < 2000; ++i)
    items[i] = {i, static_cast<unsigned long>(i), 1};
  for (int i = 0; i < 100; ++i)
    hash_insert(&t.ht, &items[i]);

  // Each step deletes one item and inserts a new one into a never-used slot, so tombstones
  // pile up: the 861st step leaves 63 never-used slots and forces a rebuild.
  int step = 0;
  while (t.ht.ht_rehashes == 0) {
    ASSERT_LT(step, 1000);
    hash_delete(&t.ht, &items[step]);
    hash_insert(&t.ht, &items[100 + step]);
    ++step;
  }
  EXPECT_EQ(861, step);
  EXPECT_EQ(1024u, t.ht.ht_size);
  EXPECT_EQ(100u, t.ht.ht_fill);
  EXPECT_EQ(0u, t.tombstones());
  EXPECT_EQ(1024u - 100u, t.ht.ht_empty_slots);
  for (int i = step; i < step + 100; ++i)
    ASSERT_EQ(&items[i], hash_find_item(&t.ht, &items[i])) << i;
  EXPECT_EQ(nullptr, hash_find_item(&t.ht, &items[0]));
}

TEST(hash, small_tables_never_fill_up) {
  // Below sixteen slots there is no one-in-sixteen reserve; searches must still end.
  keyed_table t(0);
  std::vector<keyed> items(40);
  for (int i = 0; i < 40; ++i) {
    items[i] = {i, static_cast<unsigned long>(i * 7), 3};
    hash_insert(&t.ht, &items[i]);
    ASSERT_GT(t.ht.ht_empty_slots, 0u) << i;
  }
  for (const keyed &k : items)
    ASSERT_EQ(&k, hash_find_item(&t.ht, &k));
  keyed absent{99, 0, 1};
  EXPECT_EQ(nullptr, hash_find_item(&t.ht, &absent));

  // Churn in a two-slot table: deleting and inserting must not exhaust it either.
  keyed_table small(1);
  std::vector<keyed> churn(10);
  for (int i = 0; i < 10; ++i) {
    churn[i] = {i, static_cast<unsigned long>(i), 1};
    hash_insert(&small.ht, &churn[i]);
    hash_delete(&small.ht, &churn[i]);
    ASSERT_GT(small.ht.ht_empty_slots, 0u) << i;
  }
  EXPECT_EQ(nullptr, hash_find_item(&small.ht, &absent));
}

TEST(hash, load_inserts_records_of_an_array) {
  keyed records[] = {{1, 10, 1}, {2, 20, 1}, {3, 30, 1}};
  keyed_table t(50);
  hash_load(&t.ht, records, 3, sizeof(keyed));
  EXPECT_EQ(3u, t.ht.ht_fill);
  for (const keyed &k : records)
    EXPECT_EQ(&k, hash_find_item(&t.ht, &k));
  EXPECT_EQ(&records[1], t.ht.ht_vec[20]);
}

TEST(hash, dump_and_map_follow_slot_order) {
  keyed_table t(15);
  // Slot order c, a, b differs from both insertion order and key order.
  keyed a{1, 5, 1}, b{2, 9, 1}, c{3, 2, 1};
  for (keyed *k : {&a, &b, &c})
    hash_insert(&t.ht, k);

  void **dump = hash_dump(&t.ht, nullptr, nullptr);
  EXPECT_EQ(&c, dump[0]);
  EXPECT_EQ(&a, dump[1]);
  EXPECT_EQ(&b, dump[2]);
  EXPECT_EQ(nullptr, dump[3]);
  free(dump);

  void *given[4] = {&a, &a, &a, &a};
  EXPECT_EQ(given, hash_dump(&t.ht, given, keyed_order));
  EXPECT_EQ(&a, given[0]);
  EXPECT_EQ(&b, given[1]);
  EXPECT_EQ(&c, given[2]);
  EXPECT_EQ(nullptr, given[3]);

  std::vector<int> seen;
  hash_map_arg(
      &t.ht,
      [](void *item, void *arg) {
        static_cast<std::vector<int> *>(arg)->push_back(static_cast<keyed *>(item)->key);
      },
      &seen);
  EXPECT_EQ((std::vector<int>{3, 1, 2}), seen);

  static int visits;
  visits = 0;
  hash_delete(&t.ht, &a);  // a tombstone is no item
  hash_map(&t.ht, [](void *) { ++visits; });
  EXPECT_EQ(2, visits);
}

TEST(hash, clearing_and_freeing_reset_the_counts) {
  keyed_table t(15);
  for (int i = 0; i < 3; ++i) {
    keyed *k = static_cast<keyed *>(xmalloc(sizeof(keyed)));
    *k = {i, 4, 1};
    hash_insert(&t.ht, k);
  }
  hash_free_items(&t.ht);  // leak-free only if every item was released
  EXPECT_EQ(0u, t.ht.ht_fill);
  EXPECT_EQ(16u, t.ht.ht_empty_slots);
  EXPECT_EQ(3u, t.ht.ht_collisions);  // statistics survive a release of the items

  keyed a{1, 4, 1}, b{2, 4, 1};
  hash_insert(&t.ht, &a);
  hash_insert(&t.ht, &b);
  hash_delete_items(&t.ht);
  EXPECT_EQ(0u, t.ht.ht_fill);
  EXPECT_EQ(0u, t.ht.ht_collisions);
  EXPECT_EQ(0u, t.ht.ht_lookups);
  EXPECT_EQ(16u, t.ht.ht_empty_slots);
  EXPECT_EQ(nullptr, hash_find_item(&t.ht, &a));

  hash_table ht;
  hash_init(&ht, 100, keyed_hash_1, keyed_hash_2, keyed_compare);
  hash_insert(&ht, &a);
  hash_free(&ht, 0);
  EXPECT_EQ(nullptr, ht.ht_vec);
  EXPECT_EQ(0u, ht.ht_capacity);
  EXPECT_EQ(0u, ht.ht_fill);
}

TEST(hash, print_stats_line) {
  keyed_table t(15);
  EXPECT_EQ("Load=0/16=0%, Rehash=0, Collisions=0/0=0%", stats_of(&t.ht));

  keyed a{1, 5, 2}, b{2, 5, 2}, c{3, 5, 2};
  for (keyed *k : {&a, &b, &c})
    hash_insert(&t.ht, k);
  EXPECT_EQ("Load=3/16=19%, Rehash=0, Collisions=3/3=100%", stats_of(&t.ht));

  hash_find_item(&t.ht, &a);
  EXPECT_EQ("Load=3/16=19%, Rehash=0, Collisions=3/4=75%", stats_of(&t.ht));
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(hash, init_without_memory_exits_with_status_1) {
  // 2^51 slots of 8 bytes: more than any address space.
  EXPECT_EXIT(
      {
        hash_table ht;
        hash_init(&ht, 1UL << 50, keyed_hash_1, keyed_hash_2, keyed_compare);
      },
      testing::ExitedWithCode(1),
      "^can't allocate 18014398509481984 bytes for hash table: memory exhausted\n$");
}
#endif

TEST(hash, text_hashes_by_hand) {
  struct row {
    const char *text;
    unsigned long h1, h2;
  };
  const row cases[] = {
      {"", 0, 0},
      {"a", 97, 97},
      // 'b' & 15 = 'b' & 7 = 2: 97 << 2 + 98.
      {"ab", 486, 486},
      // 97 << 2 + 98 << 3 + 99.
      {"abc", 1271, 1271},
      // 'o' & 15 = 15 but 'o' & 7 = 7: 97 << 15 + 111 and 97 << 7 + 111.
      {"ao", 3178607, 12527},
      // Bytes are unsigned: 255 << 15 + 15 and 255 << 7 + 15.
      {"\xff\x0f", 8355855, 32655},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(r.h1, text_hash_1(r.text));
    EXPECT_EQ(r.h2, text_hash_2(r.text));
    EXPECT_EQ(r.h1, text_hash_1_len(r.text, strlen(r.text)));
    EXPECT_EQ(r.h2, text_hash_2_len(r.text, strlen(r.text)));
  }

  // With a length, what follows the last byte counts as 0.
  EXPECT_EQ(3178607u, text_hash_1_len("aob", 2));
  EXPECT_EQ(12527u, text_hash_2_len("aoz", 2));
  EXPECT_EQ(0u, text_hash_1_len("xyz", 0));

  // Each "\xff\x0f" adds 255 << 15 + 15 << 15, except that the last 15 is shifted by 0:
  // the sum passes 2^32 and must not wrap there.
  std::string s;
  for (int i = 0; i < 1000; ++i)
    s += "\xff\x0f";
  EXPECT_EQ(1000ul * 8847360 - (15ul << 15) + 15, text_hash_1(s.c_str()));
  EXPECT_EQ(text_hash_1(s.c_str()), text_hash_1_len(s.c_str(), s.size()));
}
