// Mouse gestures on the drawing area: a drag moves (grab mode) or rotates
// (rotate mode) the view through a preview committed on release, a press
// without a move is a click, a pointer resting for a second asks for the
// information under it, and a hovering pointer reports its point. Also the
// zoom buttons and the resize of the frame with the area.
#include "app/mapframe/flame/flame_internal.h"

#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "runtime/queues/tick.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/image/vimage.h"
#include "toolkit/v_queue.h"
#include "toolkit/window/vwindow.h"

#include <algorithm>
#include <chrono>

namespace {

void after_step_redraw(flame_work* w) {
  SeqHold hold(w, kSeqExclusive);
  if (area_alive(w)) redraw_area(w, nullptr);
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void limit_opac(std::intptr_t data) {
  auto* w = reinterpret_cast<flame_work*>(data);
  if (w->alive == 0) return;
  // Ticks fall due on whole seconds of the wheel, so one may come early:
  // the clicks are gathered for a full second after the first of them.
  if (w->zoom_first_ms != 0 && steady_ms() - w->zoom_first_ms < 1000) {
    new_tick(&limit_opac, -1, data);
    return;
  }
  w->zoom_first_ms = 0;
  flame_ensure_interpreter();
  set_opac_mode(w, nullptr);
  after_step_redraw(w);
}

void zoom_click(flame_work* w, bool in) {
  if (flame_status_check(w) <= 0 || w->settings.select_mode != kSelectGrab) return;
  frame_status fs;
  wf_init_status(&fs);
  if (call_wf_status(&w->sw, &fs, 1) != 0) {
    wf_free_status(&fs);
    return;
  }
  if (w->moving != &ms_zoom) {
    w->zoom_value = fs.s.resolution;
    set_opac_mode(w, &ms_zoom);
  }
  w->button_state = in ? kButtonZoomIn : kButtonZoomOut;
  if (fs.s.base_layer != 0) {
    w->zoom_value = in ? w->zoom_value * kZoomStep : w->zoom_value / kZoomStep;
    if (w->zoom_first_ms == 0) w->zoom_first_ms = steady_ms();
    opac_move(w);
    after_step_redraw(w);
    new_tick(&limit_opac, -1, reinterpret_cast<std::intptr_t>(w));
  }
  w->button_state = kButtonIdle;
  wf_free_status(&fs);
}

void instop_tick(std::intptr_t data);

void instop_callback(VObject*, void* data, void*) {
  auto* w = static_cast<flame_work*>(data);
  if (w->alive == 0 || !w->resting || w->resting_point == w->reported_point) return;
  // The tick's second and the clock's may part by a fraction: a tick that
  // comes early waits for one more, or the rest would never be reported.
  if (flame_clock() < w->resting_time + 1) {
    new_tick(&instop_tick, -1, reinterpret_cast<std::intptr_t>(w));
    return;
  }
  GcScope scope("instop_callback");
  ss_printf("INSTOP!!\n");
  s_flush(s_task_stdout());
  w->reported_point = w->resting_point;
  daviri_status status;
  wf_init_status(&status);
  flame_trace("call_wf_click(%d, %d) resting", w->resting_point.x, w->resting_point.y);
  call_wf_click(&w->sw, &status, nullptr, w->resting_point.x, w->resting_point.y);
  // The information itself arrives later as the frame's information event
  // (the status of a click carries none here).
  wf_free_status(&status);
}

void instop_tick(std::intptr_t data) {
  auto* w = reinterpret_cast<flame_work*>(data);
  if (w->alive == 0 || w->widget == nullptr) return;
  vq_insert_callback(w->widget, &instop_callback, w, nullptr, 0);
}

}  // namespace

void cancel_resting(flame_work* w) { del_tick_with_data(&instop_tick, reinterpret_cast<std::intptr_t>(w)); }

void instop_handler(flame_work* w, int kind, int x, int y, int width, int height) {
  if (w->button_state != kButtonIdle || kind != V_MOUSE_MOVE || x < 0 || y < 0 || x >= width || y >= height) {
    w->resting = false;
    cancel_resting(w);
    return;
  }
  flame_point p{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
  if (w->resting && p == w->resting_point) return;
  w->resting = true;
  w->resting_point = p;
  w->resting_time = flame_clock();
  cancel_resting(w);
  new_tick(&instop_tick, -1, reinterpret_cast<std::intptr_t>(w));
}

void click_op(flame_work* w, int x, int y) {
  daviri_status status;
  wf_init_status(&status);
  flame_trace("call_wf_click(%d, %d)", x, y);
  call_wf_click(&w->sw, &status, nullptr, x, y);
  if ((status.flags & kStatusReference) && status.reference != nullptr) flame_show_page(status.reference);
  wf_free_status(&status);
}

void drag_image_handler(VObject* object, void* data, void* argument) {
  auto* w = static_cast<flame_work*>(data);
  auto* area = static_cast<VDraw*>(object);
  auto* event = static_cast<VMouseEvent*>(argument);
  if (flame_status_check(w) <= 0) return;
  flame_ensure_interpreter();
  int width = 0, height = 0;
  if (VImage* image = area->get_image()) {
    width = image->width;
    height = image->height;
    v_image_unref(image);
  }
  if (width <= 0 || height <= 0) return;
  instop_handler(w, event->kind, event->x, event->y, width, height);
  const int x = std::clamp<int>(event->x, 0, width - 1);
  const int y = std::clamp<int>(event->y, 0, height - 1);
  const flame_point p{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
  switch (event->kind) {
    case V_MOUSE_PRESS:
      if (w->focus_view != nullptr) {
        w->focus_view->focus();
        w->focus_view->set_editable_flags(8);
      }
      w->button_state = kButtonPressed;
      w->pointer = p;
      break;
    case V_MOUSE_RELEASE:
      if (w->button_state == kButtonPressed) click_op(w, x, y);
      w->button_state = kButtonIdle;
      w->pointer = p;
      set_opac_mode(w, nullptr);
      after_step_redraw(w);
      break;
    case V_MOUSE_MOVE:
      if (w->button_state == kButtonPressed) {
        // Click mode drags like grab mode: only the plain click differs.
        set_opac_mode(w, w->settings.select_mode == kSelectRotate ? &ms_rotate : &ms_grab);
        w->button_state = kButtonDragging;
      }
      if (w->button_state == kButtonPressed || w->button_state == kButtonDragging) {
        w->pointer = p;
        opac_move(w);
        after_step_redraw(w);
        area->mouse_move_event_done();
      } else {
        area->mouse_move_event_done();
        vqz_flame_post(w, kVfqPoint, p);
      }
      break;
    default:
      break;
  }
}

void zoom_in(VObject*, void* work, void*) { zoom_click(static_cast<flame_work*>(work), true); }
void zoom_out(VObject*, void* work, void*) { zoom_click(static_cast<flame_work*>(work), false); }

void resize_handler(VObject*, void* work, void* argument) {
  auto* w = static_cast<flame_work*>(work);
  if (argument == nullptr || flame_status_check(w) <= 0) return;
  flame_ensure_interpreter();
  redraw_handler(w, VSize::from_word(*static_cast<std::uint32_t*>(argument)));
}

void redraw_handler(flame_work* w, VSize size) {
  frame_status fs;
  wf_init_status(&fs);
  if (call_wf_status(&w->sw, &fs, 1) != 0) {
    wf_free_status(&fs);
    return;
  }
  const int width = std::max<int>(size.w, 1), height = std::max<int>(size.h, 1);
  const bool same = fs.s.width == width && fs.s.height == height;
  wf_free_status(&fs);
  if (same) return;
  // No window shows an area this large: the picture's memory follows the
  // widget's size, and a size beyond any window is refused.
  if (width >= kWindowMaxSide || height >= kWindowMaxSide) return;
  opac_stop(w);
  frame_status next;
  wf_init_status(&next);
  next.s.flags = kStatusWidth | kStatusHeight;
  next.s.width = width;
  next.s.height = height;
  flame_trace("call_wf_set_status(%d, %d)", width, height);
  std::int32_t n = call_wf_set_status(&w->sw, &next);
  wf_free_status(&next);
  if (n < 0) return;  // the frame refused the size
  {
    SeqHold hold(w, n);
    if (n != 0 && area_alive(w)) {
      VImage* image = v_image_new(width, height, 32);
      if (image != nullptr) {
        v_image_draw_start(image, 0);
        for (int y = 0; y < height; ++y)
          std::fill_n(image->pixels + std::size_t(y) * image->row_length, width, 0u);
        v_image_draw_end(image);
        w->area->set_image(image, {-1, -1});
        v_image_unref(image);
      }
    }
  }
  daviri_plane plane;
  flame_trace("call_wf_redraw(0, 0, %d, %d)", width, height);
  std::int32_t m = call_wf_redraw(&w->sw, &plane, 0, 0, width, height);
  SeqHold hold(w, m);
  if (m != 0 && area_alive(w)) {
    set_plane(w, &plane);
    redraw_area(w, nullptr);
  }
}
