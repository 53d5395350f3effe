// The windows waiting for layout, and the pass that lays them out.
#include "toolkit/layout.h"

#include "platform/clock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"

#include <algorithm>
#include <vector>

namespace {

SEM* v_layout_lock = nullptr;
// Each window at most once; a marked window is held so that its memory
// outlives its destruction until the pass has looked at it.
std::vector<VObject*> marked;

void run_pass_task(void* argument) {
  auto* attachment = static_cast<VLayoutAttachment*>(argument);
  const std::uint32_t start = platform::tick_count();
  VLayout::layout_marked_window();
  attachment->last_pass_end = platform::tick_count();
  attachment->last_pass_gap = std::max(VLayoutAttachment::kPassGapTicks,
                                       VLayoutAttachment::kPassGapFactor * (attachment->last_pass_end - start));
  attachment->passed = true;
  attachment->pass_pending = false;
}

}  // namespace

void VLayout::init() { _i_new_lock(&v_layout_lock, kVObjectLockNumber, __FILE__, __LINE__); }

VObject* VLayout::get_ancestor_window(VObject* obj) {
  VObjectStatus st;
  if (obj->get_status(&st, VSF_PARENT).code != 0) return nullptr;
  return st.window;
}

void VLayout::mark(VObject* obj) {
  VObject* window = get_ancestor_window(obj);
  if (window == nullptr || v_layout_lock == nullptr) return;
  i_lock_task(v_layout_lock);
  if (std::find(marked.begin(), marked.end(), window) == marked.end()) {
    VObject::retain(window);
    marked.push_back(window);
  }
  i_unlock_task(v_layout_lock, "v_layout_lock");
}

void VLayout::unmark(VObject* obj) {
  VObject* window = get_ancestor_window(obj);
  if (window == nullptr) return;
  i_lock_task(v_layout_lock);
  if (auto it = std::find(marked.begin(), marked.end(), window); it != marked.end()) {
    marked.erase(it);
    VObject::release(window);
  }
  i_unlock_task(v_layout_lock, "v_layout_lock");
}

int VLayout::marked_count() {
  i_lock_task(v_layout_lock);
  int n = static_cast<int>(marked.size());
  i_unlock_task(v_layout_lock, "v_layout_lock");
  return n;
}

int VLayout::layout_marked_window() {
  if (v_layout_lock == nullptr || marked_count() == 0) return 1;
  // The windows marked when a round begins; a window marked again while
  // the round runs (by its own layout, or by a task that keeps adding
  // widgets while the pass yields) gets one more round, and later marks
  // wait for the next pass. Taking marks until none are left would lay a
  // growing window out again after every widget added meanwhile.
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    i_lock_task(v_layout_lock);
    std::vector<VObject*> windows;
    windows.swap(marked);
    i_unlock_task(v_layout_lock, "v_layout_lock");
    if (windows.empty()) break;
    for (VObject* window : windows) {
      VObjectStatus st;
      if (window->get_status(&st, VSF_VISIBLE).code == 0 && st.visible) {
        window->lock_every_child();
        VObjectStatus action;
        window->set_status(&action, VSF_CALC_MIN);
        window->set_status(&action, VSF_LAYOUT);
        window->unlock_every_child();
      }
      VObject::release(window);
    }
  }
  return 0;
}

int vobject_layout() { return VLayout::layout_marked_window(); }

void VLayoutAttachment::SpendTime(const platform::Event*) {
  if (pass_pending || v_layout_lock == nullptr || marked.empty()) return;
  if (passed && LThread::ReadyCount() > 0 && platform::tick_count() - last_pass_end < last_pass_gap) return;
  pass_pending = true;
  create_task(run_pass_task, this, 5, "v_layout_pass");
}
