// Child indexes, channel values of nodes, the walk to the deepest ok node,
// and the access tick.
#include "lang/heap/gc.h"
#include "matrix/types/descriptors.h"
#include "runtime/scheduler/task.h"
#include "tests/matrix/core/matrix_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using matrix_test::code_of;
using matrix_test::in_task;
using matrix_test::make_matrix;
using matrix_test::Shape;

// A node made ok by hand, its fetch access dropped (no programs here).
matrix_node* ok_node(matrix* m, std::vector<std::int64_t> at) {
  dim_code* code = code_of(m, at);
  int r;
  i_lock_task(matrix_lock);
  matrix_node* n = _get_matrix_node(&r, m, code, 2);
  while (_delete_access_list(n->token) >= 0) {
  }
  n->state = kNodeOk;
  i_unlock_task(matrix_lock, "test");
  free_dim_code(code);
  return n;
}

std::string text_of(qn_sexp* v) {
  if (get_type(v) != SEXP_STRING) return "";
  std::string s;
  for (const l_char* p = as_string(v)->text; *p != 0; ++p) s += static_cast<char>(*p);
  return s;
}

TEST(NodeValues, ChildNumbersBitFieldsAndLists) {
  ASSERT_TRUE(in_task([] {
    Shape s{1, {64, 64}, {1, 1}, {2, 2}};
    matrix* m = make_matrix(s);
    matrix_node* parent = ok_node(m, {1, 0, 0});
    ASSERT_EQ(parent->bits_size, 1);
    // Number 2: the higher block along dimension 1, the lower along 2.
    dim_code* c2 = get_dim_code_from_index(m, parent->code, 2);
    EXPECT_EQ(c2[0], 0);
    EXPECT_EQ(c2[1], 4);
    EXPECT_EQ(c2[2], 0);
    EXPECT_EQ(_get_dim_code_index(parent, c2), 2);
    matrix_node* leaf = ok_node(m, {0, 0, 0});
    i_lock_task(matrix_lock);
    EXPECT_EQ(_check_dim_code(parent, c2), 0);
    EXPECT_EQ(_insert_dim_code_index(parent, c2, 0), 0);
    EXPECT_EQ(_insert_dim_code_index(parent, c2, 0), 1);
    EXPECT_EQ(parent->child_bits[0], 1 << 2);
    EXPECT_EQ(parent->dirty_time, 0u);
    EXPECT_EQ(_insert_dim_code_index(leaf, c2, 1), 0);
    EXPECT_EQ(_check_dim_code(leaf, c2), 0);  // a finest node has no children
    i_unlock_task(matrix_lock, "test");
    int r;
    mx_dim_code_list* children = get_children_list(&r, m, parent->code, 2, 0, nullptr);
    ASSERT_EQ(r, 0);
    ASSERT_NE(children, nullptr);
    EXPECT_EQ(children->code[1], 4);
    EXPECT_EQ(children->next, nullptr);
    free_mx_dim_code_list(children);
    free_dim_code(c2);

    // Divide bits 7 and 7: a sorted child list.
    Shape wide{1, {1 << 16, 1 << 16}, {7, 7}, {1, 1}};
    matrix* w = make_matrix(wide);
    ASSERT_EQ(w->child_bits_size, 0);
    matrix_node* top = ok_node(w, {1, 0, 0});
    EXPECT_EQ(top->child_bits, nullptr);
    i_lock_task(matrix_lock);
    for (std::int64_t x : {200, 6, 90}) {
      dim_code* c = code_of(w, {0, x, 2});
      EXPECT_EQ(_insert_dim_code_index(top, c, 1), 0);
      free_dim_code(c);
    }
    ASSERT_EQ(top->child_count, 3);
    EXPECT_EQ(top->child_list[0][1], 6);
    EXPECT_EQ(top->child_list[1][1], 90);
    EXPECT_EQ(top->child_list[2][1], 200);
    EXPECT_NE(top->dirty_time, 0u);
    top->dirty_time = 0;
    dim_code* probe = code_of(w, {5, 91, 3});  // its level is taken as the child level
    EXPECT_EQ(_check_dim_code(top, probe), 1);
    free_dim_code(probe);
    i_unlock_task(matrix_lock, "test");
  }));
}

TEST(NodeValues, ChannelReadsAndWrites) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("channels");
    Shape s{3, {8}, {1}, {2}};
    s.channel_type = &mx_type_int16_v;
    matrix* m = make_matrix(s);
    matrix_node* n = ok_node(m, {0, 0});
    qn_sexp* overflow = get_channel_data(n, 5, nullptr);
    ASSERT_EQ(get_type(overflow), SEXP_ERROR);
    EXPECT_EQ(as_error(overflow)->code, kErrInvalidObject);
    EXPECT_EQ(text_of(get_el(as_error(overflow)->detail, 1)), "overflow the ch No.");
    EXPECT_EQ(text_of(get_el(as_error(get_channel_data(n, 1, nullptr))->detail, 1)), "not sexp data / no data");
    // A block through get_matrix_node_channel: sized for the node.
    int r;
    matrix_node* got = nullptr;
    dim_code code[2] = {0, 0};
    void* block = get_matrix_node_channel(&r, &got, m, code, 1, 0, 0, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(got, n);
    EXPECT_EQ(vec_size(block, 0), 4);
    std::int16_t v = 42;
    std::memcpy(vec_data(block), &v, 2);
    EXPECT_EQ(_free_matrix_node(n), -1);  // its channel lock is held
    matrix_node_channel_unlock(n, 0);
    unlock_node(n, nullptr);
    qn_sexp* value = get_channel_data(n, 1, nullptr);
    ASSERT_EQ(get_type(value), SEXP_RAW);
    n->dirty_time = 0;
    EXPECT_EQ(set_channel_sexp(n, 1, value), 0);  // equal: unchanged, still clean
    EXPECT_EQ(n->dirty_time, 0u);
    EXPECT_EQ(set_channel_sexp(n, 1, get_integer(3, nullptr)), -1);
    // The value is a copy: it keeps its bytes after the node is gone.
    ASSERT_TRUE(matrix_test::drain(m));
    i_lock_task(matrix_lock);
    n->dirty_time = 0;
    EXPECT_EQ(_free_matrix_node(n), 0);
    i_unlock_task(matrix_lock, "test");
    std::int16_t kept;
    std::memcpy(&kept, vec_data(as_raw(value)->data), 2);
    EXPECT_EQ(kept, 42);
  }));
}

// Reads and unlocks skip the matrix_lock round trip only when the lock is
// free: while another task holds it (asleep inside its critical section),
// they wait for it and change nothing under it.
struct held_lock_run {
  matrix_node* node;
  bool holding = false;
  bool call_made = false;
  bool saw_call = false;
  int channel_locks_during = -1;
  int node_locks_during = -1;
  bool done = false;
};

void hold_matrix_lock(void* argument) {
  auto* run = static_cast<held_lock_run*>(argument);
  i_lock_task(matrix_lock);
  run->holding = true;
  for (int i = 0; i < 100 && !run->call_made; ++i) sleep_sec(0);
  run->saw_call = run->call_made;
  sleep_sec(0);
  run->channel_locks_during = run->node->channel_lock_count;
  run->node_locks_during = run->node->lock_count;
  i_unlock_task(matrix_lock, "test");
  run->done = true;
}

TEST(NodeValues, ReadsAndUnlocksWaitForAHeldMatrixLock) {
  ASSERT_TRUE(in_task([] {
    Shape s{2, {8}, {1}, {2}};
    s.channel_type = &mx_type_int16_v;
    matrix* m = make_matrix(s);
    matrix_node* n = ok_node(m, {0, 0});
    int r;
    matrix_node* got = nullptr;
    dim_code code[2] = {0, 0};
    ASSERT_NE(get_matrix_node_channel(&r, &got, m, code, 1, 0, 0, nullptr), nullptr);
    ASSERT_EQ(got, n);
    ASSERT_EQ(n->channel_lock_count, 1);
    ASSERT_EQ(n->lock_count, 1);
    held_lock_run run{n};
    create_task(&hold_matrix_lock, &run, 3, "hold_matrix_lock");
    for (int i = 0; i < 100 && !run.holding; ++i) sleep_sec(0);
    ASSERT_TRUE(run.holding);
    run.call_made = true;
    matrix_node_channel_unlock(n, 0);
    unlock_node(n, nullptr);
    for (int i = 0; i < 100 && !run.done; ++i) sleep_sec(0);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.saw_call);
    EXPECT_EQ(run.channel_locks_during, 1);
    EXPECT_EQ(run.node_locks_during, 1);
    EXPECT_EQ(n->channel_lock_count, 0);
    EXPECT_EQ(n->lock_count, 0);
    // Free: the same unlocks take effect at once.
    ASSERT_NE(get_matrix_node_channel(&r, &got, m, code, 1, 0, 0, nullptr), nullptr);
    matrix_node_channel_unlock(n, 0);
    EXPECT_EQ(n->channel_lock_count, 0);
    EXPECT_EQ(n->lock_count, 1);
    unlock_node(n, nullptr);
    EXPECT_EQ(n->lock_count, 0);
    // A read while the lock is held waits for it too.
    held_lock_run read_run{n};
    create_task(&hold_matrix_lock, &read_run, 3, "hold_matrix_lock");
    for (int i = 0; i < 100 && !read_run.holding; ++i) sleep_sec(0);
    ASSERT_TRUE(read_run.holding);
    read_run.call_made = true;
    ASSERT_NE(get_matrix_node_channel(&r, &got, m, code, 1, 0, 0, nullptr), nullptr);
    for (int i = 0; i < 100 && !read_run.done; ++i) sleep_sec(0);
    ASSERT_TRUE(read_run.done);
    EXPECT_TRUE(read_run.saw_call);
    EXPECT_EQ(read_run.channel_locks_during, 0);
    EXPECT_EQ(read_run.node_locks_during, 0);
    EXPECT_EQ(n->channel_lock_count, 1);
    EXPECT_EQ(n->lock_count, 1);
    matrix_node_channel_unlock(n, 0);
    unlock_node(n, nullptr);
    ASSERT_TRUE(matrix_test::drain(m));
  }));
}

// A task asleep on a node for its channel lock is woken by the release of
// the task holding it, which then runs the locked path: the common read's
// release would otherwise leave it asleep.
struct channel_waiter_run {
  matrix* m;
  matrix_node* node;
  bool asking = false;
  void* block = nullptr;
  void* holder = nullptr;
  bool done = false;
};

void read_channel_as_second_task(void* argument) {
  auto* run = static_cast<channel_waiter_run*>(argument);
  dim_code code[2] = {0, 0};
  int r;
  matrix_node* got = nullptr;
  run->asking = true;
  run->block = get_matrix_node_channel(&r, &got, run->m, code, 1, 0, 0, nullptr);
  run->holder = run->node->channel_lock_holder;
  if (run->block != nullptr) {
    matrix_node_channel_unlock(got, 0);
    unlock_node(got, nullptr);
  }
  run->done = true;
}

TEST(NodeValues, AReleaseWakesATaskWaitingForTheChannelLock) {
  ASSERT_TRUE(in_task([] {
    Shape s{2, {8}, {1}, {2}};
    s.channel_type = &mx_type_int16_v;
    matrix* m = make_matrix(s);
    matrix_node* n = ok_node(m, {0, 0});
    int r;
    matrix_node* got = nullptr;
    dim_code code[2] = {0, 0};
    void* mine = get_matrix_node_channel(&r, &got, m, code, 1, 0, 0, nullptr);
    ASSERT_NE(mine, nullptr);
    channel_waiter_run run{m, n};
    create_task(&read_channel_as_second_task, &run, 3, "read_channel_as_second_task");
    for (int i = 0; i < 100 && !run.asking; ++i) sleep_sec(0);
    for (int i = 0; i < 10; ++i) sleep_sec(0);
    ASSERT_TRUE(run.asking);
    EXPECT_FALSE(run.done);  // asleep: the channel lock is this task's
    EXPECT_EQ(n->sleepers, 1);
    EXPECT_EQ(n->channel_lock_holder, get_tid());
    matrix_node_channel_unlock(n, 0);
    unlock_node(n, nullptr);
    for (int i = 0; i < 100 && !run.done; ++i) sleep_sec(0);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.block, mine);
    EXPECT_NE(run.holder, nullptr);
    EXPECT_NE(run.holder, get_tid());
    EXPECT_EQ(n->channel_lock_count, 0);
    EXPECT_EQ(n->lock_count, 0);
    EXPECT_EQ(n->sleepers, 0);
    ASSERT_TRUE(matrix_test::drain(m));
  }));
}

// The common read finds the node only while the matrix is open and the
// level is one of its levels: after a change of the mode or of the
// levels, the read that found the node a moment before answers as the
// locked path does.
TEST(NodeValues, ReadsAfterTheLevelsOrTheModeChangeAreRefused) {
  struct Row {
    const char* change;
    void (*apply)(matrix* m);
    int result;
  };
  const Row rows[] = {
      {"levels shrink below the node's", [](matrix* m) { ASSERT_EQ(set_matrix_pixel_size(m, 0, 4), 0); }, kMxRange},
      {"matrix shut", [](matrix* m) { set_matrix_mode(m, kMatrixShut); }, kMxNotOpen},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    ASSERT_TRUE(in_task([&row] {
      Shape s{2, {16}, {1}, {2}};
      s.channel_type = &mx_type_int16_v;
      matrix* m = make_matrix(s);  // 5 levels: 16, 8, 4, 2, 1
      ASSERT_EQ(m->total_levels, 5);
      matrix_node* n = ok_node(m, {3, 0});
      dim_code code[2] = {3, 0};
      int r = -1;
      matrix_node* got = nullptr;
      // Twice: the first makes the block, the second is the common read.
      for (int i = 0; i < 2; ++i) {
        ASSERT_NE(get_matrix_node_channel(&r, &got, m, code, 1, 0, 0, nullptr), nullptr);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(got, n);
        matrix_node_channel_unlock(got, 0);
        unlock_node(got, nullptr);
      }
      row.apply(m);
      got = nullptr;
      EXPECT_EQ(get_matrix_node_channel(&r, &got, m, code, 1, 0, 0, nullptr), nullptr);
      EXPECT_EQ(r, row.result);
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(n->lock_count, 0);
      EXPECT_EQ(n->channel_lock_count, 0);
      ASSERT_TRUE(matrix_test::drain(m));
    }));
  }
}

TEST(NodeValues, WalkFindsTheDeepestOkNode) {
  ASSERT_TRUE(in_task([] {
    Shape s{2, {16}, {1}, {2}};
    matrix* m = make_matrix(s);  // 5 levels: 16, 8, 4, 2, 1
    ASSERT_EQ(m->total_levels, 5);
    matrix_node* root = ok_node(m, {4, 0});
    matrix_node* mid = ok_node(m, {3, 0});
    i_lock_task(matrix_lock);
    dim_code c3[2] = {3, 0};
    _insert_dim_code_index(root, c3, 0);
    dim_code want[2] = {0, 0};
    int r;
    // Mode 0 stops where the parent's index says a child is missing.
    matrix_node* found = _get_matrix_tree(&r, m, want, 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(found, mid);
    EXPECT_EQ(want[0], 0);  // the level is restored
    EXPECT_EQ(mid->lock_count, 1);
    _unlock_node(mid, nullptr);
    i_unlock_task(matrix_lock, "test");
  }));
}

// The channel read with the walk (mode 0), as raster drawing makes it:
// the answer is the deepest ok node, and a walk that meets a node to make
// or to restart leaves that work done, whether the read runs without the
// lock (the common case) or under it. Each row reads twice.
TEST(NodeValues, TheWalkingReadFindsTheDeepestOkNodeAndLeavesRestartsDone) {
  enum class Below { nothing, busy, process_error, missing };
  struct Row {
    const char* what;
    Below below;  // a level-2 child of the level-3 node, entered in its index
    int state_after;  // of that child after the reads, -1: none
    int made;  // nodes the reads make
  };
  const Row rows[] = {
      {"no child below", Below::nothing, -1, 0},
      {"a busy child", Below::busy, kNodeBusy, 0},
      {"a child in process error", Below::process_error, kNodeBusy, 0},
      {"a child the index has but the table not", Below::missing, kNodeBusy, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(in_task([&row] {
      Shape s{2, {16}, {1}, {2}};
      s.channel_type = &mx_type_int16_v;
      matrix* m = make_matrix(s);  // 5 levels: 16, 8, 4, 2, 1
      matrix_node* root = ok_node(m, {4, 0});
      matrix_node* mid = ok_node(m, {3, 0});
      matrix_node* below = row.below == Below::nothing || row.below == Below::missing ? nullptr : ok_node(m, {2, 0});
      ASSERT_TRUE(matrix_test::drain(m));
      i_lock_task(matrix_lock);
      // Its block made already: the first read can be the common one too.
      std::int16_t zero = 0;
      mid->channels[1].block = mxt_alloc_vector_by_dim_code(m, &mx_type_int16_v, kAllocDebug, mid->code, &zero);
      dim_code c3[2] = {3, 0}, c2[2] = {2, 0};
      _insert_dim_code_index(root, c3, 0);
      if (row.below != Below::nothing) _insert_dim_code_index(mid, c2, 0);
      if (below != nullptr) below->state = row.below == Below::busy ? kNodeBusy : kNodeProcessError;
      i_unlock_task(matrix_lock, "test");
      const int nodes_before = m->node_count;
      // A probe first makes this second's ring walk, which the draining
      // may have left due: the reads can run without the lock.
      int probed;
      ASSERT_EQ(get_matrix_node(&probed, m, c3, -1, nullptr), mid);
      unlock_node(mid, nullptr);
      for (int i = 0; i < 2; ++i) {
        dim_code code[2] = {0, 1};
        int r = -1;
        matrix_node* got = nullptr;
        void* block = get_matrix_node_channel(&r, &got, m, code, 1, 1, 0, nullptr);
        ASSERT_NE(block, nullptr) << "read " << i;
        EXPECT_EQ(block, mid->channels[1].block);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(got, mid);
        EXPECT_EQ(code[0], 0);  // the level is the caller's still
        EXPECT_EQ(mid->lock_count, 1);
        EXPECT_EQ(mid->channel_lock_count, 1);
        // The walk's last touch: the most recently used of the two.
        if (row.below == Below::nothing) {
          EXPECT_GT(mid->use_stamp, root->use_stamp);
        }
        matrix_node_channel_unlock(got, 0);
        unlock_node(got, nullptr);
        EXPECT_EQ(mid->lock_count, 0);
        EXPECT_EQ(root->lock_count, 0);
      }
      EXPECT_EQ(m->node_count, nodes_before + row.made);
      if (row.state_after >= 0) {
        i_lock_task(matrix_lock);
        int r;
        matrix_node* child = _get_matrix_node(&r, m, c2, -1);
        i_unlock_task(matrix_lock, "test");
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->state, row.state_after);
      }
      i_lock_task(matrix_lock);
      for (matrix_node* n : {root, mid}) n->dirty_time = 0;
      i_unlock_task(matrix_lock, "test");
      ASSERT_TRUE(matrix_test::drain(m));
    }));
  }
}

TEST(NodeValues, AccessTickSizesTheQuota) {
  ASSERT_TRUE(in_task([] {
    close_all_matrix();
    total_ncache_size = 100;
    matrix_access_tick(0);
    EXPECT_EQ(total_ncache_size, 100);  // nothing used: unchanged
    Shape s{1, {1 << 20}, {1}, {2}};
    matrix* m = make_matrix(s);  // 21 levels
    int r;
    dim_code code[2] = {0, 0};
    get_matrix_node(&r, m, code, -1, nullptr);
    matrix_access_tick(0);
    EXPECT_EQ(total_ncache_size, 210);
    matrix_access_tick(0);
    EXPECT_EQ(total_ncache_size, 210);  // used one period ago
    total_ncache_size = 100;
    matrix_access_tick(0);
    EXPECT_EQ(total_ncache_size, 100);  // unused for two ticks: unchanged
    close_matrix(m);
  }));
}

}  // namespace
