/*
 * Judges queued radar inserts and reports how busy a radar is. A scan starts with reset_cr_work,
 * after which check_routing judges one queue node per call, adding to the tallies in the shared
 * cr_work and letting its accept table decide what is taken. The loading report is separate: it
 * copies the radar's own counters and flags under radar_lock. The subtitle function just formats a
 * query's period.
 */
#include "viewer/radar/status/loading_status.h"

#include "runtime/charcode/code_manager.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/status/insert_item.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/routing/routing.h"
#include "viewer/resource/time/qz_time.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t kResourceLoaded = 0x100;
constexpr int kRouteReady = 4;
// The code a request is closed with once it has been judged.
constexpr int kRequestJudged = 3;

// Ready unless queued or joined, or done without a loaded resource; a
// ready request is closed.
bool request_ready(LOAD_RESOURCE_WORK* request) {
  if (request == nullptr) return true;
  const std::int32_t waiting[] = {1, 4};
  if (check_lrw_status(request, waiting, 2, 0, 0) == 0) return false;
  const std::int32_t done[] = {0};
  // check_lrw_status gives 0 on a match, so this pair reads as status 0 with the kResourceLoaded
  // bit clear.
  if (check_lrw_status(request, done, 1, 0, 0) == 0 && check_lrw_status(request, done, 1, kResourceLoaded,
                                                                          kResourceLoaded) != 0)
    return false;
  set_lrw_err(request, kRequestJudged);
  return true;
}

}  // namespace

// budget is left alone, so the caller sets it. accept starts all zero, which takes nothing until a
// class is opened.
void reset_cr_work(radar* r, cr_work* work) {
  std::memset(work->class_count, 0, sizeof work->class_count);
  std::memset(work->accept, 0, sizeof work->accept);
  work->checked = 0;
  // Copied under its lock, so one scan judges its items against the same base URL.
  rlock_base_url(r, "reset_cr_work");
  work->base_url = r->base_url;
  unlock_base_url(r);
  work->owner = r;
  std::memset(work->counters, 0, sizeof work->counters);
}

int check_routing(SYS_QUEUE*, queue_node* node, void* argument) {
  auto* work = static_cast<cr_work*>(argument);
  auto* item = reinterpret_cast<resource_to_insert*>(node)->data;
  ++work->checked;
  bool ready = work->base_url.has_value();
  if (ready) {
    // object_request is tested, and so closed, only after crd_request has proved ready.
    ready = request_ready(item->crd_request);
    if (ready) ready = request_ready(item->object_request);
  }
  int k = 5;
  if (work->base_url) {
    k = check_mappath(work->base_url->c_str(), item->crd_url.c_str(), 1);
    if (k < 0 || k >= kRouteClasses) k = 5;
  }
  item->requeued = false;
  --work->budget;
  if (ready) {
    // Ready items land in counters 8 to 14 and the others in 1 to 7: class 4 goes to 12 when ready
    // and to 5 when not.
    ++work->counters[8 + k];
    ++work->class_count[k];
    return work->accept[k] != 0 ? 0 : -1;
  }
  ++work->counters[1 + k];
  if (k != kRouteReady) ++work->class_count[k];
  return -1;
}

int get_rc_loading_status(radar* r, loading_status* status) {
  std::memset(status, 0, sizeof *status);
  i_lock_task(radar_lock);
  if (r == nullptr || (r->state & kRadarDetaching) != 0) {
    i_unlock_task(radar_lock, "get_rc_loading_status");
    return -1;
  }
  status->state = r->state;
  std::memcpy(status->counters, r->loading_counts.count, sizeof status->counters);
  // A busy bit covers work that was asked for as well as work that runs: either the wake flag or
  // the running field is enough.
  if ((r->flags & kRadarWakeWindow) != 0 || r->win_running != 0) status->busy |= kBusyWindow;
  if ((r->flags & kRadarWakeLoading) != 0 || r->load_running != 0) status->busy |= kBusyLoading;
  if ((r->flags & kRadarWakeRoute) != 0 || r->route_running != 0) status->busy |= kBusyRoute;
  i_unlock_task(radar_lock, "get_rc_loading_status");
  return 0;
}

radar_text get_q_thread_subtitle(const query_thread* thread) {
  char buffer[1000] = "*";
  if (!thread->url) {
    qz_time start = thread->start, end = thread->end;
    const bool has_start = valid_qz_time(&start) == 0, has_end = valid_qz_time(&end) == 0;
    char a[400], b[400];
    if (has_start) qz_time_format(a, sizeof a, &start);
    if (has_end) qz_time_format(b, sizeof b, &end);
    // Each time text is bounded by its 400-byte buffer, so the longest subtitle, 399 + 3 + 399 =
    // 801 characters, fits.
    if (has_start && has_end) std::snprintf(buffer, sizeof buffer, "%s / %s", a, b);
    else if (has_start) std::snprintf(buffer, sizeof buffer, "%s /", a);
    else if (has_end) std::snprintf(buffer, sizeof buffer, "/ %s", b);
  }
  return radar_ltext(buffer);
}
