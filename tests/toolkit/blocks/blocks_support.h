// What the block tests share: a run of the toolkit's object tables and
// event queue inside a Qt task, a sized root window, solid images and a
// wait for the event workers.
#pragma once

#include "tests/toolkit/null_objects.h"
#include "tests/toolkit/qt/qt_harness.h"
#include "tests/toolkit/qt/test_root.h"

#include "runtime/scheduler/lthread.h"
#include "toolkit/image/vimage.h"
#include "toolkit/macro/vmacro.h"
#include "toolkit/v_queue.h"
#include "toolkit/views/align_view.h"

#include <functional>

namespace blocks_test {

inline bool wait_until(const std::function<bool()>& done, int tries = 200) {
  for (int i = 0; i < tries && !done(); ++i) LThread::GetCurrentThread()->Sleep(10);
  return done();
}

// Lets the event workers run what is queued now.
inline void settle() {
  for (int i = 0; i < 5; ++i) LThread::GetCurrentThread()->Sleep(5);
}

inline bool run(const std::function<void()>& body) {
  return toolkit_qt_test::in_qt_task([&] {
    VObject::init();
    init_v_queue();
    init_VMacro();
    body();
  });
}

inline VObject* sized_root(int w = 400, int h = 300) {
  VObject* root = toolkit_qt_test::make_test_root();
  VObjectStatus st;
  st.size = {static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)};
  root->set_status(&st, VSF_SIZE);
  return root;
}

// A column under a sized root, for tests that need several objects (the
// root holds one child).
inline VObject* column(int w = 400, int h = 300) {
  return toolkit_test::make(&VVAlignView::internal_new, VT_VALIGN_VIEW, sized_root(w, h));
}

inline VImage* solid(int w, int h, std::uint32_t word) {
  VImage* image = v_image_new(w, h, 32);
  v_image_draw_start(image, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image->pixels[y * image->row_length + x] = word;
  v_image_draw_end(image);
  return image;
}

inline std::uint32_t word_at(VImage* image, int x, int y) {
  v_image_draw_start(image, 0);
  std::uint32_t w = image->pixels[y * image->row_length + x];
  v_image_draw_end(image);
  return w;
}

// Counts the value events of an object (the handler runs on its worker).
struct Counter {
  int count = 0;
  static void bump(VObject*, void* data, void*) { ++static_cast<Counter*>(data)->count; }
  void attach(VObject* obj) {
    VObjectStatus st;
    st.value_event_handler = {&Counter::bump, this};
    obj->set_status(&st, VSF_VALUE_EH);
  }
};

}  // namespace blocks_test
