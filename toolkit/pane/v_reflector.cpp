/*
 * Turns the signals of controls into calls on their objects, keeps one tab chain per window and
 * records whether a click was taken. A reflector has no Qt parent and schedules its own deletion
 * when its control is destroyed. The click flag is shared by all users, so the started message
 * must clear it before each click is passed on.
 */
#include "toolkit/pane/v_reflector.h"

#include <cstdint>

int VReflector::alive = 0;
bool CClickCheckAttachment::sClickHandled = false;

// The owner is held as a plain pointer and must stay valid for as long as the control can send
// signals.
VReflector::VReflector(VObject* owner, QWidget* control) : QObject(nullptr), owner_(owner) {
  ++alive;
  // The control's end removes the reflector, as message 202 does.
  QObject::connect(control, &QObject::destroyed, this, [this] { ListenToMessage(kMsgPaneDeleted, nullptr); });
}

void VReflector::ListenToMessage(int message, void*) {
  switch (message) {
    case kMsgValueChanged: owner_->value_changed(); break;
    case kMsgDescriptorChanged: owner_->descriptor_changed(); break;
    // Deletion waits for the event loop, because this call can come from a signal being delivered
    // to the reflector itself.
    case kMsgPaneDeleted: deleteLater(); break;
    default: break;
  }
}

namespace {

constexpr int kTabBuckets = 23;
struct TabEntry {
  QWidget* window;
  VTabGroup* group;
  TabEntry* next;
};
TabEntry** tab_table = nullptr;
VTabGroup* outside_windows = nullptr;

}  // namespace

void VTabGroup::add(QWidget* widget) {
  // Drop members whose panes are gone.
  std::erase_if(members_, [](const QPointer<QWidget>& w) { return w.isNull(); });
  // After the purge the last member is a live widget, so the chain can be continued from it.
  if (!members_.empty()) QWidget::setTabOrder(members_.back(), widget);
  members_.emplace_back(widget);
}

VTabGroup* GetTabGroupForWindow(QWidget* view) {
  QWidget* window = view != nullptr ? view->window() : nullptr;
  if (window == nullptr) {
    if (outside_windows == nullptr) outside_windows = new VTabGroup;
    return outside_windows;
  }
  // Filled on first use without a lock: nothing in between can switch.
  if (tab_table == nullptr) tab_table = new TabEntry*[kTabBuckets]();
  auto bucket = static_cast<int>(reinterpret_cast<std::uintptr_t>(window) % kTabBuckets);
  for (TabEntry* e = tab_table[bucket]; e != nullptr; e = e->next)
    if (e->window == window) return e->group;
  auto* entry = new TabEntry{window, new VTabGroup, tab_table[bucket]};
  tab_table[bucket] = entry;
  return entry->group;
}

void CClickCheckAttachment::ExecuteSelf(int message, void*) {
  if (message == kMsgClickStarted) sClickHandled = false;
  else if (message == kMsgClickTaken) sClickHandled = true;
}
