// The query worker (routing cache file, then the server) and the reply
// worker (the server's answer into the route), one task per server key.
#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/report.h"
#include "store/control/rcache_task.h"
#include "store/routing/rt_cache.h"
#include "viewer/resource/meta/reply_url.h"
#include "viewer/resource/routing/route_internal.h"
#include "viewer/resource/routing/route_text.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kStableMin = 60;
constexpr std::uint32_t kStableMax = 2592000;  // 30 days
// A stored route longer than this is not taken from the file.
constexpr std::size_t kMaxFilePath = 1000;

// The routing cache file's route for (lo, hi), made a direct route;
// entered and left with route_lock held, released while the file is read.
mpr* _get_in_file(const std::u32string& lo, const std::u32string& hi) {
  unlock_routes();
  std::optional<rt_route> stored = get_rt_cache(lo, hi);
  lock_routes();
  if (!stored || stored->path.size() < 2 || stored->path.size() > kMaxFilePath) return nullptr;
  mp_path path = std::move(stored->path);
  if (route_strcmp(path.front(), path.back()) > 0) std::reverse(path.begin(), path.end());
  if (mpr* same = search_route_exact(&direct, path.front(), path.back())) {
    if (same->lock != 0) return nullptr;
    if (same->update >= stored->update) return same;
    delete_route(&direct, same);
  }
  mpr* route = new_route(&direct);
  if (route == nullptr) return nullptr;
  route->path = std::move(path);
  route->modify = stored->modify;
  route->update = stored->update;
  route->state = kRouteResolved;
  route->flags = 0;
  return route;
}

// The direct route (exact or cut out), consulting the file when the cache
// has none. Both the answer and the file's route carry a lock taken here.
mpr* _resolve_in_file(const MP_ROUTE_T* request, mpr** from_file) {
  *from_file = nullptr;
  if (mpr* d = search_route(&direct, request->lo, request->hi)) {
    if (d->state == kRouteResolved) {
      ++d->lock;
      return d;
    }
    return nullptr;
  }
  mpr* stored = _get_in_file(request->lo, request->hi);
  if (stored == nullptr) return nullptr;
  ++stored->lock;
  *from_file = stored;
  mpr* d = search_route(&direct, request->lo, request->hi);
  if (d == nullptr || d->state != kRouteResolved) return nullptr;
  ++d->lock;
  return d;
}

bool file_route_is_fresh(const mpr* route) {
  std::uint32_t stable = route->update - route->modify;
  if (route->update < route->modify) stable = 0;
  stable = std::clamp(stable, kStableMin, kStableMax);
  return static_cast<std::uint64_t>(route->update) + stable >= routing_now();
}

void fail_request(MP_ROUTE_T* request) {
  request->flags |= kRequestFailed;
  discard_request_route(request);
  wakeup_task(request);
}

// A route through the local machine only from a server on it.
bool reply_urls_allowed(const std::u32string& primary, const std::vector<std::u32string>& urls) {
  std::basic_string<l_char> server = route_lstring(primary);
  for (const auto& url : urls) {
    if (!follow_reply_url(server.c_str(), route_lstring(url).c_str())) {
      log_printf(LOG_ERROR, LOG_QZ, nullptr, "route through the local machine refused: %s\n", route_text(url).c_str());
      return false;
    }
  }
  return true;
}

// Sends the query of a request that holds its route; route_lock held on
// entry, released on return.
void send_query(MP_ROUTE_T* request, int session) {
  rrr_insert(request->primary);
  unlock_routes();
  bool trigger = (request->flags & kRequestRetried) != 0;
  request->reply = route_remote.send != nullptr
                       ? route_remote.send(session, request->primary, request->secondary, trigger)
                       : nullptr;  // no way to a server: answered as an error
  insert_queue(&rr_que2, &request->item.node, kInsertAlways);
}

void serve_query(MP_ROUTE_T* request, int session) {
  lock_routes();
  mpr* stored = nullptr;
  mpr* found = _resolve_in_file(request, &stored);
  if (found != nullptr) {
    if (request->route != nullptr) _flush_route(request->route);
    request->route = found;
    request->flags |= kRequestResolved;
    wakeup_task(found);
    wakeup_task(request);
    finish_request(request);
    if (stored == nullptr) {
      unlock_routes();
      return;
    }
    if (file_route_is_fresh(stored)) {
      _flush_route(stored);
      unlock_routes();
      return;
    }
    // Stale for its stability period: confirm it with the server in the
    // background.
    MP_ROUTE_T* refresh = new_route_request(stored->path.front(), stored->path.back());
    refresh->route = stored;
    refresh->primary = stored->path.front();
    refresh->secondary = stored->path.back();
    set_request_key(refresh);
    send_query(refresh, session);
    return;
  }
  if (stored != nullptr) _flush_route(stored);
  // A request for the pair queued before an earlier one was sent waits
  // for that one's answer: the server is asked once per pair.
  if (mpr* asked = search_route_exact(&direct, request->lo, request->hi);
      asked != nullptr && asked->state == kRoutePending) {
    ++asked->lock;
    if (request->route != nullptr) _flush_route(request->route);
    request->route = asked;
    request->flags |= kRequestResolved;
    wakeup_task(request);
    finish_request(request);
    unlock_routes();
    return;
  }
  mpr* pending = new_route2(&direct, request->lo, request->hi);
  if (pending == nullptr) {
    fail_request(request);
    finish_request(request);
    unlock_routes();
    return;
  }
  pending->lock = 1;
  request->route = pending;
  wakeup_task(request);
  send_query(request, session);
}

// Puts the reply's path into the route, oriented from lo to hi whichever
// way round the server listed it. False when it is not a path between the
// two ends.
bool _insert_route(mpr* route, mp_path path, const std::u32string& lo, const std::u32string& hi) {
  mp_path old;
  if (route->state == kRouteResolved) old = route->path;
  route->path.clear();
  bool ok = false;
  if (path.size() == 1) {
    ok = path.front() == lo || path.front() == hi;
  } else if (path.size() > 1) {
    if (path.front() == hi && path.back() == lo) std::reverse(path.begin(), path.end());
    ok = path.front() == lo && path.back() == hi;
  }
  std::uint32_t now = routing_now();
  if (ok) path_optimization(&path);
  if (!ok || (path.size() > 1 && (path.front() != lo || path.back() != hi))) {
    route->state = kRouteFailed;
    route->update = now;
    if (route->modify == 0) route->modify = now;
    return false;
  }
  route->path = std::move(path);
  route->update = now;
  if (route->path != old || route->modify == 0) route->modify = route->update;
  route->state = kRouteResolved;
  route->flags |= kRouteToSave;
  rcache_invoke();
  return true;
}

void serve_reply(MP_ROUTE_T* request) {
  route_answer answer;
  if (request->reply != nullptr) answer = request->reply->wait();
  delete request->reply;
  request->reply = nullptr;

  lock_routes();
  rrr_delete(request->primary);
  if (request->route == nullptr) {
    mpr* pending = new_route2(&direct, request->lo, request->hi);
    if (pending != nullptr) pending->lock = 1;
    request->route = pending;
    wakeup_task(request);
  }
  if (request->route != nullptr) request->route->wait = static_cast<std::int32_t>(answer.kind);
  if (answer.kind == route_answer::kError) {
    if ((request->flags & kRequestRetried) == 0) {
      log_printf(LOG_WARNING, LOG_QZ, nullptr, "ERR RETRY %s %s\n", route_text(request->lo).c_str(),
                 route_text(request->hi).c_str());
      discard_request_route(request);
      request->flags |= kRequestRetried;
      std::swap(request->primary, request->secondary);
      set_request_key(request);
      unlock_routes();
      insert_queue(&rr_que1, &request->item.node, kInsertAlways);
      return;
    }
    new_err_route(request->lo, request->hi);
    log_printf(LOG_WARNING, LOG_QZ, nullptr, "ERR %s %s\n", route_text(request->lo).c_str(),
               route_text(request->hi).c_str());
    fail_request(request);
  } else if (answer.kind == route_answer::kMalformed || request->route == nullptr ||
             !reply_urls_allowed(request->primary, answer.urls)) {
    fail_request(request);
  } else {
    mp_path path;
    path.reserve(answer.urls.size() + 1);
    path.push_back(request->primary);
    for (auto& url : answer.urls) path.push_back(std::move(url));
    wakeup_task(request);
    if (_insert_route(request->route, std::move(path), request->lo, request->hi)) {
      mpr* joined = search_route_exact(&indirect, request->lo, request->hi);
      if (joined != nullptr && joined->lock == 0) delete_route(&indirect, joined);
      request->flags |= kRequestResolved;
      wakeup_task(request->route);
      wakeup_task(request);
    } else {
      fail_request(request);
    }
  }
  finish_request(request);
  unlock_routes();
}

int reply_ready_cond(SYS_QUEUE* queue, queue_node* node, void* key) {
  if (sq_key_cond(queue, node, key) != 0) return 1;
  MP_ROUTE_T* request = request_of(node);
  return request->reply == nullptr || request->reply->ready() ? 0 : 1;
}

}  // namespace

void rr_task1(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  int session = route_remote.open != nullptr ? route_remote.open() : 0;
  for (;;) {
    GcScope scope("rr_task1");
    queue_node* node = delete_queue(queue, sq_key_cond, key, 0);
    if (node == nullptr) break;
    serve_query(request_of(node), session);
  }
  release_qkey(queue, key);
  d_f_ree(key);
  if (route_remote.close != nullptr) route_remote.close(session);
}

void rr_task2(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  for (;;) {
    GcScope scope("rr_task2");
    // A reply that has arrived first; else the next one, waiting for it.
    queue_node* node = delete_queue(queue, reply_ready_cond, key, 0);
    if (node == nullptr) node = delete_queue(queue, sq_key_cond, key, 0);
    if (node == nullptr) break;
    serve_reply(request_of(node));
  }
  release_qkey(queue, key);
  d_f_ree(key);
}
