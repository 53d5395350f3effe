/*
 * Tests the 64-bit tree through a real store file: exact record bytes, the user word handed to
 * compares, random operations matched against a std::set, and a damaged link. The fixture's
 * insert, search and remove fetch the root anew by its saved position on each call, so a test can
 * close and reopen the file between them. Tests that look at or patch the file close the store
 * first.
 */
#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/pdb64/pdb64.h"
#include "store/tree/favt64.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>

namespace keldar_test {
namespace {

// Keys: a 32-bit number, then optional bytes that take no part in the order.
struct compare_counter {
  int calls = 0;
  int foreign = 0;  // calls that brought another user word
};

// A test sets this to the address of its counter; a compare that brings another non-null word
// counts as foreign.
compare_counter* expected_user = nullptr;

int compare_numbers(const void* node_key, const void* key, void* user) {
  if (user != nullptr) {
    auto* counter = static_cast<compare_counter*>(user);
    ++counter->calls;
    if (counter != expected_user) ++counter->foreign;
  }
  std::int32_t a;
  std::int32_t b;
  std::memcpy(&a, node_key, 4);
  std::memcpy(&b, key, 4);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Converts the leading number alone, so a key's extra bytes stay as they are, and a key under 4
// bytes is left untouched.
void number_endian(void* key, std::uint64_t length) {
  if (length >= 4) {
    std::uint32_t v;
    std::memcpy(&v, key, 4);
    v = swap_if_needed(v);
    std::memcpy(key, &v, 4);
  }
}

int check_compare(const unsigned char* a, std::uint64_t, const unsigned char* b, std::uint64_t) {
  return compare_numbers(a, b, nullptr);
}
void check_convert(unsigned char* key, std::uint64_t length) { number_endian(key, length); }
const store_check_keys kNumberKeys{check_convert, check_compare};

class Favt64Test : public ::testing::Test {
 protected:
  void SetUp() override {
    favt_check_victims = true;
    init_favt64();
    path_ = temp_store_path("favt64");
    open();
    favt64* root = favt64_alloc_root(db_, 1025, number_endian);
    ASSERT_NE(root, nullptr);
    root_position_ = root->position;
  }
  // db_ is null when a test stopped between close and open; there is then nothing to close.
  void TearDown() override {
    if (db_ != nullptr) close_filespace64(db_);
  }
  void open() {
    db_ = open_filespace64(path_.c_str(), O_RDWR | O_CREAT, 0600, kPdb64ManageFreeSpace, 31, nullptr);
    ASSERT_NE(db_, nullptr);
  }
  void close() {
    close_filespace64(db_);
    db_ = nullptr;
  }
  favt64* root() { return get_root64(nullptr, db_, root_position_, number_endian); }

  // For an equal key favt64_insert returns a node other than the new one, which is then freed
  // here.
  bool insert(std::int32_t key, std::size_t extra = 0, void* user = nullptr) {
    std::string bytes(4 + extra, 'x');
    std::memcpy(bytes.data(), &key, 4);
    favt64* r = root();
    favt64* node = favt64_alloc_node(r, bytes.data(), bytes.size());
    favt64* holder = favt64_insert(nullptr, r, &r->top, node, compare_numbers, user);
    if (holder == node) return true;
    favt64_free_node(node);
    return false;
  }
  bool search(std::int32_t key, void* user = nullptr) {
    favt64* r = root();
    return favt64_search(nullptr, r, root_node64(nullptr, r), &key, compare_numbers, user) != nullptr;
  }
  bool remove(std::int32_t key, void* user = nullptr) {
    favt64* r = root();
    favt64* gone = favt64_delete(nullptr, r, &r->top, &key, compare_numbers, user);
    favt64_free_node(gone);
    return gone != nullptr;
  }

  std::string path_;
  pdb64* db_ = nullptr;
  std::uint64_t root_position_ = 0;
};

TEST_F(Favt64Test, AnEmptyRootTakesSixteenBytes) {
  close();
  const std::vector<unsigned char> bytes = file_bytes(path_);
  ASSERT_EQ(bytes.size(), root_position_ + 16);
  // 257 and the length 16 in two bytes each, then the 1025 given to favt64_alloc_root as 00 00 04
  // 01, then the eight-byte top link, zero while the tree is empty.
  const std::vector<unsigned char> expected = {0x01, 0x01, 0x00, 0x10, 0x00, 0x00, 0x04, 0x01,
                                               0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + static_cast<long>(root_position_), bytes.end()), expected);
  open();
}

TEST_F(Favt64Test, ANodeWithANineByteKeyTakesThirtyThreeBytes) {
  ASSERT_TRUE(insert(0x11223344, 5));
  close();
  const std::vector<unsigned char> bytes = file_bytes(path_);
  const std::uint64_t node = root_position_ + 16;
  // 24 bytes lie before the key: two 2-byte fields, two 8-byte links and the 4-byte level. With 4
  // + 5 key bytes that makes 33.
  ASSERT_EQ(bytes.size(), node + 33);
  EXPECT_EQ(get_be16(bytes.data() + node), 258);
  EXPECT_EQ(get_be16(bytes.data() + node + 2), 33);
  EXPECT_EQ(get_be32(bytes.data() + node + 20), 1u);             // level
  EXPECT_EQ(get_be32(bytes.data() + node + 24), 0x11223344u);    // key, converted
  EXPECT_EQ(get_be64(bytes.data() + root_position_ + 8), node);  // the top link
  open();
}

TEST_F(Favt64Test, TheUserWordReachesEveryCompare) {
  compare_counter counter;
  expected_user = &counter;
  for (std::int32_t k = 0; k < 40; ++k) ASSERT_TRUE(insert(k, 0, &counter));
  EXPECT_TRUE(search(17, &counter));
  EXPECT_TRUE(remove(17, &counter));
  EXPECT_FALSE(search(17, &counter));
  EXPECT_GT(counter.calls, 40);
  EXPECT_EQ(counter.foreign, 0);
  // The counter is local to this test, so the global must not keep its address.
  expected_user = nullptr;
}

TEST_F(Favt64Test, RandomOperationsAgreeWithASetAcrossReopens) {
  std::mt19937 random(11);
  std::set<std::int32_t> model;
  for (int op = 0; op < 5000; ++op) {
    const std::int32_t key = std::uniform_int_distribution<std::int32_t>(0, 600)(random);
    switch (random() % 3) {
      case 0:
        EXPECT_EQ(insert(key, random() % 40), model.insert(key).second);
        break;
      case 1:
        EXPECT_EQ(search(key), model.count(key) == 1);
        break;
      default:
        EXPECT_EQ(remove(key), model.erase(key) == 1);
        break;
    }
    EXPECT_LE(favt64_cache_count(), 100);
    // Holds at 499, 999 and so on up to 4999, ten times in all. The store is closed before the
    // check reads its file.
    if (op % 500 == 499) {
      close();
      const store_check_result result = check_store_file(path_.c_str(), kNumberKeys);
      ASSERT_TRUE(result.ok) << describe(result);
      ASSERT_EQ(result.nodes, model.size());
      open();
    }
  }
}

using Favt64DeathTest = Favt64Test;

TEST_F(Favt64DeathTest, ALinkPastTheEndOfTheFileStops) {
  ASSERT_TRUE(insert(5));
  const std::uint64_t node = root_position_ + 16;
  close();
  // The smaller link at offset 4 now points to 1073741824, far beyond this small file. 1 sorts
  // before 5, so the search follows it.
  patch_file(path_, node + 4, be64(1u << 30));
  open();
  // The search runs and dies in a child process, so db_ is still open here for TearDown.
  EXPECT_DEATH(search(1), "favt_load");
}

}  // namespace
}  // namespace keldar_test
