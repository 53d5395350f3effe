/*
 * Holds routing's shared state and the bookkeeping around it: requests, route locks, refused
 * pairs, busy servers and URLs to purge. init_routing creates the lock, caches and queues and has
 * to run before anything here that locks. A request is made here, given a key from its primary
 * URL, passed through rr_que1 and rr_que2 by the workers, and freed here along with its key, reply
 * and route lock. The workers count a server as busy from sending a query until its answer is
 * handled, and a pair that fails again after its retry is refused until the tick drops it.
 */
#include "viewer/resource/routing/routing.h"

#include "host/startup/globals_dump.h"
#include "store/control/cache_folder.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/server_key.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "runtime/url/url.h"
#include "store/control/rcache_task.h"
#include "viewer/resource/routing/route_internal.h"
#include "viewer/resource/routing/route_text.h"

#include <cstdio>
#include <deque>
#include <list>

// Null until init_routing runs, which is also how a second call knows to do nothing.
SEM* route_lock = nullptr;
MP_CACHE direct;
MP_CACHE indirect;
MP_ROUTE_T* wait_list = nullptr;
SYS_QUEUE rr_que1;
SYS_QUEUE rr_que2;
routing_remote route_remote;
routing_resources route_resources;

namespace {

// A pair whose query failed twice, refused until it is two minutes old.
struct err_route {
  // A routing_now() time; a repeated failure does not renew it.
  std::uint32_t made;
  std::u32string lo, hi;
};
std::list<err_route> err_route_cache;

// Routing queries outstanding per server (host and port).
struct busy_server {
  std::u32string host;
  std::int32_t port;
  // Stays above 0 while the entry is listed, as rrr_delete erases it at 0.
  std::int32_t count;
};
std::list<busy_server> rrr_list;

std::deque<std::u32string> purge_urls;
int live_requests = 0;

constexpr int kErrRouteSeconds = 120;
constexpr int kErrRouteTick = 10;

// Route times are compared with the times the routing cache file stamps,
// so both read one clock.
std::uint32_t (*clock_function)() = rcache_now;

void err_route_tick(std::intptr_t) { err_route_tick_once(); }

// Host and port of a URL; false when it does not parse.
bool server_of(const std::u32string& url, std::u32string* host, std::int32_t* port) {
  auto text = route_lstring(url);
  url_t parsed{};
  int rc = get_url2(&parsed, text.c_str());
  *host = route_url(parsed.host);
  *port = parsed.port;
  // The host has been copied out before this frees the parsed fields. Both outputs are filled in
  // even when parsing fails, and the busy list matches on them without looking at the result.
  free_url(&parsed);
  return rc == 0;
}

// The collector reaches a queued reply's value through this hook, because the value is held by a
// plain C++ object.
void mark_queued_reply(queue_node* node) {
  MP_ROUTE_T* request = request_of(node);
  if (request->reply != nullptr) request->reply->mark();
}

}  // namespace

void set_routing_remote(const routing_remote& remote) { route_remote = remote; }
void set_routing_resources(const routing_resources& resources) { route_resources = resources; }
const routing_resources& get_routing_resources() { return route_resources; }
// Null goes back to rcache_now. A clock set here should count like the one that stamps the cache
// file, since their times are compared.
void set_routing_clock(std::uint32_t (*now)()) { clock_function = now != nullptr ? now : rcache_now; }
std::uint32_t routing_now() { return clock_function(); }

void lock_routes() { i_lock_task(route_lock); }
void unlock_routes() { i_unlock_task(route_lock, "route_lock"); }
// The lock is free during the sleep, so whatever the caller knew may have changed. Callers test
// their condition again in a loop.
void sleep_on(const void* channel) {
  i_sleep_task(channel, route_lock);
  i_lock_task(route_lock);
}

void init_routing() {
  if (route_lock != nullptr) return;
  i_new_lock(&route_lock, kLockNumberRoute);
  init_mp_cache(&direct, "direct");
  init_mp_cache(&indirect, "indirect");
  rr_que1 = SYS_QUEUE{};
  rr_que1.flags = kQueueLifo;
  rr_que1.key_func = rr_task1;
  rr_que1.key_task_priority = 4;
  setup_queue(&rr_que1);
  rr_que2 = SYS_QUEUE{};
  rr_que2.flags = kQueueLifo | kQueueHighLocks;
  // Only this queue needs the hook: a request on rr_que1 has no reply yet, or has had it deleted
  // before its retry.
  rr_que2.mark = mark_queued_reply;
  rr_que2.key_func = rr_task2;
  rr_que2.key_task_priority = 4;
  setup_queue(&rr_que2);
  new_tick(err_route_tick, kErrRouteTick, 0);
  // Keeps a remote whose send was set before this call.
  install_default_routing_remote();
  routing_global();
}

void routing_global() {
  sg_title("routing");
  sg("SEM", "route_lock", route_lock);
  sg("MP_ROUTE_T*", "wait_list", &wait_list);
  sg("MP_CACHE", "direct", &direct);
  sg("MP_CACHE", "indirect", &indirect);
  sg("SYS_QUEUE", "rr_que1", &rr_que1);
  sg("SYS_QUEUE", "rr_que2", &rr_que2);
}

// ---- Requests ----

MP_ROUTE_T* new_route_request(const std::u32string& from, const std::u32string& to) {
  auto* request = new MP_ROUTE_T{};
  // The node's way back to its request, which request_of follows when a worker takes the node from
  // a queue.
  request->item.request = request;
  request->from = from;
  request->to = to;
  order_ends(from, to, &request->lo, &request->hi);
  ++live_requests;
  return request;
}

// The queues pick items by this key, so it may change only while the request is on neither of
// them. It has to be set again whenever primary changes, as when a retry swaps the ends.
void set_request_key(MP_ROUTE_T* request) {
  if (request->item.node.key != nullptr) d_f_ree(request->item.node.key);
  auto text = route_lstring(request->primary);
  url_t parsed{};
  get_url2(&parsed, text.c_str());
  request->item.node.key = get_server_key(&parsed, nullptr);
  free_url(&parsed);
}

// Needs route_lock for the route's count, and the request must be off the queues and the wait
// list.
void free_route_request(MP_ROUTE_T* request) {
  if (request->route != nullptr) _flush_route(request->route);
  if (request->item.node.key != nullptr) d_f_ree(request->item.node.key);
  delete request->reply;
  delete request;
  --live_requests;
}

int routing_requests_live() { return live_requests; }

void order_ends(const std::u32string& a, const std::u32string& b, std::u32string* lo,
                std::u32string* hi) {
  // Makes A to B and B to A the same pair, so one cache entry or error route serves both
  // directions.
  bool a_first = route_strcmp(a, b) <= 0;
  *lo = a_first ? a : b;
  *hi = a_first ? b : a;
}

// ---- Releasing routes ----

void _flush_route(mpr* route) {
  if (route == nullptr || route == route_unavailable()) return;
  // A release without a matching lock stops the program here instead of wrapping the count.
  if (route->lock == 0) er_panic("flush_route");
  // A cached route stays in its cache at 0; only a handed-out copy is deleted.
  if (--route->lock == 0 && route->state == kRouteHandedOut) delete route;
}

// For callers that do not hold route_lock; those that do use _flush_route.
void flush_route(mpr* route) {
  if (route == nullptr || route == route_unavailable()) return;
  lock_routes();
  _flush_route(route);
  unlock_routes();
}

// The copy belongs to no cache. Its single lock is the caller's, and flush_route frees it.
mpr* identify_routing(const l_char* url) {
  auto* copy = new mpr{};
  copy->state = kRouteHandedOut;
  copy->lock = 1;
  copy->path.push_back(route_url(url));
  copy->checkouts.push_back({__FILE__, __LINE__});
  return copy;
}

void print_mpr(const mpr* route) {
  std::string out = "mpr\n";
  for (const auto& url : route->path) {
    out += '\t';
    out += route_text(url);
    out += '\n';
  }
  out += "mpr end\n";
  std::fputs(out.c_str(), stderr);
}

// ---- Error routes ----

void new_err_route(const std::u32string& a, const std::u32string& b) {
  std::u32string lo, hi;
  order_ends(a, b, &lo, &hi);
  if (_search_err_route(lo, hi)) return;  // an existing one keeps its time
  err_route_cache.push_front({routing_now(), lo, hi});
}

// Does not look at the age: an old entry still refuses its pair until the tick removes it.
bool _search_err_route(const std::u32string& a, const std::u32string& b) {
  std::u32string lo, hi;
  order_ends(a, b, &lo, &hi);
  for (const err_route& e : err_route_cache)
    if (e.lo == lo && e.hi == hi) return true;
  return false;
}

bool search_err_route(const std::u32string& a, const std::u32string& b) {
  lock_routes();
  bool found = _search_err_route(a, b);
  unlock_routes();
  return found;
}

int err_route_count() {
  lock_routes();
  int n = static_cast<int>(err_route_cache.size());
  unlock_routes();
  return n;
}

void err_route_tick_once() {
  lock_routes();
  std::uint32_t now = routing_now();
  // An entry made at 1000 stays at 1119 and goes at 1120. The subtraction is unsigned, so a clock
  // set back below made gives a huge age and the entry goes at once.
  err_route_cache.remove_if([now](const err_route& e) { return now - e.made >= kErrRouteSeconds; });
  unlock_routes();
}

// ---- Busy servers ----

bool rrr_check(const std::u32string& url) {
  std::u32string host;
  std::int32_t port;
  server_of(url, &host, &port);
  for (const busy_server& s : rrr_list)
    if (s.host == host && s.port == port) return s.count > 0;
  return false;
}

// Each call must be matched by an rrr_delete for the same URL. send_query counts the primary, and
// serve_reply uncounts it before a retry swaps the ends.
void rrr_insert(const std::u32string& url) {
  std::u32string host;
  std::int32_t port;
  server_of(url, &host, &port);
  for (busy_server& s : rrr_list) {
    if (s.host == host && s.port == port) {
      ++s.count;
      return;
    }
  }
  rrr_list.push_front({host, port, 1});
}

void rrr_delete(const std::u32string& url) {
  std::u32string host;
  std::int32_t port;
  server_of(url, &host, &port);
  for (auto it = rrr_list.begin(); it != rrr_list.end(); ++it) {
    if (it->host == host && it->port == port) {
      // A count already at 0, like a server not on the list, means the calls did not pair up, and
      // panics.
      if (it->count <= 0) er_panic("rrr_delete(2)");
      if (--it->count == 0) rrr_list.erase(it);
      return;
    }
  }
  er_panic("rrr_Delete");
}

// ---- The purge queue ----

void insert_purge_url(const std::u32string& url) {
  // Only queues the URL. The disk cache task, invoked once the lock is released, does the purging.
  lock_routes();
  purge_urls.push_back(url);
  unlock_routes();
  rcache_invoke();
}

// Takes the oldest URL, or returns false and leaves *url alone when there is none. The lock is
// held for one removal at a time, so the purge itself runs without it.
bool delete_purge_url(std::u32string* url) {
  lock_routes();
  bool any = !purge_urls.empty();
  if (any) {
    *url = std::move(purge_urls.front());
    purge_urls.pop_front();
  }
  unlock_routes();
  return any;
}
