/*
 * Builds a recursive lock per resource entry out of one shared semaphore: an operation takes
 * draw_lock, edits the entry's lock fields and lets go again. A waiter sleeps on the address of
 * the entry's depth word, and both the final release and a change of the error-sensitive word wake
 * that address. Taking the lock raises the task's priority, and the release that brings the depth
 * back to 0 restores it. init_vector has to run before the first take or release.
 */
#include "viewer/resource/vector/pdb_lock.h"

#include "platform/clock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/panic.h"
#include "viewer/resource/entry/resource_entry.h"

SEM* draw_lock = nullptr;

namespace {

// The holder of a pdb lock runs at least at this priority.
constexpr int kPdbLockPriority = 3;
// A lock held this long shows in the lock report.
constexpr std::uint32_t kReportSeconds = 10;

}  // namespace

void init_vector() {
  if (draw_lock == nullptr) i_new_lock(&draw_lock, kLockNumberDraw);
}

void reset_pdb_lock(resource_entry* entry) {
  entry->vector.lock_depth = 0;
  entry->vector.lock_owner = nullptr;
}

int xx_lock_pdb_lock(resource_entry* entry, int give_up, const char* file, int line) {
  draw_qz& data = entry->vector;
  // The raise comes before the wait, so the give-up path below has to put the old priority back
  // itself.
  const int before = push_pri(kPdbLockPriority);
  const TID self = get_tid();
  i_lock_task(draw_lock);
  if (data.lock_depth != 0 && data.lock_owner != self) {
    // A wake-up is no promise that the lock is free: another task may have taken it first, or only
    // the error-sensitive word changed. Both conditions are therefore tested again under draw_lock
    // after each sleep.
    while (data.lock_depth != 0) {
      if (give_up != 0 && data.error_sensitive != 0) {
        i_unlock_task(draw_lock, "xx_lock_pdb_lock");
        change_pri(self, before);
        return -1;
      }
      _i_sleep_task(&data.lock_depth, draw_lock, file, line);
      i_lock_task(draw_lock);
    }
  }
  // Nested takes overwrite time and site too, so the report counts from the latest take.
  data.lock_time = static_cast<std::uint32_t>(platform::mono_seconds());
  data.lock_file = file;
  data.lock_line = line;
  // Only the outermost take keeps the priority to go back to: a nested take
  // sees the raised one, and restoring that would leave the task raised.
  if (data.lock_depth == 0) data.saved_priority = before;
  ++data.lock_depth;
  data.lock_owner = self;
  i_unlock_task(draw_lock, "xx_lock_pdb_lock");
  return 0;
}

void unlock_pdb_lock(resource_entry* entry) {
  draw_qz& data = entry->vector;
  const TID self = get_tid();
  bool restore = false;
  int priority = 0;
  i_lock_task(draw_lock);
  // Releasing a lock that is already free changes nothing.
  if (data.lock_depth != 0) {
    if (data.lock_owner != self) er_panic("unlock_pdb_lock");
    if (--data.lock_depth == 0) {
      data.lock_owner = nullptr;
      restore = true;
      // Copied out while draw_lock is held, because the next holder overwrites saved_priority.
      priority = data.saved_priority;
      wakeup_task(&data.lock_depth);
    }
  }
  i_unlock_task(draw_lock, "unlock_pdb_lock");
  if (restore) change_pri(self, priority);
}

void pdb_err_sensitive(resource_entry* entry, int value) {
  i_lock_task(draw_lock);
  entry->vector.error_sensitive = value;
  // Waiters that asked to give up now return -1; the others find the depth still nonzero and sleep
  // again.
  wakeup_task(&entry->vector.lock_depth);
  i_unlock_task(draw_lock, "pdb_err_sensitive");
}

int test_pdb_err_sensitive(resource_entry* entry) {
  i_lock_task(draw_lock);
  int sensitive = entry->vector.error_sensitive != 0 ? 1 : 0;
  i_unlock_task(draw_lock, "test_pdb_err_sensitive");
  return sensitive;
}

void see_draw_qz_lock(resource_entry* entry, int* flag, std::FILE* out) {
  const draw_qz& data = entry->vector;
  if (entry->type != kResourceVector || data.lock_depth == 0) return;
  const auto now = static_cast<std::uint32_t>(platform::mono_seconds());
  // Unsigned subtraction survives a wrap of the 32-bit seconds: taken at 4294967290 and read at 4,
  // it gives 10.
  const std::uint32_t held = now - data.lock_time;
  if (held < kReportSeconds) return;
  if (*flag == 0) {
    std::fputs("LOCK INFO ====\n", out);
    *flag = 1;
  }
  std::fprintf(out, "RESOURCE PDB %isec :: %s %i\n", static_cast<int>(held),
               data.lock_file != nullptr ? data.lock_file : "", data.lock_line);
}
