// Shared by the controls' tests: a visible window to hold them, creation
// with an argument, texts, and a log of the events their handlers get.
#pragma once

#include "tests/toolkit/qt/qt_harness.h"

#include "runtime/scheduler/lthread.h"
#include "toolkit/v_queue.h"
#include "toolkit/vobject.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace toolkit_qt_test {

// Gives the control tests a prepared Qt task, a visible window and short calls that each read or
// write one part of an object's status. listen ties an object to a Listened record, and the
// handlers append one text line per event to that record's EventLog. Handlers run later, while the
// test sleeps in settle or wait_until, so both records must outlive the events. wait_until checks
// its condition every 10 ms, for about 2 seconds by default, and asks once more at the end for its
// result.
inline bool wait_until(const std::function<bool()>& done, int tries = 200) {
  for (int i = 0; i < tries && !done(); ++i) LThread::GetCurrentThread()->Sleep(10);
  return done();
}

// Lets queued handlers run (and shows there is nothing more to come).
inline void settle(int ms = 150) { LThread::GetCurrentThread()->Sleep(ms); }

inline bool run(const std::function<void()>& body) {
  return in_qt_task([&] {
    VObject::init();
    init_v_queue();
    // The display is made only if there is none yet, so later tests in the same process share it.
    // new_window needs it as its parent.
    if (VDisplay::main_display == nullptr) VDisplay::create();
    body();
  });
}

// One element per byte plus an ending zero, so "abc" gives four. Callers pass data() on and must
// keep the vector alive meanwhile.
inline std::vector<l_char> codes(const std::string& ascii) {
  std::vector<l_char> v(ascii.begin(), ascii.end());
  v.push_back(0);
  return v;
}

// The fields in extra are copied first and the parent is written over them. VSF_PARENT is always
// added, so callers name only their own flags. Without an error pointer the error is dropped.
inline VObject* create(VObject::Factory factory, long type, VObject* parent, void* arg = nullptr,
                       std::uint32_t flags = VSF_PARENT, const VObjectStatus* extra = nullptr,
                       VExError* error = nullptr) {
  VObjectStatus st;
  if (extra != nullptr) st = *extra;
  st.parent = parent;
  VExError local;
  VObject* obj = VObject::create_tmp(factory, type, &st, flags | VSF_PARENT, error != nullptr ? error : &local, arg);
  return obj;
}

// A visible window, resizable, with a column in it when asked.
inline VWindow* new_window() {
  VObjectStatus st;
  st.attr = VWIN_RESIZABLE;
  auto* w = static_cast<VWindow*>(create(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display, nullptr,
                                         VSF_ATTR, &st));
  // Size and visibility follow in a second call, whose flags leave out the attribute already given
  // at creation.
  st.visible = 1;
  st.size = {400, 300};
  w->set_status(&st, VSF_VISIBLE | VSF_SIZE);
  return w;
}

// What the handlers got, one line each: "NAME value", "NAME desc",
// "NAME focus 0/1".
struct EventLog {
  std::vector<std::string> lines;
  // Only whole lines match, so the name must be included, as in "box value".
  int count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
  }
};

struct Listened {
  EventLog* log;
  std::string name;
};

inline void on_value(VObject*, void* data, void*) {
  auto* l = static_cast<Listened*>(data);
  l->log->lines.push_back(l->name + " value");
}
inline void on_desc(VObject*, void* data, void*) {
  auto* l = static_cast<Listened*>(data);
  l->log->lines.push_back(l->name + " desc");
}
// The argument points to a single byte, which to_string prints as a number, giving for example
// "first focus 1".
inline void on_focus(VObject*, void* data, void* arg) {
  auto* l = static_cast<Listened*>(data);
  l->log->lines.push_back(l->name + " focus " + std::to_string(*static_cast<unsigned char*>(arg)));
}

inline void listen(VObject* obj, Listened* who) {
  VObjectStatus st;
  st.value_event_handler = {&on_value, who};
  st.descriptor_event_handler = {&on_desc, who};
  obj->set_status(&st, VSF_VALUE_EH | VSF_DESC_EH);
}

inline VSize size_of(VObject* obj) {
  VObjectStatus out;
  obj->get_status(&out, VSF_SIZE);
  return out.size;
}
inline VSize min_of(VObject* obj) {
  VObjectStatus out;
  obj->get_status(&out, VSF_MIN_SIZE);
  return out.min_size;
}
inline std::int32_t value_of(VObject* obj) {
  VObjectStatus out;
  obj->get_status(&out, VSF_VALUE);
  return out.value;
}
// Flags of 0 in the result mean that the value was taken.
inline VExError set_value(VObject* obj, std::int32_t value) {
  VObjectStatus st;
  st.value = value;
  return obj->set_status(&st, VSF_VALUE);
}
// The position is also a VSize, with w as x and h as y.
inline void set_geometry(VObject* obj, VSize size, VSize position) {
  VObjectStatus st;
  st.size = size;
  st.position = position;
  obj->set_status(&st, VSF_SIZE | VSF_POSITION);
}

}  // namespace toolkit_qt_test
