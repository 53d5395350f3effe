// How busy a radar is: the readiness check the insert task applies to its
// queue (filling counters 1 to 14), the loading report the frame widget
// shows, and the subtitle of a query thread.
#pragma once

#include "runtime/queues/queue.h"
#include "viewer/radar/radar.h"

#include <optional>

// Route classes of check_mappath: 4 ready, 5 no route.
constexpr int kRouteClasses = 7;

// One scan of the insert queue.
struct cr_work {
  std::int32_t class_count[kRouteClasses];  // not-ready items of class 4 are not counted
  std::uint8_t accept[kRouteClasses];       // ready items of the class may be taken now
  std::optional<radar_text> base_url;
  std::int32_t budget;
  std::int32_t checked;
  std::int32_t counters[kIndicateCounters];  // only 1 to 14 are written
  radar* owner;
};

// The report handed to the frame widget.
struct loading_status {
  std::int32_t counters[kIndicateCounters];
  std::int32_t state;
  std::uint8_t busy;  // kBusyLoading, kBusyWindow, kBusyRoute
  std::uint8_t reserved[3];
};
enum : std::uint8_t { kBusyLoading = 0x80, kBusyWindow = 0x40, kBusyRoute = 0x20 };

void reset_cr_work(radar* r, cr_work* work);
// The insert queue's condition: 0 takes the item, -1 leaves it.
int check_routing(SYS_QUEUE* queue, queue_node* item, void* work);
// 0, or -1 (an all-zero report) without a live radar.
int get_rc_loading_status(radar* r, loading_status* status);
// "*" for a URL query or no period, else the period "T1 / T2", "T1 /" or
// "/ T2".
radar_text get_q_thread_subtitle(const query_thread* thread);
