// Nodes evicted from the cache ring rest decoded beside it: following a
// link to one must give exactly what reading its record would, changes
// made after it was reloaded must reach the file, and closing a file
// leaves nothing of it in memory.
#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/pdb32/pdb.h"
#include "store/tree/favt.h"
#include "store/tree/favt_rest.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <vector>

namespace keldar_test {
namespace {

using rest = favt_rest<favt32_traits>;

int compare_numbers(const void* node_key, const void* key) {
  std::int32_t a;
  std::int32_t b;
  std::memcpy(&a, node_key, 4);
  std::memcpy(&b, key, 4);
  return a < b ? -1 : (a > b ? 1 : 0);
}

void number_endian(void* key, int length) {
  if (length == 4) {
    std::uint32_t v;
    std::memcpy(&v, key, 4);
    v = swap_if_needed(v);
    std::memcpy(key, &v, 4);
  }
}

int check_compare(const unsigned char* a, std::uint64_t, const unsigned char* b, std::uint64_t) {
  return compare_numbers(a, b);
}
void check_convert(unsigned char* key, std::uint64_t length) { number_endian(key, static_cast<int>(length)); }

std::int32_t key_of(const favt* node) {
  std::int32_t v;
  std::memcpy(&v, node->key, 4);
  return v;
}

struct number_tree {
  explicit number_tree(const char* name) : path(temp_store_path(name)) {
    open();
    position = favt_alloc_root(db, 513, number_endian)->position;
  }
  ~number_tree() { close(); }
  void open() { db = open_filespace(path.c_str(), O_RDWR | O_CREAT, 0600, kPdbManageFreeSpace, 11, nullptr, 0, 0); }
  void close() {
    if (db != nullptr) close_filespace(db);
    db = nullptr;
  }
  favt* root() { return get_root(nullptr, db, position, number_endian); }
  bool insert(std::int32_t key) {
    favt* r = root();
    favt* node = favt_alloc_node(r, &key, 4);
    if (favt_insert(nullptr, r, &r->top, node, compare_numbers) == node) return true;
    favt_free_node(node);
    return false;
  }
  bool search(std::int32_t key) {
    favt* r = root();
    favt* found = favt_search(nullptr, r, root_node(nullptr, r), &key, compare_numbers);
    if (found != nullptr) {
      EXPECT_EQ(key_of(found), key);
    }
    return found != nullptr;
  }
  bool remove(std::int32_t key) {
    favt* r = root();
    favt* gone = favt_delete(nullptr, r, &r->top, &key, compare_numbers);
    if (gone != nullptr) {
      EXPECT_EQ(key_of(gone), key);
    }
    favt_free_node(gone);
    return gone != nullptr;
  }
  std::vector<std::int32_t> in_order() {
    std::vector<std::int32_t> keys;
    favt* r = root();
    favt_trace_from_small(nullptr, r, root_node(nullptr, r), [](favt* node, void* user) {
      static_cast<std::vector<std::int32_t>*>(user)->push_back(key_of(node));
      return 0;
    }, &keys);
    return keys;
  }

  std::string path;
  pdb* db = nullptr;
  std::uint32_t position = 0;
};

class FavtRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    favt_check_victims = true;
    init_favt();
  }
};

TEST_F(FavtRestTest, EvictedNodesRestAndTheRingStaysWithinItsLimit) {
  number_tree tree("rest_limit");
  for (std::int32_t k = 0; k < 600; ++k) ASSERT_TRUE(tree.insert(k * 3));
  EXPECT_LE(favt_cache_count(), kFavtCacheLimit);
  // The table holds the ring's records and the nodes that rest beside it.
  EXPECT_GT(rest::count(), static_cast<std::size_t>(kFavtCacheLimit));
  EXPECT_GT(rest::bytes(), 0u);
  for (std::int32_t k = 0; k < 600; ++k) {
    EXPECT_TRUE(tree.search(k * 3)) << k;
    EXPECT_FALSE(tree.search(k * 3 + 1)) << k;
  }
  EXPECT_LE(favt_cache_count(), kFavtCacheLimit);
}

TEST_F(FavtRestTest, ChangesToReloadedNodesReachTheFileAndAgreeWithAModel) {
  number_tree tree("rest_model");
  std::mt19937 random(11);
  std::set<std::int32_t> model;
  for (int step = 0; step < 20000; ++step) {
    const auto key = static_cast<std::int32_t>(random() % 3000);
    switch (random() % 3) {
      case 0:
        ASSERT_EQ(tree.insert(key), model.insert(key).second) << step;
        break;
      case 1:
        ASSERT_EQ(tree.search(key), model.count(key) == 1) << step;
        break;
      default:
        ASSERT_EQ(tree.remove(key), model.erase(key) == 1) << step;
        break;
    }
    if (step % 5000 == 4999) {
      // What rested and what the file holds must be one and the same tree.
      tree.close();
      const store_check_result checked = check_store_file(tree.path.c_str(), {check_convert, check_compare});
      EXPECT_TRUE(checked.ok) << checked.damage;
      tree.open();
      ASSERT_NE(tree.db, nullptr);
    }
  }
  EXPECT_EQ(tree.in_order(), std::vector<std::int32_t>(model.begin(), model.end()));
}

// String keys: a payload word, then character codes, some of them wide
// or negative.
std::vector<std::int32_t> string_key(int i) {
  std::vector<std::int32_t> key{static_cast<std::int32_t>(0x7F000000 + i)};
  const std::string text = "qnp://host.example.org/maps/sheet" + std::to_string(i);
  for (char c : text) key.push_back(static_cast<unsigned char>(c));
  if (i % 2 == 1) key.push_back(i % 4 == 1 ? 0x3042 : -5);
  key.push_back(0);
  return key;
}

TEST_F(FavtRestTest, StringKeysComeBackFromRestByteForByte) {
  const std::string path = temp_store_path("rest_strings");
  pdb* db = open_filespace(path.c_str(), O_RDWR | O_CREAT, 0600, kPdbManageFreeSpace, 11, nullptr, 0, 0);
  ASSERT_NE(db, nullptr);
  const std::uint32_t position = favt_alloc_root(db, 769, favt_string_endian)->position;
  constexpr int kKeys = 1000;
  for (int i = 0; i < kKeys; ++i) {
    const std::vector<std::int32_t> key = string_key(i);
    favt* root = get_root(nullptr, db, position, favt_string_endian);
    favt* node = favt_alloc_node(root, key.data(), static_cast<int>(key.size() * 4));
    ASSERT_EQ(favt_insert(nullptr, root, &root->top, node, favt_cmp_string_1), node) << i;
  }
  // Most nodes left the ring and rest now; each search loads them again.
  ASSERT_GT(rest::count(), static_cast<std::size_t>(kFavtCacheLimit) * 5);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kKeys; ++i) {
      std::vector<std::int32_t> key = string_key(i);
      favt* root = get_root(nullptr, db, position, favt_string_endian);
      key[0] = 0;  // the payload takes no part in the order
      favt* found = favt_search(nullptr, root, root_node(nullptr, root), key.data(), favt_cmp_string_1);
      ASSERT_NE(found, nullptr) << i;
      key[0] = 0x7F000000 + i;
      ASSERT_EQ(found->key_length, key.size() * 4) << i;
      ASSERT_EQ(std::memcmp(found->key, key.data(), found->key_length), 0) << i;
      // The four zero bytes behind every loaded key.
      const std::uint32_t zero[1] = {0};
      ASSERT_EQ(std::memcmp(found->key + found->key_length, zero, 4), 0) << i;
    }
  }
  close_filespace(db);
}

// A user who changes a key marks its node changed, and the whole record
// is written; nodes whose links or levels alone changed are written up to
// their keys. Both must leave the file as the tree is in memory.
TEST_F(FavtRestTest, KeysChangedByTheirUserReachTheFileBesideLinkChanges) {
  const std::string path = temp_store_path("rest_payloads");
  pdb* db = open_filespace(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600, kPdbManageFreeSpace, 11, nullptr, 0, 0);
  ASSERT_NE(db, nullptr);
  const std::uint32_t position = favt_alloc_root(db, 769, favt_string_endian)->position;
  const auto insert = [&](int i) {
    const std::vector<std::int32_t> key = string_key(i);
    favt* root = get_root(nullptr, db, position, favt_string_endian);
    favt* node = favt_alloc_node(root, key.data(), static_cast<int>(key.size() * 4));
    ASSERT_EQ(favt_insert(nullptr, root, &root->top, node, favt_cmp_string_1), node) << i;
  };
  const auto find = [&](int i) {
    std::vector<std::int32_t> key = string_key(i);
    favt* root = get_root(nullptr, db, position, favt_string_endian);
    return favt_search(nullptr, root, root_node(nullptr, root), key.data(), favt_cmp_string_1);
  };
  for (int i = 0; i < 600; i += 2) insert(i);
  // New payloads for every fourth key, and new keys between the others,
  // which relink and rebalance the nodes around them.
  for (int i = 0; i < 600; i += 4) {
    favt* node = find(i);
    ASSERT_NE(node, nullptr) << i;
    const std::int32_t payload = 0x55000000 + i;
    std::memcpy(node->key, &payload, 4);
    node->flags |= kFavtChanged;
    insert(i + 1);
  }
  close_filespace(db);
  const store_check_result checked = check_store_file(path.c_str());
  EXPECT_TRUE(checked.ok) << checked.damage;

  db = open_filespace(path.c_str(), O_RDWR, 0600, kPdbManageFreeSpace, 11, nullptr, 0, 0);
  ASSERT_NE(db, nullptr);
  for (int i = 0; i < 600; ++i) {
    favt* node = find(i);
    if (i % 2 == 1 && i % 4 != 1) {
      EXPECT_EQ(node, nullptr) << i;
      continue;
    }
    ASSERT_NE(node, nullptr) << i;
    std::int32_t payload = 0;
    std::memcpy(&payload, node->key, 4);
    EXPECT_EQ(payload, i % 4 == 0 ? 0x55000000 + i : 0x7F000000 + i) << i;
  }
  close_filespace(db);
}

TEST_F(FavtRestTest, ClosingAFileLeavesNothingOfItInMemory) {
  number_tree first("rest_first");
  number_tree second("rest_second");
  for (std::int32_t k = 0; k < 400; ++k) {
    ASSERT_TRUE(first.insert(k));
    ASSERT_TRUE(second.insert(k));
  }
  first.close();
  EXPECT_GT(rest::count(), 0u);
  for (std::int32_t k = 0; k < 400; ++k) ASSERT_TRUE(second.search(k)) << k;
  second.close();
  EXPECT_EQ(rest::count(), 0u);
  EXPECT_EQ(rest::bytes(), 0u);
  EXPECT_EQ(favt_cache_count(), 0);
  // Reopened, the trees are read from their files again.
  first.open();
  for (std::int32_t k = 0; k < 400; ++k) ASSERT_TRUE(first.search(k)) << k;
}

}  // namespace
}  // namespace keldar_test
