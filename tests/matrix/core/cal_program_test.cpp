// Cal programs run by the queue worker: jumps and their precedence, error
// ends, empty slots, the last token's trigger, pausing with the wait error
// in modes 1 and 2, and closing with a node held by a stuck program.
#include "lang/heap/gc.h"
#include "matrix/types/descriptors.h"
#include "platform/clock.h"
#include "runtime/scheduler/task.h"
#include "tests/matrix/core/matrix_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using matrix_test::code_of;
using matrix_test::drain;
using matrix_test::in_task;
using matrix_test::make_matrix;
using matrix_test::set_program;
using matrix_test::Shape;

std::vector<int> g_events;
void record_trigger(int event, void*) { g_events.push_back(event); }

matrix_token* g_paused = nullptr;
int g_reads = 0;
std::int32_t pausing_read(matrix_token* t) {
  ++g_reads;
  g_paused = t;
  // The load goes on elsewhere: the data arrive in the node's channel 0.
  std::int32_t sizes[1] = {4};
  std::int16_t seven = 7;
  vector_shape shape{1, sizes, &seven, nullptr};
  t->node->channels[0].block = mx_type_int16_v.alloc(&mx_type_int16_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
  return 1;
}

// 1 dimension of 8 elements, blocks of 4, two levels: a root (slots 0, 3,
// 6, ...) and two finest nodes (slots 2, 5, 8, ...).
matrix* two_level_matrix() {
  Shape s{2, {8}, {1}, {2}, 2};
  matrix* m = make_matrix(s);
  matrix_param p{};
  p.word[kParamTrigger] = reinterpret_cast<std::uintptr_t>(&record_trigger);
  p.word[kParamReadFile] = reinterpret_cast<std::uintptr_t>(&pausing_read);
  EXPECT_EQ(set_matrix_param(m, &p), 0);
  g_events.clear();
  return m;
}

int state_after_fetch(matrix* m, std::vector<std::int64_t> at) {
  dim_code* code = code_of(m, at);
  int r;
  matrix_node* n = get_matrix_node(&r, m, code, 2, nullptr);
  EXPECT_EQ(r, kMxLoading);
  EXPECT_TRUE(drain(m));
  int state = n->state;
  free_dim_code(code);
  return state;
}

TEST(CalPrograms, JumpsStatusesAndEmptySlots) {
  ASSERT_TRUE(in_task([] {
    struct Row { const char* fetch; const char* second; int slot; int state; std::vector<int> events; };
    const Row rows[] = {
        {"([mxFinish normal-jump-status=\"MS_OK\"])", nullptr, 8, kNodeOk, {2, 3}},
        // A jump wins over the status: only the display program sets a state.
        {"([mxFinish normal-jump=\"MI_VISU_1\" normal-jump-status=\"MS_OK\"])",
         "([mxFinish normal-jump-status=\"MS_PROCESS_ERR_1\"])", 17, kNodeProcessError, {3}},
        // A failing form: the error status, then the fallback fetch.
        {"([mxFinish err-jump-status=\"MS_LOADING_ERR_1\" err-jump=\"MI_FETCH_2\"]) (mxSet \"x\" 1)",
         "([mxFinish normal-jump-status=\"MS_EDIT_ERR_1\"])", 8, kNodeEditError1, {3}},
        // An invalid name refuses the mxFinish and sets no jump.
        {"([mxFinish normal-jump-status=\"MS_OK\"]) ([mxFinish err-jump=\"nope\" normal-jump-status=\"MS_EDIT_ERR_2\"])",
         nullptr, 8, kNodeBusy, {3}},
        // An empty fetch slot is skipped; the token ends with nothing set.
        {nullptr, nullptr, 8, kNodeBusy, {3}},
    };
    for (const Row& row : rows) {
      matrix* m = two_level_matrix();
      if (row.fetch != nullptr) set_program(m, 5, row.fetch);
      if (row.second != nullptr) set_program(m, row.slot, row.second);
      EXPECT_EQ(state_after_fetch(m, {0, 4}), row.state) << row.fetch;
      EXPECT_EQ(g_events, row.events) << row.fetch;
      EXPECT_EQ(m->token_count, 0);
      close_matrix(m);
    }
  }));
}

// Mode 2: a load answering 1 pauses the program after the mxLoad form and
// a resume goes on with the next one. Mode 1: a child reading its loading
// parent waits, and runs the same form again once the parent is ok.
TEST(CalPrograms, PauseAndResumeInModesOneAndTwo) {
  ASSERT_TRUE(in_task([] {
    matrix* m = two_level_matrix();
    set_program(m, 3, "(mxLoad) ([mxFinish normal-jump-status=\"MS_OK\"])");
    set_program(m, 5, "([mxFinish normal-jump-status=\"MS_OK\"]) (mxSet 1 ([mxCH type=\"parent\"] 0))");
    g_reads = 0;
    g_paused = nullptr;
    dim_code* child = code_of(m, {0, 4});
    int r;
    matrix_node* c = get_matrix_node(&r, m, child, 2, nullptr);
    sleep_sec(1);
    ASSERT_EQ(g_reads, 1);
    ASSERT_NE(g_paused, nullptr);
    EXPECT_EQ(m->token_count, 2);
    EXPECT_EQ(c->state, kNodeBusy);
    EXPECT_EQ(c->token->waited_node, g_paused->node);
    xx_insert_matrix_access(g_paused, matrix_exec_cal, __FILE__, __LINE__);
    ASSERT_TRUE(drain(m));
    EXPECT_EQ(g_reads, 1);
    EXPECT_EQ(g_paused == nullptr, false);
    EXPECT_EQ(c->state, kNodeOk);
    ASSERT_NE(c->channels[1].block, nullptr);
    // The parent's 4 elements of 7 were copied into the child's channel 1.
    std::int16_t v;
    std::memcpy(&v, vec_data(c->channels[1].block) + 6, 2);
    EXPECT_EQ(v, 7);
    free_dim_code(child);
    close_matrix(m);
  }));
}

// A program that never resumes holds its node: closing gives up after the
// time limit with a log line instead of waiting for ever.
TEST(CalPrograms, CloseGivesUpOnAStuckNode) {
  ASSERT_TRUE(in_task(
      [] {
        matrix* m = two_level_matrix();
        set_program(m, 5, "(mxLoad) ([mxFinish normal-jump-status=\"MS_OK\"])");
        dim_code* code = code_of(m, {0, 0});
        int r;
        get_matrix_node(&r, m, code, 2, nullptr);
        // A dirty ok node without a save program stays dirty too.
        dim_code other[2] = {0, 4};
        i_lock_task(matrix_lock);
        matrix_node* dirty = _get_matrix_node(&r, m, other, 2);
        while (_delete_access_list(dirty->token) >= 0) {
        }
        dirty->state = kNodeOk;
        dirty->dirty_time = 1;
        i_unlock_task(matrix_lock, "test");
        sleep_sec(1);
        ASSERT_EQ(m->token_count, 1);
        std::uint32_t started = platform::mono_seconds();
        close_matrix(m);
        std::uint32_t took = platform::mono_seconds() - started;
        EXPECT_GE(took, 30u);
        EXPECT_LE(took, 32u);
        EXPECT_EQ(m->mode, kMatrixClosed);
        EXPECT_EQ(m->env_holder, nullptr);
        // A node left behind still takes accesses after a collection freed
        // the matrix's released holders: its new token hangs below the
        // matrix builtins.
        sleep_sec(1);  // the save access of close's last round ends
        gc_tick_notin_tick(nullptr, 0);
        ASSERT_EQ(dirty->token, nullptr);
        matrix_trigger_access(dirty, MI_SAVE, 0);
        ASSERT_NE(dirty->token, nullptr);
        sleep_sec(1);
        EXPECT_EQ(dirty->token, nullptr);  // the empty save slot ran and the token ended
        free_dim_code(code);
      },
      120));
}

}  // namespace
