/*
 * Tests a balanced tree whose nodes belong to the caller: the avt_ functions link avt_node members
 * that sit inside Record objects, and order them by a compare function passed with each call. A
 * tree is just a root pointer that starts as null; insert and delete take its address because
 * either may change the root. Records supplies the nodes and must outlive the tree. After changes,
 * check_tree verifies order and levels from the inside, while ascending collects the keys through
 * the public walk.
 */
#include "runtime/util/avl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace keldar_test {
namespace {

struct Record {
  avt_node node;
  int value;
};

// Answers exactly -1, 0 or 1, the range the tree accepts. A plain a - b would give 3 for 5 and 2,
// which is out of range, and could overflow for distant values.
int compare_ints(const void* node_key, const void* other_key) {
  int a = *static_cast<const int*>(node_key);
  int b = *static_cast<const int*>(other_key);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A compare function that answers outside -1..1.
int broken_compare(const void*, const void*) { return 2; }

// Storage for records of keys 0..n-1, each keyed by its own value.
struct Records {
  // The vector has its full size before any key is set. Each key points into its own element, so
  // growing or copying the vector later would leave keys and tree links pointing at the old
  // storage.
  explicit Records(int n) : records(static_cast<std::size_t>(n)) {
    for (int i = 0; i < n; ++i) {
      records[i].value = i;
      records[i].node.key = &records[i].value;
    }
  }
  avt_node* operator[](int i) { return &records[static_cast<std::size_t>(i)].node; }
  std::vector<Record> records;
};

int key_of(const avt_node* node) { return *static_cast<const int*>(node->key); }

// Checks order and levels of the whole tree; returns its height.
int check_subtree(const avt_node* node, int low, int high, bool balanced) {
  if (node == nullptr) return 0;
  int key = key_of(node);
  // The bounds are exclusive and narrow on the way down, so a key is checked against all its
  // ancestors and not just its parent. Below 4 on the smaller side every key must be under 4, even
  // one that hangs to the right of 2. Equal keys fail as well.
  EXPECT_GT(key, low);
  EXPECT_LT(key, high);
  int smaller = check_subtree(node->smaller, low, key, balanced);
  int larger = check_subtree(node->larger, key, high, balanced);
  // An empty subtree counts 0, so a leaf must have level 1. The stored level is compared with the
  // heights found below it.
  EXPECT_EQ(node->level, 1 + std::max(smaller, larger)) << "at key " << key;
  if (balanced) {
    EXPECT_LE(std::abs(smaller - larger), 1) << "at key " << key;
  }
  return node->level;
}

void check_tree(const avt_node* root, bool balanced) { check_subtree(root, INT32_MIN, INT32_MAX, balanced); }

int record_key(avt_node* node, void* argument) {
  static_cast<std::vector<int>*>(argument)->push_back(key_of(node));
  // Zero lets the walk go on; any other answer would end it.
  return 0;
}

std::vector<int> ascending(avt_node* root) {
  std::vector<int> keys;
  EXPECT_EQ(avt_trace_from_small(root, &record_key, &keys), 0);
  return keys;
}

TEST(AvlTree, AscendingInsertsStayBalancedAndWalkInOrder) {
  // One record more than needed, so that index and key agree; r[0] is never inserted.
  Records r(8);
  avt_node* root = nullptr;
  for (int key = 1; key <= 7; ++key) {
    ASSERT_EQ(avt_insert(&root, r[key], &compare_ints), r[key]);
    check_tree(root, true);
  }
  // Seven keys exactly fill three levels (1 + 2 + 4). Without rebalancing, ascending inserts would
  // give a chain of level 7.
  EXPECT_EQ(root->level, 3);
  EXPECT_EQ(ascending(root), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  std::vector<int> down;
  EXPECT_EQ(avt_trace_from_large(root, &record_key, &down), 0);
  EXPECT_EQ(down, (std::vector<int>{7, 6, 5, 4, 3, 2, 1}));
}

int stop_at_three(avt_node* node, void* argument) {
  static_cast<std::vector<int>*>(argument)->push_back(key_of(node));
  // 5 differs from both the key and the usual 0, so the tests can tell that the walk hands back
  // the visitor's own answer. The key is recorded first, which is why 3 still appears in the
  // lists.
  return key_of(node) == 3 ? 5 : 0;
}

TEST(AvlTree, WalksStopAtTheFirstNonZeroVisit) {
  Records r(8);
  avt_node* root = nullptr;
  for (int key = 1; key <= 7; ++key) avt_insert(&root, r[key], &compare_ints);
  std::vector<int> up, down;
  EXPECT_EQ(avt_trace_from_small(root, &stop_at_three, &up), 5);
  EXPECT_EQ(up, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(avt_trace_from_large(root, &stop_at_three, &down), 5);
  EXPECT_EQ(down, (std::vector<int>{7, 6, 5, 4, 3}));
  EXPECT_EQ(avt_trace_from_small(nullptr, &stop_at_three, &up), 0);
}

TEST(AvlTree, EqualKeyAnswersTheNodeAlreadyThere) {
  Records r(4);
  // A second node with a key already in the tree. Insert answers r[2] instead of the twin, which
  // tells the caller that the twin was not linked.
  Record twin{};
  twin.value = 2;
  twin.node.key = &twin.value;
  avt_node* root = nullptr;
  for (int key = 1; key <= 3; ++key) avt_insert(&root, r[key], &compare_ints);
  EXPECT_EQ(avt_insert(&root, &twin.node, &compare_ints), r[2]);
  EXPECT_EQ(ascending(root), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(avt_search(root, &twin.value, &compare_ints), r[2]);
}

TEST(AvlTree, SearchFindsEveryKeyAndNothingElse) {
  Records r(40);
  avt_node* root = nullptr;
  // Only even keys go in, so each odd key searched below falls into a gap between two present
  // keys, or past the largest for 39.
  for (int key = 0; key < 40; key += 2) avt_insert(&root, r[key], &compare_ints);
  for (int key = 0; key < 40; ++key) {
    EXPECT_EQ(avt_search(root, &key, &compare_ints), key % 2 == 0 ? r[key] : nullptr) << key;
  }
  int absent = 99;
  EXPECT_EQ(avt_search(nullptr, &absent, &compare_ints), nullptr);
}

TEST(AvlTree, DeletingTheRootOfThreeLeavesAValidPair) {
  Records r(4);
  avt_node* root = nullptr;
  for (int key = 1; key <= 3; ++key) avt_insert(&root, r[key], &compare_ints);
  // Inserting 1, 2, 3 forces a rotation that makes 2 the root, so the delete below has to remove a
  // node with two children.
  ASSERT_EQ(root, r[2]);
  int two = 2;
  EXPECT_EQ(avt_delete(&root, &two, &compare_ints), r[2]);
  check_tree(root, true);
  EXPECT_EQ(root->level, 2);
  EXPECT_EQ(ascending(root), (std::vector<int>{1, 3}));
  // The removed node comes back with its links cleared and no longer points into the tree.
  EXPECT_EQ(r[2]->smaller, nullptr);
  EXPECT_EQ(r[2]->larger, nullptr);
  EXPECT_EQ(avt_delete(&root, &two, &compare_ints), nullptr);
}

TEST(AvlTree, MixedInsertsAndDeletesKeepOrderAndLevels) {
  // Only single rotations are made, so balance is not asserted here; the
  // order, the levels and every look-up must hold throughout.
  constexpr int kKeys = 300;
  Records r(kKeys);
  std::vector<int> keys(kKeys);
  for (int i = 0; i < kKeys; ++i) keys[i] = i;
  std::mt19937 random(7);
  std::shuffle(keys.begin(), keys.end(), random);
  avt_node* root = nullptr;
  for (int key : keys) ASSERT_EQ(avt_insert(&root, r[key], &compare_ints), r[key]);
  check_tree(root, false);

  std::shuffle(keys.begin(), keys.end(), random);
  // The second shuffle makes the order of deletion independent of the order of insertion. The
  // first 150 keys are deleted, and these are the 150 that must remain.
  std::vector<int> left(keys.begin() + kKeys / 2, keys.end());
  for (int i = 0; i < kKeys / 2; ++i) {
    ASSERT_EQ(avt_delete(&root, &keys[i], &compare_ints), r[keys[i]]);
    ASSERT_EQ(avt_search(root, &keys[i], &compare_ints), nullptr);
  }
  check_tree(root, false);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(ascending(root), left);
  // 300 keys need at least 9 levels, since 8 hold only 255. Twice that is allowed, which still
  // rules out a tree that has turned into a list.
  EXPECT_LE(root->level, 2 * 9) << "the tree degenerated";
}

TEST(AvlTreeDeathTest, BrokenCompareFailsInsertAndStopsSearchAndDelete) {
  Records r(3);
  avt_node* root = nullptr;
  // One node goes in with the sound compare function first, so that the broken one has something
  // to be called on.
  avt_insert(&root, r[1], &compare_ints);
  EXPECT_EQ(avt_insert(&root, r[2], &broken_compare), nullptr);
  EXPECT_EQ(ascending(root), (std::vector<int>{1}));
  int key = 1;
  // Insert reports a bad compare answer with null and leaves the tree alone, but search and delete
  // end the process. The death checks run in a child process, so the tree here is still usable for
  // the next one.
  EXPECT_DEATH(avt_search(root, &key, &broken_compare), "avt_search\\(1\\)");
  EXPECT_DEATH(avt_delete(&root, &key, &broken_compare), "avt_delete\\(!\\)");
  // Value initialisation leaves the key null, which insert must refuse by ending the process.
  Record keyless{};
  EXPECT_DEATH(avt_insert(&root, &keyless.node, &compare_ints), "avt_insert\\(1\\)");
}

}  // namespace
}  // namespace keldar_test
