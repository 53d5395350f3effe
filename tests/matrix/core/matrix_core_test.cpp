// Matrices, nodes and tokens without programs: setters and their conflict
// order, levels, child bit fields, dim codes, look-ups by state and mode,
// the node quota, queue order and triggers.
#include "lang/heap/gc.h"
#include "matrix/types/descriptors.h"
#include "tests/matrix/core/matrix_support.h"

#include <gtest/gtest.h>

namespace {

using matrix_test::code_of;
using matrix_test::in_task;
using matrix_test::make_matrix;
using matrix_test::Shape;

TEST(MatrixCore, ParameterConflictChangesNothing) {
  ASSERT_TRUE(in_task([] {
    matrix* m = open_matrix(nullptr, nullptr, nullptr, nullptr, nullptr);
    matrix_param p{};
    p.word[kParamChannels] = 2;
    ASSERT_EQ(set_matrix_param(m, &p), 0);
    matrix_param again{};
    again.word[kParamChannels] = 3;
    again.word[kParamDimensions] = 2;
    again.word[kParamOptions] = 1;
    EXPECT_EQ(set_matrix_param(m, &again), kMxChannelsSet);
    EXPECT_EQ(m->channel_count, 2);
    EXPECT_EQ(m->dimension_count, 0);
    EXPECT_EQ(m->options, 0u);
    matrix_param dims{};
    dims.word[kParamDimensions] = 2;
    dims.word[kParamAccess + 3] = 7;
    ASSERT_EQ(set_matrix_param(m, &dims), 0);
    matrix_param second{};
    second.word[kParamAccess + 3] = 9;
    second.word[kParamDimensions] = 1;
    EXPECT_EQ(set_matrix_param(m, &second), kMxDimensions);  // dimensions come before access words
    second.word[kParamDimensions] = 0;
    EXPECT_EQ(set_matrix_param(m, &second), kMxAccessSet);
    EXPECT_EQ(m->access_words[3], 7u);
    EXPECT_EQ(set_matrix_dim_divide(m, 2, 1), kMxRange);
    matrix* none = open_matrix(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(set_matrix_pixel_size(none, 0, 10), kMxDimensions);
    close_matrix(m);
    close_matrix(none);
  }));
}

TEST(MatrixCore, LevelsAndChildBitFields) {
  ASSERT_TRUE(in_task([] {
    struct Row { std::vector<std::uint64_t> pixels; std::vector<int> divide; int levels; int bits_size; };
    const Row rows[] = {
        {{1000}, {1}, 11, 1},        {{1, 1}, {1, 1}, 1, 1},      {{1000, 20}, {1, 0}, 0, 1},
        {{64, 64}, {7, 6}, 2, 1024}, {{64, 64}, {7, 7}, 2, 0},    {{8, 8}, {1, 1}, 4, 1},
        {{300, 4}, {2, 1}, 6, 1},
    };
    for (const Row& r : rows) {
      Shape s;
      s.pixels = r.pixels;
      s.divide = r.divide;
      s.block = std::vector<int>(r.pixels.size(), 2);
      matrix* m = make_matrix(s);
      EXPECT_EQ(m->total_levels, r.levels) << r.pixels[0];
      if (r.divide.back() != 0) {
        EXPECT_EQ(m->child_bits_size, r.bits_size) << r.pixels[0];
      }
      if (r.pixels[0] == 1000 && r.levels == 11) {
        std::uint64_t want[] = {1000, 500, 250, 125, 63, 32, 16, 8, 4, 2, 1};
        for (int j = 0; j < 11; ++j) EXPECT_EQ(m->level_sizes[j][0], want[j]);
      }
      close_matrix(m);
    }
  }));
}

TEST(MatrixCore, DimCodesFromLists) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("dim codes");
    EXPECT_EQ(get_dim_code_from_sexp(list(get_integer(1, nullptr))), nullptr);
    dim_code* c = get_dim_code_from_sexp(list(get_integer(2, nullptr), n_get_symbol("a"), get_integer(5, nullptr)));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0], 2);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[2], 5);
    Shape s{1, {64, 64}, {1, 1}, {3, 3}};
    matrix* m = make_matrix(s);
    dim_code* a = code_of(m, {1, 17, 3});
    dim_code* b = code_of(m, {1, 31, 0});
    EXPECT_EQ(_cmp_dim_code(m, a, b), 0);  // both inside the node spanning 16 elements
    dim_code* d = code_of(m, {1, 32, 0});
    EXPECT_EQ(_cmp_dim_code(m, a, d), -1);
    EXPECT_EQ(_cmp_dim_code(m, nullptr, d), -1);
    for (dim_code* x : {a, b, c, d}) free_dim_code(x);
    close_matrix(m);
  }));
}

// Look-ups by node state and mode: result and whether a node comes back.
TEST(MatrixCore, LookUpByStateAndMode) {
  ASSERT_TRUE(in_task([] {
    Shape s{1, {64}, {1}, {3}};
    matrix* m = make_matrix(s);
    dim_code* code = code_of(m, {0, 0});
    int r;
    EXPECT_EQ(get_matrix_node(&r, m, code, -1, nullptr), nullptr);
    EXPECT_EQ(r, kMxNotFound);
    EXPECT_EQ(m->node_count, 0);  // a probe makes nothing
    i_lock_task(matrix_lock);
    matrix_node* node = _get_matrix_node(&r, m, code, 2);
    i_unlock_task(matrix_lock, "test");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(r, kMxLoading);
    EXPECT_EQ(node->state, kNodeBusy);
    ASSERT_NE(node->token, nullptr);
    EXPECT_EQ(node->token->accesses->value, 5);  // MI_FETCH_1 of the finest class
    struct Row { int state; int mode; int result; bool node; int state_after; };
    const Row rows[] = {
        {kNodeOk, -1, 0, true, 2},  {kNodeOk, 2, 0, true, 2},    {kNodeLoadingError, -1, kMxNotFound, false, 3},
        {kNodeLoadingError, 2, kMxNotFound, false, 3}, {kNodeLoadingError, 0, kMxNotFound, true, 1},
        {kNodeProcessError, -1, kMxNotFound, false, 4}, {kNodeProcessError, 1, kMxNotFound, true, 1},
        {kNodeEditError1, -1, kMxEditError, false, 5}, {kNodeEditError1, 0, 0, true, 5},
        {kNodeEditError2, 2, 0, true, 6}, {kNodeBusy, -1, kMxLoading, true, 1},
    };
    for (const Row& row : rows) {
      i_lock_task(matrix_lock);
      node->state = row.state;
      matrix_node* got = _get_matrix_node(&r, m, code, row.mode);
      EXPECT_EQ(r, row.result) << "state " << row.state << " mode " << row.mode;
      EXPECT_EQ(got != nullptr, row.node) << "state " << row.state << " mode " << row.mode;
      EXPECT_EQ(node->state, row.state_after) << "state " << row.state << " mode " << row.mode;
      i_unlock_task(matrix_lock, "test");
    }
    // Restarted from state 3: a refetch, then display processing.
    bool has_visu = false;
    for (access_entry* e = node->token->accesses; e != nullptr; e = e->next) has_visu |= e->value == 17;
    EXPECT_TRUE(has_visu);
    // A dim code beyond the matrix's levels is refused.
    dim_code* deep = code_of(m, {9, 0});
    EXPECT_EQ(get_matrix_node(&r, m, deep, 0, nullptr), nullptr);
    EXPECT_EQ(r, kMxRange);
    free_dim_code(deep);
    free_dim_code(code);
    i_lock_task(matrix_lock);
    node->state = kNodeOk;
    i_unlock_task(matrix_lock, "test");
  }));
}

TEST(MatrixCore, OpeningMatrixRefusesLookUps) {
  ASSERT_TRUE(in_task([] {
    matrix* m = open_matrix(nullptr, nullptr, nullptr, nullptr, nullptr);
    matrix_param p{};
    p.word[kParamChannels] = 1;
    p.word[kParamDimensions] = 1;
    set_matrix_param(m, &p);
    int r;
    dim_code code[2] = {0, 0};
    EXPECT_EQ(get_matrix_node(&r, m, code, 0, nullptr), nullptr);
    EXPECT_EQ(r, kMxNotOpen);
    EXPECT_EQ(m->flags & 1, 1u);
    EXPECT_EQ(search_matrix(&r, nullptr, nullptr, nullptr, nullptr), m);  // the front of the ring
    close_matrix(m);
  }));
}

// 150 ok, clean, unlocked nodes over a quota of 100: the next look-up
// releases the 50 least recently used; dirty ones get a save first.
TEST(MatrixCore, NodeQuotaReleasesTheOldest) {
  ASSERT_TRUE(in_task([] {
    Shape s{1, {4096}, {1}, {0}};
    matrix* m = make_matrix(s);
    std::int32_t saved_quota = total_ncache_size;
    total_ncache_size = 100000;
    std::vector<matrix_node*> nodes;
    i_lock_task(matrix_lock);
    for (int k = 0; k < 150; ++k) {
      dim_code code[2] = {0, k};
      int r;
      matrix_node* n = _get_matrix_node(&r, m, code, 2);
      // No programs run here: the node is made ok by hand, its token gone.
      while (_delete_access_list(n->token) >= 0) {
      }
      n->state = kNodeOk;
      nodes.push_back(n);
    }
    i_unlock_task(matrix_lock, "test");
    // Tokens end on the queue (no accesses left).
    ASSERT_TRUE(matrix_test::drain(m));
    total_ncache_size = 100;
    i_lock_task(matrix_lock);
    int before = m->node_count;
    dim_code last[2] = {0, 149};
    int r;
    _get_matrix_node(&r, m, last, 2);
    EXPECT_EQ(before, 150);
    EXPECT_EQ(m->node_count, 100);  // the 50 least recently used went
    dim_code oldest[2] = {0, 49};
    EXPECT_EQ(_get_matrix_node(&r, m, oldest, -1), nullptr);
    // 50 more: the least recently used of the old ones is dirty and gets a
    // save access instead of going.
    matrix_node* dirty = nodes[51];
    dirty->dirty_time = 1;
    i_unlock_task(matrix_lock, "test");
    for (int k = 150; k < 200; ++k) {
      i_lock_task(matrix_lock);
      dim_code code[2] = {0, k};
      matrix_node* n = _get_matrix_node(&r, m, code, 2);
      while (_delete_access_list(n->token) >= 0) {
      }
      n->state = kNodeOk;
      i_unlock_task(matrix_lock, "test");
    }
    ASSERT_TRUE(matrix_test::drain(m));
    i_lock_task(matrix_lock);
    // At the last walk node 199 was still loading and did not count: it,
    // the 100 ok nodes behind it and the dirty one remain.
    EXPECT_EQ(m->node_count, 102);
    dim_code kept[2] = {0, 51};
    EXPECT_EQ(_get_matrix_node(&r, m, kept, -1), dirty);
    i_unlock_task(matrix_lock, "test");
    total_ncache_size = saved_quota;
  }));
}

// The release order is the order of use, reads included: of 150 ok nodes
// over a quota of 100, the ten oldest read again through the channel
// read stay, and the 50 least recently used of the others go.
TEST(MatrixCore, NodesReadAgainOutliveTheQuota) {
  ASSERT_TRUE(in_task([] {
    Shape s{2, {4096}, {1}, {0}};
    matrix* m = make_matrix(s);
    std::int32_t saved_quota = total_ncache_size;
    total_ncache_size = 100000;
    i_lock_task(matrix_lock);
    std::int16_t zero = 0;
    for (int k = 0; k < 150; ++k) {
      dim_code code[2] = {0, k};
      int r;
      matrix_node* n = _get_matrix_node(&r, m, code, 2);
      while (_delete_access_list(n->token) >= 0) {
      }
      n->channels[1].block = mxt_alloc_vector_by_dim_code(m, &mx_type_int16_v, kAllocDebug, n->code, &zero);
      n->state = kNodeOk;
    }
    i_unlock_task(matrix_lock, "test");
    ASSERT_TRUE(matrix_test::drain(m));
    for (int k = 0; k < 10; ++k) {
      dim_code code[2] = {0, k};
      int r;
      matrix_node* got = nullptr;
      ASSERT_NE(get_matrix_node_channel(&r, &got, m, code, 1, 0, 0, nullptr), nullptr) << k;
      matrix_node_channel_unlock(got, 0);
      unlock_node(got, nullptr);
    }
    total_ncache_size = 100;
    i_lock_task(matrix_lock);
    dim_code last[2] = {0, 149};
    int r;
    _get_matrix_node(&r, m, last, 2);
    EXPECT_EQ(m->node_count, 100);
    int kept_read = 0, kept_gone = 0;
    for (int k = 0; k < 60; ++k) {
      dim_code code[2] = {0, k};
      bool kept = _get_matrix_node(&r, m, code, -1) != nullptr;
      if (k < 10) kept_read += kept;
      else kept_gone += kept;
    }
    EXPECT_EQ(kept_read, 10);
    EXPECT_EQ(kept_gone, 0);
    i_unlock_task(matrix_lock, "test");
    total_ncache_size = saved_quota;
    close_matrix(m);
  }));
}

// Which codes name one node: those equal under the level's alignment,
// with a span of 32 bits or more comparing every coordinate as equal. The
// channel read (its common path runs without the lock) and the locked
// probe give one answer, and neither makes a node.
TEST(MatrixCore, CodesInsideANodeFindItAndOthersFindNothing) {
  ASSERT_TRUE(in_task([] {
    // Dimension 0 spans 16 elements a node, dimension 1 2^40.
    Shape s{2, {64, 64}, {1, 1}, {4, 40}};
    matrix* m = make_matrix(s);
    i_lock_task(matrix_lock);
    dim_code made_at[3] = {0, 16, 5};
    int r;
    matrix_node* node = _get_matrix_node(&r, m, made_at, 2);
    ASSERT_NE(node, nullptr);
    while (_delete_access_list(node->token) >= 0) {
    }
    std::int16_t zero = 0;
    // A small block of its own (one by the node's span would not fit).
    const std::int32_t sizes[2] = {16, 1};
    vector_shape shape{2, sizes, &zero, nullptr};
    node->channels[1].block = mx_type_int16_v.alloc(&mx_type_int16_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
    ASSERT_NE(node->channels[1].block, nullptr);
    node->state = kNodeOk;
    i_unlock_task(matrix_lock, "test");
    ASSERT_TRUE(matrix_test::drain(m));
    struct Row { std::int64_t x, y; bool found; };
    const Row rows[] = {
        {16, 5, true},   {31, 0, true},  {20, -7, true}, {16, std::int64_t{1} << 45, true},
        {15, 5, false},  {32, 5, false}, {-16, 5, false}, {16 + (std::int64_t{1} << 32), 5, false},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.x << ", " << row.y);
      dim_code code[3] = {0, row.x, row.y};
      matrix_node* got = nullptr;
      void* block = get_matrix_node_channel(&r, &got, m, code, 1, 0, -1, nullptr);
      EXPECT_EQ(block != nullptr, row.found);
      if (row.found) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(got, node);
        EXPECT_EQ(block, node->channels[1].block);
        EXPECT_EQ(node->lock_count, 1);
        EXPECT_EQ(node->channel_lock_count, 1);
        matrix_node_channel_unlock(got, 0);
        unlock_node(got, nullptr);
        EXPECT_EQ(node->lock_count, 0);
        EXPECT_EQ(node->channel_lock_count, 0);
      } else {
        EXPECT_EQ(r, kMxNotFound);
      }
      i_lock_task(matrix_lock);
      matrix_node* probed = _get_matrix_node(&r, m, code, -1);
      i_unlock_task(matrix_lock, "test");
      EXPECT_EQ(probed, row.found ? node : nullptr);
      EXPECT_EQ(m->node_count, 1);
    }
    close_matrix(m);
  }));
}

// Matrices of one to five dimensions and one to three channels: the
// channel read finds the node made at a code from a code inside it, with
// that channel's block, and misses from the code one node further on.
TEST(MatrixCore, TheChannelReadFindsNodesOfEveryDimensionCount) {
  ASSERT_TRUE(in_task([] {
    for (int dims = 1; dims <= 5; ++dims) {
      for (int channels = 1; channels <= 3; ++channels) {
        SCOPED_TRACE(testing::Message() << dims << " dimensions, " << channels << " channels");
        Shape s{channels, std::vector<std::uint64_t>(dims, 64), std::vector<int>(dims, 1), std::vector<int>(dims, 2)};
        matrix* m = make_matrix(s);
        std::vector<std::int64_t> at(dims + 1, 0), inside(dims + 1, 0), beside(dims + 1, 0);
        for (int i = 1; i <= dims; ++i) {
          at[i] = 4 * i;
          inside[i] = 4 * i + 3;
          beside[i] = 4 * i;
        }
        beside[dims] += 4;
        dim_code* made_at = code_of(m, at);
        dim_code* in_code = code_of(m, inside);
        dim_code* next_code = code_of(m, beside);
        i_lock_task(matrix_lock);
        int r;
        matrix_node* node = _get_matrix_node(&r, m, made_at, 2);
        ASSERT_NE(node, nullptr);
        while (_delete_access_list(node->token) >= 0) {
        }
        std::int16_t zero = 0;
        for (int c = 0; c < channels; ++c)
          node->channels[c].block = mxt_alloc_vector_by_dim_code(m, &mx_type_int16_v, kAllocDebug, node->code, &zero);
        node->state = kNodeOk;
        i_unlock_task(matrix_lock, "test");
        ASSERT_TRUE(matrix_test::drain(m));
        for (int c = 0; c < channels; ++c) {
          matrix_node* got = nullptr;
          void* block = get_matrix_node_channel(&r, &got, m, in_code, c, 0, -1, nullptr);
          EXPECT_EQ(block, node->channels[c].block) << "channel " << c;
          ASSERT_EQ(got, node);
          matrix_node_channel_unlock(got, 0);
          unlock_node(got, nullptr);
          EXPECT_EQ(get_matrix_node_channel(&r, &got, m, next_code, c, 0, -1, nullptr), nullptr);
          EXPECT_EQ(r, kMxNotFound);
        }
        EXPECT_EQ(m->node_count, 1);
        for (dim_code* x : {made_at, in_code, next_code}) free_dim_code(x);
        close_matrix(m);
      }
    }
  }));
}

// A look-up made after the block bits change aligns by the new bits, not
// by those of the look-up before.
TEST(MatrixCore, ALookUpAfterTheBlockBitsChangeAlignsByTheNewBits) {
  ASSERT_TRUE(in_task([] {
    Shape s{1, {64}, {1}, {4}};
    matrix* m = make_matrix(s);
    i_lock_task(matrix_lock);
    dim_code made_at[2] = {0, 16};
    int r;
    matrix_node* node = _get_matrix_node(&r, m, made_at, 2);
    ASSERT_NE(node, nullptr);
    while (_delete_access_list(node->token) >= 0) {
    }
    node->state = kNodeOk;
    dim_code inside[2] = {0, 24};
    EXPECT_EQ(_get_matrix_node(&r, m, inside, -1), node);  // 16..31 with 4 bits
    i_unlock_task(matrix_lock, "test");
    ASSERT_TRUE(matrix_test::drain(m));
    ASSERT_EQ(set_matrix_block_size(m, 0, 3), 0);
    i_lock_task(matrix_lock);
    EXPECT_EQ(_get_matrix_node(&r, m, inside, -1), nullptr);  // 24..31 with 3 bits
    EXPECT_EQ(r, kMxNotFound);
    i_unlock_task(matrix_lock, "test");
    close_matrix(m);
  }));
}

// Many more nodes than buckets: every bucket holds more nodes than fit
// beside it, and after most of them go the rest are still found, the gone
// ones not, and a probe still creates nothing.
TEST(MatrixCore, CrowdedBucketsFindEveryNode) {
  ASSERT_TRUE(in_task([] {
    Shape s{1, {8192}, {1}, {0}};
    matrix* m = make_matrix(s);
    std::int32_t saved_quota = total_ncache_size;
    total_ncache_size = 100000;
    constexpr int kNodes = 4000;
    std::vector<matrix_node*> nodes;
    i_lock_task(matrix_lock);
    for (int k = 0; k < kNodes; ++k) {
      dim_code code[2] = {0, k};
      int r;
      matrix_node* n = _get_matrix_node(&r, m, code, 2);
      while (_delete_access_list(n->token) >= 0) {
      }
      n->state = kNodeOk;
      nodes.push_back(n);
    }
    i_unlock_task(matrix_lock, "test");
    ASSERT_TRUE(matrix_test::drain(m));
    i_lock_task(matrix_lock);
    // Gone: every node whose number is not a multiple of 7, the even ones
    // upwards, then the odd ones downwards, so that buckets lose nodes from
    // both ends of their chains.
    std::vector<bool> kept(kNodes, true);
    auto release = [&](int k) {
      if (k % 7 == 0) return;
      ASSERT_EQ(_free_matrix_node(nodes[k]), 0);
      kept[k] = false;
    };
    for (int k = 0; k < kNodes; k += 2) release(k);
    for (int k = kNodes - 1; k > 0; k -= 2) release(k);
    EXPECT_EQ(m->node_count, (kNodes + 6) / 7);
    int found = 0, wrong = 0;
    for (int k = 0; k < kNodes; ++k) {
      dim_code code[2] = {0, k};
      int r;
      matrix_node* n = _get_matrix_node(&r, m, code, -1);
      if (kept[k] ? n == nodes[k] && r == 0 : n == nullptr) ++found;
      else ++wrong;
    }
    EXPECT_EQ(found, kNodes);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(m->node_count, (kNodes + 6) / 7);
    i_unlock_task(matrix_lock, "test");
    total_ncache_size = saved_quota;
  }));
}

// Loading nodes do not count against the quota, but no more than four
// times the quota exist: a program asking for node after node gets -101.
TEST(MatrixCore, NodesStopAtTheHardLimit) {
  ASSERT_TRUE(in_task([] {
    close_all_matrix();
    Shape s{1, {1 << 20}, {1}, {0}};
    matrix* m = make_matrix(s);
    std::int32_t saved = total_ncache_size;
    total_ncache_size = 100;
    i_lock_task(matrix_lock);
    int before = nd_cnt;
    int made = 0, refused = 0;
    for (int k = 0; k < 450; ++k) {
      dim_code code[2] = {0, k};
      int r;
      matrix_node* n = _get_matrix_node(&r, m, code, 2);
      if (n != nullptr) {
        ++made;
      } else {
        EXPECT_EQ(r, kMxNotFound);
        ++refused;
      }
    }
    i_unlock_task(matrix_lock, "test");
    EXPECT_EQ(made, 400 - before);
    EXPECT_EQ(nd_cnt, 400);
    EXPECT_EQ(refused, 450 - made);
    ASSERT_TRUE(matrix_test::drain(m));
    close_matrix(m);
    EXPECT_EQ(m->node_count, 0);
    total_ncache_size = saved;
  }));
}

TEST(MatrixCore, QueueOrderRules) {
  ASSERT_TRUE(in_task([] {
    Shape s{1, {64}, {1}, {3}};
    matrix* m = make_matrix(s);  // 7 levels: 64, 32, ..., 1
    matrix_node node{};
    dim_code code[2] = {1, 0};
    node.owner = m;
    node.code = code;
    matrix_token t{};
    t.node = &node;
    t.current_slot = 4;
    struct Row { std::uint32_t word; std::int32_t order; };
    for (Row r : {Row{0, 1}, Row{(100u << 16) | 0, 101}, Row{(100u << 16) | 1, 100 + 14 - 1}, Row{(50u << 16) | 2, 50},
                  Row{(50u << 16) | 3, 0x7FFF}}) {
      m->access_words[4] = r.word;
      EXPECT_EQ(token_order_value(&t), r.order) << std::hex << r.word;
    }
    t.current_slot = -1;
    EXPECT_EQ(token_order_value(&t), 0x7FFF);  // no access: rule 3
    close_matrix(m);
  }));
}

TEST(MatrixCore, TriggersAndRecovery) {
  ASSERT_TRUE(in_task([] {
    Shape s{1, {64}, {1}, {3}, 3};
    matrix* m = make_matrix(s);
    ASSERT_EQ(m->total_levels, 3);
    i_lock_task(matrix_lock);
    dim_code code[2] = {0, 0};
    int r;
    matrix_node* n = _get_matrix_node(&r, m, code, 2);
    while (_delete_access_list(n->token) >= 0) {
    }
    auto accesses = [n] {
      std::vector<int> v;
      for (access_entry* e = n->token->accesses; e != nullptr; e = e->next) v.push_back(e->value);
      return v;
    };
    n->state = kNodeLoadingError;
    _matrix_trigger_access(n, MI_FETCH_1, 1);
    EXPECT_EQ(accesses(), std::vector<int>({5}));
    EXPECT_EQ(n->state, kNodeBusy);
    while (_delete_access_list(n->token) >= 0) {
    }
    n->state = kNodeEditError1;
    _matrix_trigger_access(n, MI_EDIT_1, 1);
    EXPECT_EQ(accesses(), std::vector<int>({11}));
    EXPECT_EQ(n->state, kNodeOk);
    _matrix_trigger_access(n, MI_VISU_1, 0);
    _matrix_trigger_access(n, MI_VISU_1, 0);
    _matrix_trigger_access(n, 16, 0);  // slot 16 on a level-0 node selects slot 17
    EXPECT_EQ(accesses(), std::vector<int>({11, 17}));
    while (_delete_access_list(n->token) >= 0) {
    }
    i_unlock_task(matrix_lock, "test");
    ASSERT_TRUE(matrix_test::drain(m));
  }));
}

TEST(MatrixCoreDeath, TokenWaitingOnASecondNodeIsFatal) {
  auto wait_twice = [] {
    matrix_node a{};
    matrix_node b{};
    matrix_token t{};
    _insert_node_wait_token(&a, &t);
    _insert_node_wait_token(&b, &t);
  };
  EXPECT_DEATH(wait_twice(), "_insert_node_wait_token");
}

}  // namespace
