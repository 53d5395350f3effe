#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/pdb32/pdb.h"
#include "store/tree/favt.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <vector>

namespace keldar_test {
namespace {

// Keys of these tests: one 32-bit number.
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
const store_check_keys kNumberKeys{check_convert, check_compare};

std::int32_t key_of(const favt* node) {
  std::int32_t v;
  std::memcpy(&v, node->key, 4);
  return v;
}

class FavtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    favt_check_victims = true;
    init_favt();
    path_ = temp_store_path("favt");
    open();
    favt* root = favt_alloc_root(db_, 513, number_endian);
    ASSERT_NE(root, nullptr);
    root_position_ = root->position;
  }
  void TearDown() override {
    if (db_ != nullptr) close_filespace(db_);
  }
  void open() {
    db_ = open_filespace(path_.c_str(), O_RDWR | O_CREAT, 0600, kPdbManageFreeSpace, 11, nullptr, 0, 0);
    ASSERT_NE(db_, nullptr);
  }
  void reopen() {
    close_filespace(db_);
    open();
  }
  favt* root() { return get_root(nullptr, db_, root_position_, number_endian); }

  // The node that holds the key afterwards; true when it is the new one.
  bool insert(std::int32_t key) {
    favt* r = root();
    favt* node = favt_alloc_node(r, &key, 4);
    favt* holder = favt_insert(nullptr, r, &r->top, node, compare_numbers);
    if (holder == node) return true;
    EXPECT_EQ(key_of(holder), key);
    favt_free_node(node);
    return false;
  }
  bool search(std::int32_t key) {
    favt* r = root();
    int error = 0;
    favt* found = favt_search(&error, r, root_node(nullptr, r), &key, compare_numbers);
    if (found == nullptr) {
      EXPECT_EQ(error, -1);
      return false;
    }
    EXPECT_EQ(key_of(found), key);
    return true;
  }
  bool remove(std::int32_t key) {
    favt* r = root();
    int error = 0;
    favt* gone = favt_delete(&error, r, &r->top, &key, compare_numbers);
    if (gone == nullptr) {
      EXPECT_EQ(error, -1);
      return false;
    }
    EXPECT_EQ(key_of(gone), key);
    favt_free_node(gone);
    return true;
  }
  std::int32_t top_key() {
    favt* top = root_node(nullptr, root());
    return top == nullptr ? -1 : key_of(top);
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
  // Closes the file and writes the 32-bit value at the offset, as damage.
  void close_and_patch(std::uint64_t offset, std::uint32_t value) {
    close_filespace(db_);
    db_ = nullptr;
    patch_file(path_, offset, be32(value));
  }
  store_check_result check() {
    close_filespace(db_);
    db_ = nullptr;
    store_check_result result = check_store_file(path_.c_str(), kNumberKeys);
    open();
    return result;
  }

  std::string path_;
  pdb* db_ = nullptr;
  std::uint32_t root_position_ = 0;
};

TEST_F(FavtTest, AnEmptyRootIsWrittenOnClose) {
  close_filespace(db_);
  db_ = nullptr;
  const std::vector<unsigned char> bytes = file_bytes(path_);
  ASSERT_GE(bytes.size(), root_position_ + 12u);
  const std::vector<unsigned char> expected = {0x01, 0x01, 0x00, 0x0c, 0x00, 0x00, 0x02, 0x01, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + root_position_, bytes.begin() + root_position_ + 12), expected);
  open();
}

TEST_F(FavtTest, TheFirstNodeBecomesTheTopAndReachesTheFileOnClose) {
  ASSERT_TRUE(insert(42));
  favt* top = root_node(nullptr, root());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->level, 1);
  const std::uint32_t node_position = top->position;
  close_filespace(db_);
  db_ = nullptr;
  const std::vector<unsigned char> bytes = file_bytes(path_);
  EXPECT_EQ(get_be32(bytes.data() + root_position_ + 8), node_position);
  const unsigned char* node = bytes.data() + node_position;
  EXPECT_EQ(get_be16(node), 258);
  EXPECT_EQ(get_be16(node + 2), 20);
  EXPECT_EQ(get_be32(node + 4), 0u);
  EXPECT_EQ(get_be32(node + 8), 0u);
  EXPECT_EQ(get_be32(node + 12), 1u);
  EXPECT_EQ(get_be32(node + 16), 42u);
  open();
}

TEST_F(FavtTest, AnEqualKeyReturnsTheNodeThatHoldsIt) {
  ASSERT_TRUE(insert(7));
  EXPECT_FALSE(insert(7));
  EXPECT_EQ(in_order(), (std::vector<std::int32_t>{7}));
}

TEST_F(FavtTest, KeysInOrderRotateTheMiddleToTheTop) {
  for (std::int32_t k : {1, 2, 3}) ASSERT_TRUE(insert(k));
  favt* r = root();
  favt* top = root_node(nullptr, r);
  EXPECT_EQ(key_of(top), 2);
  EXPECT_EQ(key_of(small_node(nullptr, r, top)), 1);
  EXPECT_EQ(key_of(large_node(nullptr, r, top)), 3);
  EXPECT_EQ(top->level, 2);
}

TEST_F(FavtTest, DeletingTheTopPutsAChildInItsPlace) {
  for (std::int32_t k : {1, 2, 3}) ASSERT_TRUE(insert(k));
  ASSERT_TRUE(remove(2));
  const std::int32_t top = top_key();
  EXPECT_TRUE(top == 1 || top == 3);
  EXPECT_EQ(in_order(), (std::vector<std::int32_t>{1, 3}));
  EXPECT_FALSE(search(2));
  const store_check_result result = check();
  EXPECT_TRUE(result.ok) << describe(result);
  EXPECT_EQ(result.nodes, 2u);
}

TEST_F(FavtTest, SearchingAnEmptyTreeFindsNothing) {
  EXPECT_FALSE(search(5));
  EXPECT_FALSE(remove(5));
}

TEST_F(FavtTest, AnOrderedVisitOfManyNodesKeepsTheCacheWithinItsLimit) {
  for (std::int32_t k = 0; k < 150; ++k) ASSERT_TRUE(insert(k * 3));
  reopen();
  const std::vector<std::int32_t> keys = in_order();
  ASSERT_EQ(keys.size(), 150u);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], static_cast<std::int32_t>(i * 3));
  EXPECT_LE(favt_cache_count(), 100);
}

TEST_F(FavtTest, ALevelUpdateReadsTheOtherChildWithoutLoadingIt) {
  for (std::int32_t k : {20, 10, 30}) ASSERT_TRUE(insert(k));
  reopen();
  // 5 goes below 10; the level update of 20 needs the level of 30 too.
  ASSERT_TRUE(insert(5));
  EXPECT_EQ(favt_cache_count(), 4);  // the root, 20, 10 and 5
  EXPECT_EQ(root_node(nullptr, root())->level, 3);
  EXPECT_EQ(in_order(), (std::vector<std::int32_t>{5, 10, 20, 30}));
  const store_check_result result = check();
  EXPECT_TRUE(result.ok) << describe(result);
}

// The fixture has every trim check its victim against a walk of the whole
// ring. A record kept locked while the ring turns over is walked past by
// every trim; once unlocked it is the oldest record that may go, and the
// next trim must take it even though it lies behind where the last walk
// found its victim.
TEST_F(FavtTest, ARecordUnlockedAfterTheRingTurnedOverIsTheNextVictim) {
  for (std::int32_t k = 0; k < 400; ++k) ASSERT_TRUE(insert(k * 2));
  reopen();
  favt* r = root();
  const std::int32_t key = 6;
  favt* held = favt_search(nullptr, r, root_node(nullptr, r), &key, compare_numbers);
  ASSERT_NE(held, nullptr);
  favt_lock(held);
  for (std::int32_t k = 100; k < 400; ++k) ASSERT_TRUE(search(k * 2));
  favt_unlock(held);
  // A new node enters the ring with nothing touched in between.
  const std::int32_t fresh_key = 1;
  favt_free_node(favt_alloc_node(r, &fresh_key, 4));
  EXPECT_LE(favt_cache_count(), kFavtCacheLimit);
  for (std::int32_t k = 0; k < 400; ++k) ASSERT_TRUE(search(k * 2));
}

// Records loaded one link at a time, oldest first: p holds c, x holds y
// (which holds the nodes loaded below it), and q is a leaf. The first trim
// evicts c, which frees p, older than where that walk stopped; the next
// trim must take p, not q.
TEST_F(FavtTest, ARecordFreedBehindWhereTheLastWalkStoppedIsTheNextVictim) {
  for (std::int32_t k = 0; k < 4000; ++k) ASSERT_TRUE(insert((k * 7919) % 4000));
  reopen();
  favt* r = root();
  favt* top = root_node(nullptr, r);
  favt* p = small_node(nullptr, r, top);
  favt* x = large_node(nullptr, r, top);
  ASSERT_NE(small_node(nullptr, r, p), nullptr);  // c
  favt* y = small_node(nullptr, r, x);
  ASSERT_NE(large_node(nullptr, r, x), nullptr);  // q
  ASSERT_EQ(favt_cache_count(), 7);
  // Fill the ring from y's subtree, breadth first: 95 more records make
  // two trims.
  std::vector<favt*> queue{y};
  for (std::size_t next = 0; queue.size() < 96 && next < queue.size(); ++next) {
    for (bool larger : {false, true}) {
      if (queue.size() == 96) break;
      if (favt* child = larger ? large_node(nullptr, r, queue[next]) : small_node(nullptr, r, queue[next])) {
        queue.push_back(child);
      }
    }
  }
  ASSERT_GE(queue.size(), 96u);
  EXPECT_EQ(favt_cache_count(), kFavtCacheLimit);
  EXPECT_EQ(top->small.node, nullptr);  // p went
  EXPECT_NE(top->large.node, nullptr);  // x stays
}

TEST_F(FavtTest, ClosingWritesEveryChangeAndDropsTheFilesRecords) {
  for (std::int32_t k = 0; k < 300; ++k) ASSERT_TRUE(insert((k * 7919) % 1000));
  close_filespace(db_);
  db_ = nullptr;
  EXPECT_EQ(favt_cache_count(), 0);
  const store_check_result result = check_store_file(path_.c_str(), kNumberKeys);
  EXPECT_TRUE(result.ok) << describe(result);
  EXPECT_EQ(result.nodes, 300u);
  EXPECT_EQ(result.unreachable_nodes, 0u);
  open();
}

TEST_F(FavtTest, RandomOperationsAgreeWithASetAcrossReopens) {
  std::mt19937 random(7);
  std::set<std::int32_t> model;
  for (int op = 0; op < 6000; ++op) {
    const std::int32_t key = std::uniform_int_distribution<std::int32_t>(0, 800)(random);
    switch (random() % 3) {
      case 0:
        EXPECT_EQ(insert(key), model.insert(key).second);
        break;
      case 1:
        EXPECT_EQ(search(key), model.count(key) == 1);
        break;
      default:
        EXPECT_EQ(remove(key), model.erase(key) == 1);
        break;
    }
    EXPECT_LE(favt_cache_count(), 100);
    if (op % 500 == 499) {
      const store_check_result result = check();
      ASSERT_TRUE(result.ok) << describe(result);
      ASSERT_EQ(result.nodes, model.size());
    }
  }
  EXPECT_EQ(in_order(), std::vector<std::int32_t>(model.begin(), model.end()));
}

TEST_F(FavtTest, KeysTooLongForARecordAreRefused) {
  std::vector<unsigned char> key(65535 - 16 + 1, 1);
  EXPECT_EQ(favt_alloc_node(root(), key.data(), static_cast<int>(key.size())), nullptr);
  key.pop_back();
  EXPECT_NE(favt_alloc_node(root(), key.data(), static_cast<int>(key.size())), nullptr);
}

TEST_F(FavtTest, StringKeysCompareByTheirTextAlone) {
  auto key = [](std::uint32_t payload, const char* text) {
    std::vector<std::int32_t> k{static_cast<std::int32_t>(payload)};
    for (const char* c = text; *c != 0; ++c) k.push_back(*c);
    k.push_back(0);
    return k;
  };
  EXPECT_EQ(favt_cmp_string_1(key(1, "abc").data(), key(9, "abc").data()), 0);
  EXPECT_EQ(favt_cmp_string_1(key(0, "ab").data(), key(0, "abc").data()), -1);
  EXPECT_EQ(favt_cmp_string_1(key(0, "b").data(), key(0, "abc").data()), 1);
  std::vector<std::int32_t> k = key(0x01020304, "A");
  favt_string_endian(k.data(), static_cast<int>(k.size() * 4));
  // In file order every 4-byte unit reads back big-endian.
  EXPECT_EQ(get_be32(k.data()), 0x01020304u);
  EXPECT_EQ(get_be32(k.data() + 1), static_cast<std::uint32_t>('A'));
  EXPECT_EQ(get_be32(k.data() + 2), 0u);
}

using FavtDeathTest = FavtTest;

TEST_F(FavtDeathTest, ANodeThatLinksToItselfStopsWithAReport) {
  ASSERT_TRUE(insert(50));
  const std::uint32_t node = root_node(nullptr, root())->position;
  close_and_patch(node + 4, node);  // smaller child: itself
  EXPECT_FALSE(check_store_file(path_.c_str(), kNumberKeys).ok);
  open();
  EXPECT_DEATH(search(10), "favt_load\\(3\\)");
}

TEST_F(FavtDeathTest, ALinkToARecordThatIsNoNodeStops) {
  ASSERT_TRUE(insert(50));
  const std::uint32_t node = root_node(nullptr, root())->position;
  close_and_patch(node + 8, 32);  // larger child: the free-list head
  open();
  EXPECT_DEATH(search(60), "favt_load");
}

// A level update reads the other child's level from its record: a link
// there to a record that is no node, or to the node on the other side
// (loaded just before), is damage found as a load finds it. Inserting 70
// loads 50 and 60 and then updates 50's level from its smaller link.
TEST_F(FavtDeathTest, ALevelUpdateThatMeetsADamagedLinkStopsAsALoadWould) {
  ASSERT_TRUE(insert(50));
  ASSERT_TRUE(insert(60));
  favt* top = root_node(nullptr, root());
  const std::uint32_t node = top->position;
  const std::uint32_t larger = top->large.position;
  const struct {
    std::uint32_t smaller;
    const char* report;
  } cases[] = {{32, "favt_load"}, {larger, "favt_load\\(3\\)"}};  // the free-list head; the larger child
  for (const auto& c : cases) {
    close_and_patch(node + 4, c.smaller);
    open();
    EXPECT_DEATH(insert(70), c.report) << c.smaller;
  }
}

TEST_F(FavtDeathTest, ACacheOfLockedRecordsThatCannotShrinkStops) {
  favt* r = root();
  favt_lock(r);
  EXPECT_DEATH(
      {
        for (std::int32_t k = 0; k < 101; ++k) {
          favt* node = favt_alloc_node(r, &k, 4);
          favt_lock(node);
        }
      },
      "clear_cache");
}

}  // namespace
}  // namespace keldar_test
