/*
 * Keeps a list of the tasks inside a guarded operation and derives its running priority from
 * theirs. Entering and leaving relink the list and recompute floor under utils_lock2. Member
 * records are linked in place, so a record must stay valid until its task has left.
 */
#include "runtime/scheduler/pri_ctl.h"

#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/task.h"

pri_ctl queue_lock_ctl = {5, 5, nullptr};

namespace {

void lock_controls() {
  if (utils_lock2 != nullptr) i_lock_task(utils_lock2);
}

void unlock_controls() {
  if (utils_lock2 != nullptr) i_unlock_task(utils_lock2, "pri_ctl");
}

// One less than the highest member's priority, never below the base.
void calc_ctl_pri(pri_ctl* control) {
  // Starting one above base lets the final subtraction give base for an empty list: with base 2,
  // no members give floor 2 and a member at 5 gives 4.
  int m = control->base + 1;
  for (pri_ctl_member* member = control->members; member != nullptr; member = member->next)
    if (member->priority > m) m = member->priority;
  control->floor = m == 0 ? 0 : m - 1;
}

}  // namespace

void enter_pri_ctl(pri_ctl* control, pri_ctl_member* member) {
  // The priority is read before the lock raises it.
  member->task = get_tid();
  member->priority = get_pri(member->task);
  lock_controls();
  member->next = control->members;
  control->members = member;
  calc_ctl_pri(control);
  unlock_controls();
}

void exit_pri_ctl(pri_ctl* control) {
  lock_controls();
  TID self = get_tid();
  for (pri_ctl_member** link = &control->members; *link != nullptr; link = &(*link)->next) {
    if ((*link)->task == self) {
      *link = (*link)->next;
      break;
    }
  }
  calc_ctl_pri(control);
  unlock_controls();
}

int push_pri_pctl(pri_ctl* control) {
  if (control->floor < control->base) control->floor = control->base;
  return push_pri(control->floor);
}
