// The tree-node request cache against a stand-in sender: batches of two,
// reply elements inserted in order with error elements failing their node,
// hidden and drawn-past items freed unsent, the time-out shrinking to 5 s
// and doubling when a hidden resource's reply is given up, and the dirty
// areas by the min-level rule.
#include "tests/viewer/frame/frame_test_support.h"

#include "lang/heap/gc.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/radar/tree_cache/tree_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

qn_sexp* num(std::int64_t v) { return get_integer(v, nullptr); }
std::int64_t int_of(qn_sexp* v) { return get_type(v) == SEXP_INTEGER ? as_integer(v)->value : -1; }

struct World {
  bool shown = true;
  int shown_calls = 0;
  int hide_after = -1;  // hidden from this many calls on
  bool error_reply = false;
  std::int64_t error_for_x = -1;  // the element for this node is an error value
  std::vector<int> batch_sizes;
  std::vector<std::vector<float>> dirty;
  std::vector<std::int64_t> inserted;  // node x per insertion
  std::uint32_t clock = 100;
};
World* world = nullptr;

bool fake_shown(resource_entry*) {
  ++world->shown_calls;
  if (world->hide_after >= 0 && world->shown_calls > world->hide_after) return false;
  return world->shown;
}
std::uint32_t fake_now() { return world->clock; }
void fake_dirty(resource_entry*, const float rect[4]) { world->dirty.push_back({rect[0], rect[1], rect[2], rect[3]}); }

qn_sexp* fake_send(int, resource_entry*, qn_sexp* forms) {
  if (world->error_reply) return error_at(nullptr, kErrTypeMismatch, "Get(r64)", list(n_get_string("refused")));
  qn_sexp* batch = as_pair(forms)->car;  // (List FORM ...)
  int n = 0;
  qn_sexp* out = nullptr;
  std::vector<qn_sexp*> elements;
  for (qn_sexp* f = as_pair(batch)->cdr; get_type(f) == SEXP_PAIR; f = as_pair(f)->cdr, ++n) {
    const std::int64_t x = int_of(get_el(as_pair(f)->car, 1));
    elements.push_back(x == world->error_for_x ? error_at(nullptr, kErrTypeMismatch, "Get", nullptr) : list(num(x)));
  }
  world->batch_sizes.push_back(n);
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) out = cons(*it, out);
  return out;
}

// (Get X0 Y0 X1 Y1) of the node's rectangle.
qn_sexp* make_form(tree_requester*, qn_sexp*, const std::int32_t rect[4]) {
  return list(n_get_symbol("Get"), num(rect[0]), num(rect[1]), num(rect[2]), num(rect[3]));
}
void insert(tree_requester*, tree_node* node, qn_sexp* element, qn_sexp*) {
  world->inserted.push_back(node->x);
  EXPECT_EQ(int_of(get_el(element, 0)), node->x);
}

struct Cache {
  Cache() {
    frame_test::start();
    EXPECT_TRUE(frame_test::in_task([] { init_tree_cache(); }));
    world = &state;
    tc_env = {&fake_shown, &fake_send, &fake_dirty, &fake_now};
    entry.type = kResourceLuster;
    entry.luster.resolution = 2.0f;
    std::vector<l_char> url;
    for (const char* p = "qnp://127.0.0.1:9/world/earth.r64"; *p != 0; ++p) url.push_back(static_cast<unsigned char>(*p));
    url.push_back(0);
    get_url2(&entry.target_url, url.data());
    requester.max_level = 4;
    requester.resource = &entry;
    requester.timeout = 7;
    requester.make_form = &make_form;
    requester.insert = &insert;
    for (int k = 0; k < 3; ++k) nodes[k] = tree_node{2, k, 0, 1, 1, std::malloc(8), nullptr, 0, 0};
  }
  ~Cache() {
    for (tree_node& n : nodes) std::free(n.data);
    free_url(&entry.target_url);
  }
  void settle() {
    for (int i = 0; i < 3; ++i) sleep_sec(1);
  }
  World state;
  resource_entry entry{};
  tree_requester requester{};
  tree_node nodes[3];
};

TEST(TreeCache, ThreeItemsGoAsBatchesOfTwoAndOne) {
  Cache c;
  ASSERT_TRUE(frame_test::in_task([&] {
    GcScope scope("batches");
    for (tree_node& n : c.nodes) tc_request(&c.requester, &n, nullptr, 0);
    for (tree_node& n : c.nodes) EXPECT_EQ(n.lock_count, 1);
    c.settle();
    EXPECT_EQ(c.state.batch_sizes, (std::vector<int>{2, 1}));
    EXPECT_EQ(c.state.inserted.size(), 3u);
    for (tree_node& n : c.nodes) {
      EXPECT_EQ(n.lock_count, 0);
      EXPECT_EQ(n.flags, 0u);
      EXPECT_NE(n.data, nullptr);
    }
    // Level 2 (scale 4) at pitch 2: node x = 1 covers (2, 0) to (4, 2).
    bool found = false;
    for (const auto& r : c.state.dirty) found = found || r == std::vector<float>{2, 0, 4, 2};
    EXPECT_TRUE(found);
    EXPECT_EQ(c.state.dirty.size(), 3u);
    // A shown resource's reply takes a second off the time-out: 7 - 2.
    EXPECT_EQ(c.requester.timeout, 5);
  }));
}

TEST(TreeCache, TimeOutNeverBelowFive) {
  Cache c;
  c.requester.timeout = 5;
  ASSERT_TRUE(frame_test::in_task([&] {
    tc_request(&c.requester, &c.nodes[0], nullptr, 0);
    c.settle();
    EXPECT_EQ(c.requester.timeout, 5);
  }));
}

TEST(TreeCache, ErrorElementFailsOnlyItsNode) {
  Cache c;
  c.state.error_for_x = 1;
  ASSERT_TRUE(frame_test::in_task([&] {
    tc_request(&c.requester, &c.nodes[0], nullptr, 0);
    tc_request(&c.requester, &c.nodes[1], nullptr, 0);
    c.settle();
    EXPECT_EQ(c.state.inserted, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(c.nodes[1].flags & kTreeNodeFailed, kTreeNodeFailed);
    EXPECT_EQ(c.nodes[0].flags & kTreeNodeFailed, 0u);
  }));
}

TEST(TreeCache, HiddenOrDrawnPastItemsAreFreedUnsent) {
  Cache c;
  c.state.shown = false;
  ASSERT_TRUE(frame_test::in_task([&] {
    tc_request(&c.requester, &c.nodes[0], nullptr, 0);
    c.settle();
    EXPECT_TRUE(c.state.batch_sizes.empty());
    EXPECT_EQ(c.nodes[0].flags & kTreeNodeFailed, kTreeNodeFailed);
    EXPECT_EQ(c.nodes[0].data, nullptr);
    EXPECT_EQ(c.nodes[0].lock_count, 0);
    // Shown, but asked spiral_count + 3 draws ago.
    c.state.shown = true;
    tc_request(&c.requester, &c.nodes[1], nullptr, 0);
    c.entry.luster.request_word += spiral_count + 3;
    c.settle();
    EXPECT_TRUE(c.state.batch_sizes.empty());
    EXPECT_EQ(c.nodes[1].flags & kTreeNodeFailed, kTreeNodeFailed);
  }));
}

TEST(TreeCache, ErrorReplyFailsTheBatchAndMarksTheResource) {
  Cache c;
  c.state.error_reply = true;
  ASSERT_TRUE(frame_test::in_task([&] {
    tc_request(&c.requester, &c.nodes[0], nullptr, 0);
    c.settle();
    EXPECT_EQ(c.nodes[0].flags & kTreeNodeFailed, kTreeNodeFailed);
    // Not a registered resource: its error value is no root; the status is read.
    EXPECT_EQ(c.entry.incremental_status, kStatusError);
    EXPECT_TRUE(c.state.inserted.empty());
  }));
}

TEST(TreeCache, HiddenRepliesWaitAtMostTheTimeOut) {
  Cache c;
  // Shown when sent, hidden when the reply is taken.
  c.state.hide_after = 1;
  ASSERT_TRUE(frame_test::in_task([&] {
    // Within the time-out: stored.
    tc_request(&c.requester, &c.nodes[0], nullptr, 0);
    c.settle();
    EXPECT_EQ(c.state.inserted.size(), 1u);
    EXPECT_EQ(c.requester.timeout, 7);
    // Hidden for 50 s already, beyond the 7 s: given up, the time-out doubled once.
    c.state.shown_calls = 0;
    c.requester.hidden_since = 50;
    tc_request(&c.requester, &c.nodes[1], nullptr, 0);
    c.settle();
    EXPECT_EQ(c.state.inserted.size(), 1u);
    EXPECT_EQ(c.nodes[1].flags & kTreeNodeFailed, kTreeNodeFailed);
    EXPECT_EQ(c.requester.timeout, 14);
    c.state.shown_calls = 0;
    tc_request(&c.requester, &c.nodes[2], nullptr, 0);
    c.settle();
    EXPECT_EQ(c.requester.timeout, 14);
    EXPECT_EQ(c.nodes[2].flags & kTreeNodeFailed, kTreeNodeFailed);
  }));
}

TEST(TreeCache, DirtyAreasFollowTheMinLevelRule) {
  Cache c;
  ASSERT_TRUE(frame_test::in_task([&] {
    // max_level 4, level 2: with min_level 3 neither 2 >= 3 nor 2 x (4 - 2) < 4 - 3
    // holds, so it is not marked; with min_level 0 it is.
    tc_item item{};
    item.requester = &c.requester;
    item.node = &c.nodes[2];
    item.min_level = 3;
    EXPECT_EQ(tc_dirty_insert(&item, nullptr), nullptr);
    EXPECT_TRUE(c.state.dirty.empty());
    item.min_level = 0;
    tc_dirty_insert(&item, nullptr);
    ASSERT_EQ(c.state.dirty.size(), 1u);
    EXPECT_EQ(c.state.dirty[0], (std::vector<float>{4, 0, 6, 2}));
    // Level 40: an exponent of 32 or more gives scale 0.
    tree_node coarse{40, 5, 5, 1, 1, nullptr, nullptr, 0, 0};
    item.node = &coarse;
    item.min_level = 0;
    tc_dirty_insert(&item, nullptr);
    ASSERT_EQ(c.state.dirty.size(), 2u);
    EXPECT_EQ(c.state.dirty[1], (std::vector<float>{0, 0, 0, 0}));
  }));
}

}  // namespace
