// The messages of a pane that reach its object, the keyboard tab chain of
// each window, and the flag by which colour and focus views learn whether
// a click they passed on was taken.
#pragma once

#include "toolkit/vobject.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

enum : int {
  kMsgValueChanged = 9001,
  kMsgDescriptorChanged = 9002,
  kMsgPaneDeleted = 202,
};

// Attached to a control: its signals come here as messages and go to the
// owning object, which posts its handlers on the GUI event queue.
class VReflector : public QObject {
 public:
  VReflector(VObject* owner, QWidget* control);
  void ListenToMessage(int message, void* parameter);
  VObject* owner() const { return owner_; }
  // The number of reflectors alive (tests).
  static int alive;
  ~VReflector() override { --alive; }

 private:
  VObject* owner_;
};

// Connects a control's change signal to a reflector's value message; the
// control's destruction sends 202.
template <typename Control, typename Signal>
VReflector* v_reflect_value(VObject* owner, Control* control, Signal signal) {
  auto* reflector = new VReflector(owner, control);
  QObject::connect(control, signal, reflector, [reflector] { reflector->ListenToMessage(kMsgValueChanged, nullptr); });
  return reflector;
}

// The same for a control whose text the user edits: its signal sends the
// descriptor message.
template <typename Control, typename Signal>
VReflector* v_reflect_descriptor(VObject* owner, Control* control, Signal signal) {
  auto* reflector = new VReflector(owner, control);
  QObject::connect(control, signal, reflector,
                   [reflector] { reflector->ListenToMessage(kMsgDescriptorChanged, nullptr); });
  return reflector;
}

// One tab chain per window, made on first demand and kept for the run.
class VTabGroup {
 public:
  void add(QWidget* widget);
  const std::vector<QPointer<QWidget>>& members() const { return members_; }

 private:
  std::vector<QPointer<QWidget>> members_;
};
// The group of the window that holds the view; views in no window share
// one group.
VTabGroup* GetTabGroupForWindow(QWidget* view);

struct CClickCheckAttachment {
  enum : int { kMsgClickStarted = 810, kMsgClickTaken = 812 };
  static bool sClickHandled;
  static void ExecuteSelf(int message, void* parameter);
};
