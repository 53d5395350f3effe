// The frame's side of the widget: the event callback that sorts frame
// events by kind, the pixel-map task that fetches redrawn planes into the
// picture, and the pages that map data may ask the browser to show.
#include "app/mapframe/flame/flame_internal.h"

#include "host/httpd/http_server.h"
#include "host/httpd/page_change.h"
#include "host/interp/interp.h"
#include "host/launch/browser.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "toolkit/draw/custom_draw.h"
#include "toolkit/draw/vdraw.h"
#include "viewer/frame/info/click_info.h"

#include <QEvent>
#include <QObject>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

// The start benchmark times the first map picture: the first paint of a
// frame's area after a plane that holds map colour came into it, logged
// once for the process as "first map picture: cpu C ms, wall W ms", C the
// process's cpu time and W the time since the program's static start-up
// (a hair before main, where the main window's first-paint line counts
// from).
const auto g_program_start = std::chrono::steady_clock::now();
bool g_first_map_picture_armed = false;

class FirstMapPicture : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || done_) return false;
    done_ = true;
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_program_start).count();
    std::fprintf(stderr, "first map picture: cpu %.1f ms, wall %.1f ms\n", cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6,
                 wall);
    std::fflush(stderr);
    watched->removeEventFilter(this);
    deleteLater();
    return false;
  }

 private:
  bool done_ = false;
};

bool plane_has_colour(const daviri_plane& plane) {
  for (std::uint32_t cell : plane.pixels)
    if (!(cell & kPlaneNoColor)) return true;
  return false;
}

// Watches the area for its next paint once the first plane with colour
// is in the picture.
void arm_first_map_picture(flame_work* work, const daviri_plane& plane) {
  if (g_first_map_picture_armed || work->area == nullptr || work->area->pane() == nullptr) return;
  if (!plane_has_colour(plane)) return;
  g_first_map_picture_armed = true;
  work->area->pane()->installEventFilter(new FirstMapPicture(work->area->pane()));
}

s_rect plane_rect(const daviri_plane& plane) {
  return {static_cast<std::int16_t>(plane.x0), static_cast<std::int16_t>(plane.y0),
          static_cast<std::int16_t>(plane.x1), static_cast<std::int16_t>(plane.y1)};
}
bool plane_empty(const daviri_plane& plane) { return plane.x1 <= plane.x0 || plane.y1 <= plane.y0; }

// One redraw of the whole frame into the picture: status, redraw, the
// number checked in and out on every path.
void redraw_whole_frame(flame_work* work) {
  frame_status fs;
  wf_init_status(&fs);
  if (call_wf_status(&work->sw, &fs, 1) == 0) {
    daviri_plane plane;
    std::int32_t n = call_wf_redraw(&work->sw, &plane, 0, 0, fs.s.width, fs.s.height);
    flame_trace("redraw %d: (%d %d %d %d)", n, plane.x0, plane.y0, plane.x1, plane.y1);
    SeqHold hold(work, n);
    if (n != 0 && area_alive(work)) {
      int into = set_plane(work, &plane);
      if (!plane_empty(plane) && into == 0) {
        arm_first_map_picture(work, plane);
        s_rect r = plane_rect(plane);
        redraw_area(work, &r);
      }
    }
  }
  wf_free_status(&fs);
}

void interface_redraw_func(flame_work* work) { request_redraw(work); }

void interface_click_func(flame_work* work, const daviri_plane* plane) {
  if (plane != nullptr && plane->sequence != 0) {
    SeqHold hold(work, plane->sequence);
    if (area_alive(work)) {
      set_plane_trans(work, plane);
      redraw_area(work, nullptr);
    }
  }
  std::int32_t n = call_wf_purge_select(&work->sw);
  if (n == 0) return;
  countup_seq(work, n);
  redraw_whole_frame(work);
}

void interface_info_func(flame_work* work, const daviri_status* status) {
  if (status->flags & kStatusReference) {
    // A page that arrives without a gesture of the user is only logged.
    const char* text = status->reference != nullptr ? n_string(&utf8_cm, status->reference) : "";
    log_printf(3, LOG_UI, nullptr, "page from the frame not opened without a click: %s\n", text);
  } else if (status->flags & kStatusInfo) {
    // Only a local frame's information answer carries the list.
    const auto* click = static_cast<const click_status*>(status);
    vqz_flame_post_info(work, copy_infolist_r(click->infolist));
  } else if (status->flags & kStatusInfoError) {
    set_change_page(http_page_address("/sys/error.html"), true);
  } else {
    er_panic("interface_info_func");
  }
}

}  // namespace

void request_redraw(flame_work* work) {
  i_lock_task(flame_redraw_lock);
  if (work->redraw_request == 0) {
    work->redraw_request = 1;
    wakeup_task(&work->redraw_request);
  }
  i_unlock_task(flame_redraw_lock, "request_redraw");
}

void interface_event_func(daviri_flame*, int kind, void* data, std::intptr_t argument) {
  auto* work = reinterpret_cast<flame_work*>(argument);
  flame_trace("event %d", kind);
  switch (kind) {
    case 1: interface_redraw_func(work); break;
    case 2: interface_click_func(work, static_cast<const daviri_plane*>(data)); break;
    case 3: interface_info_func(work, static_cast<const daviri_status*>(data)); break;
    case 4: vqz_flame_post(work, kVfqInsert); break;
    case 5: vqz_flame_post(work, kVfqChangeBase); break;
    default: er_panic("interface_event_func(1)");
  }
}

void pixelmap_task(void* argument) {
  auto* work = static_cast<flame_work*>(argument);
  flame_ensure_interpreter();
  i_lock_task(flame_redraw_lock);
  work->redraw_request = 1;
  i_unlock_task(flame_redraw_lock, "pixelmap_task");
  for (;;) {
    int mode = flame_status_check(work);
    i_lock_task(flame_redraw_lock);
    while (mode > 0 && work->redraw_request != 0 && work->alive != 0) {
      work->redraw_request = 0;
      i_unlock_task(flame_redraw_lock, "pixelmap_task");
      {
        GcScope scope("pixelmap_task");
        redraw_whole_frame(work);
      }
      i_lock_task(flame_redraw_lock);
    }
    if (work->alive == 0) {
      work->pixelmap_running = false;
      bool orphan = work->widget == nullptr;
      i_unlock_task(flame_redraw_lock, "pixelmap_task");
      close_self_interpreter();
      if (orphan) delete work;
      return;
    }
    i_sleep_task(&work->redraw_request, flame_redraw_lock);
  }
}

bool flame_show_page(const l_char* address) {
  if (address == nullptr) return false;
  const char* text = n_string(&utf8_cm, address);
  std::string page = text != nullptr ? text : "";
  if (!browser_address_acceptable(page)) {
    log_printf(3, LOG_UI, nullptr, "page not opened (only http and https): %s\n", page.c_str());
    return false;
  }
  set_change_page(page, true);
  return true;
}
