// The collector of matrix files: closes the file of the least recently
// used matrix while more than 9 are open, and every file idle 30 s.
#include "matrix/file/mx_file.h"

#include "runtime/scheduler/sleep_wake.h"

void mx_file_gc(matrix* except) {
  i_lock_task(matrix_lock);
  if (call_mx_file_gc != 0) {
    i_unlock_task(matrix_lock, "mx_file_gc");
    return;
  }
  call_mx_file_gc = 1;
  const std::uint32_t now = matrix_now();
  for (bool closed = true; closed;) {
    closed = false;
    for (matrix* m = matrices_root.prev; m != &matrices_root; m = m->prev) {
      if (m == except || m->file == nullptr || m->file->db == nullptr) continue;
      if (mx_open_files_cnt <= kMxOpenFilesMax && now - static_cast<std::uint32_t>(m->last_use) < kMxIdleSeconds)
        continue;
      ++m->file_close_count;
      i_unlock_task(matrix_lock, "mx_file_gc");
      mx_file_lock_event(nullptr, m);
      i_lock_task(matrix_lock);
      if (--m->file_close_count == 0) wakeup_task(m);
      // The ring may have changed while matrix_lock was free.
      closed = true;
      break;
    }
  }
  call_mx_file_gc = 0;
  i_unlock_task(matrix_lock, "mx_file_gc");
}

void mx_file_gc_tick(std::intptr_t) { mx_file_gc(nullptr); }
