// The file access: nesting, waiting tasks, the collector, lock events and
// the call lock.
#include "tests/matrix/core/matrix_support.h"
#include "tests/matrix/file/mx_file_support.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"
#include "store/common/byte_order.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

using namespace mx_test;
using matrix_test::in_task;

// The open flag of the file on disk, read past the store.
std::uint32_t flag_on_disk(const std::string& path, std::uint64_t subheader) {
  const std::string bytes = read_whole(path);
  // The 912-byte subheader has the short physical header of 4 bytes.
  const std::size_t at = static_cast<std::size_t>(subheader) + 4 + kSubFlags;
  if (bytes.size() < at + 4) return 0xFFFFFFFF;
  return get_be32(bytes.data() + at);
}

struct second_task {
  matrix* m;
  bool started = false;
  bool done = false;
};

void take_and_leave(void* argument) {
  auto* s = static_cast<second_task*>(argument);
  s->started = true;
  EXPECT_EQ(start_file_access(s->m), 0);
  s->done = true;
  finish_file_access(s->m, 0);
}

TEST(MatrixFileAccess, NestedAccessNeedsTwoFinishes) {
  ASSERT_TRUE(in_task([] {
    const std::string dir = fresh_dir();
    matrix* m = new_file_matrix(dir + "n.mtx", 0);
    ASSERT_EQ(start_file_access(m), 0);
    ASSERT_EQ(start_file_access(m), 0);
    EXPECT_EQ(m->file->depth, 2);
    second_task other{m};
    create_task(take_and_leave, &other, 3, "mx access test");
    for (int i = 0; i < 20 && !other.started; ++i) sleep_sec(0);
    ASSERT_TRUE(other.started);
    finish_file_access(m, 0);
    for (int i = 0; i < 20; ++i) sleep_sec(0);
    EXPECT_FALSE(other.done) << "one finish of two let the other task in";
    finish_file_access(m, 0);
    for (int i = 0; i < 20 && !other.done; ++i) sleep_sec(0);
    EXPECT_TRUE(other.done);
    close_file_matrix(m);
  }));
}

TEST(MatrixFileAccess, ElevenOpenFilesAreClosedDownToNine) {
  ASSERT_TRUE(in_task([] {
    const std::string dir = fresh_dir();
    const int before = mx_open_files_cnt;
    std::vector<matrix*> ms;
    for (int k = 0; k < 11; ++k) ms.push_back(new_file_matrix(dir + std::to_string(k) + ".mtx", 0));
    EXPECT_EQ(mx_open_files_cnt - before, 9);
    // The least recently used (the first made) were closed, with their
    // flags cleared on disk; the one accessed last stays open.
    for (int k = 0; k < 11; ++k) {
      const bool open = ms[static_cast<std::size_t>(k)]->file->db != nullptr;
      EXPECT_EQ(open, k >= 2) << k;
      EXPECT_EQ(flag_on_disk(dir + std::to_string(k) + ".mtx", ms[static_cast<std::size_t>(k)]->file->subheader_position),
                k >= 2 ? kMxOpenFlag : 0u)
          << k;
    }
    // A closed file opens again on its next access.
    ASSERT_EQ(start_file_access(ms[0]), 0);
    EXPECT_NE(ms[0]->file->db, nullptr);
    finish_file_access(ms[0], 0);
    for (matrix* m : ms) close_file_matrix(m);
    EXPECT_EQ(mx_open_files_cnt, before);
  }));
}

TEST(MatrixFileAccess, IdleFilesCloseOnTheTick) {
  ASSERT_TRUE(in_task([] {
    const std::string dir = fresh_dir();
    matrix* idle = new_file_matrix(dir + "idle.mtx", 0);
    matrix* busy = new_file_matrix(dir + "busy.mtx", 0);
    idle->last_use = matrix_now() - kMxIdleSeconds;
    busy->last_use = matrix_now();
    mx_file_gc_tick(0);
    EXPECT_EQ(idle->file->db, nullptr);
    EXPECT_NE(busy->file->db, nullptr);
    close_file_matrix(idle);
    close_file_matrix(busy);
  }));
}

TEST(MatrixFileAccess, LockEventClosesAndTheCallLockIsNotAskedAgain) {
  ASSERT_TRUE(in_task([] {
    const std::string dir = fresh_dir();
    const std::string path = dir + "l.mtx";
    matrix* m = new_file_matrix(path, 0);
    const int asked = mx_call_lock_requests;
    const std::uint64_t sub = m->file->subheader_position;
    EXPECT_EQ(flag_on_disk(path, sub), kMxOpenFlag);
    // Without a lock server the call lock is the empty handle.
    EXPECT_EQ(m->file->call_lock.lock, nullptr);
    mx_file_lock_event(nullptr, m);
    EXPECT_EQ(m->file->db, nullptr);
    EXPECT_EQ(flag_on_disk(path, sub), 0u);
    // On a closed file: opened, flag cleared, closed again.
    mx_file_lock_event(nullptr, m);
    EXPECT_EQ(m->file->db, nullptr);
    EXPECT_EQ(flag_on_disk(path, sub), 0u);
    ASSERT_EQ(start_file_access(m), 0);
    EXPECT_EQ(flag_on_disk(path, sub), kMxOpenFlag);
    finish_file_access(m, 0);
    EXPECT_EQ(mx_call_lock_requests, asked);
    close_file_matrix(m);
  }));
}

TEST(MatrixFileAccess, FileMarkedOpenGivesDiscardedAtTheFirstAccessAndStaysClosed) {
  ASSERT_TRUE(in_task([] {
    const std::string dir = fresh_dir();
    const std::string path = dir + "o.mtx";
    matrix* m = new_file_matrix(path, 0);
    mx_file_lock_event(nullptr, m);
    // Another program marks it open meanwhile.
    std::string bytes = read_whole(path);
    put_be32(bytes.data() + m->file->subheader_position + 4 + kSubFlags, kMxOpenFlag);
    write_whole(path, bytes);
    EXPECT_EQ(start_file_access(m), kMxFileDiscarded);
    EXPECT_EQ(m->file->db, nullptr);
    EXPECT_EQ(m->file->holder, nullptr);
    node_holder* h = make_node(m, {0, 0, 0}, 3);
    EXPECT_EQ(save_matrix_node(&h->node), -1);
    free_node(h);
    free_mx_file(m->file);
    m->file = nullptr;
    close_matrix(m);
  }));
}

}  // namespace
