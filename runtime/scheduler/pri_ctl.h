// Priority-control records: operations guarded by one run at one less than
// the highest priority of the tasks inside it, and never below its base.
#pragma once

class LThread;

struct pri_ctl_member {
  pri_ctl_member* next;
  LThread* task;
  int priority;
};

struct pri_ctl {
  int base;
  int floor;
  pri_ctl_member* members;
};

void enter_pri_ctl(pri_ctl* control, pri_ctl_member* member);
void exit_pri_ctl(pri_ctl* control);
int push_pri_pctl(pri_ctl* control);

// Guards the work queues.
extern pri_ctl queue_lock_ctl;
