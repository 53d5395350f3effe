// Routing: which maps lead from one coordinate system to another.
//
// Routes come from the route caches in memory (known routes, parts cut out
// of them, two routes joined where they share a URL), from the routing
// cache file, or from a data server asked with MPRouting. The query and
// reply workers run one task per server on two keyed queues. A pair whose
// query failed twice is refused for two minutes.
#pragma once

#include "runtime/lstring.h"
#include "runtime/scheduler/lock.h"
#include "viewer/resource/routing/route_cache.h"

#include <cstdint>
#include <string>
#include <vector>

struct mh;
struct resource_entry;

constexpr int kLockNumberRoute = 860;
extern SEM* route_lock;
extern MP_CACHE direct;
extern MP_CACHE indirect;

// ---- What routing asks of the servers, replaceable for tests ----

// A server's answer to one routing query.
struct route_answer {
  enum kind_t { kUrls, kError, kMalformed } kind = kError;
  std::vector<std::u32string> urls;  // the path from the primary URL, kUrls only
};

// One query on its way; its answer may take time.
class route_pending {
 public:
  virtual ~route_pending() = default;
  // True once the answer has arrived (wait() will not block).
  virtual bool ready() = 0;
  // Blocks the calling task until the answer is there.
  virtual route_answer wait() = 0;
  // Marks the language values it holds (the collector's walk of the queue).
  virtual void mark() {}
};

struct routing_remote {
  // A session (and whatever else a worker needs) for one worker task.
  int (*open)() = nullptr;
  void (*close)(int session) = nullptr;
  // Sends (MPRouting P S), with trigger="on" when asked, to P's server.
  route_pending* (*send)(int session, const std::u32string& primary, const std::u32string& secondary,
                         bool trigger) = nullptr;
};
void set_routing_remote(const routing_remote& remote);

// ---- What routing asks of the loader and the coordinate resources ----

struct routing_resources {
  // Loads the coordinates (their units only) and the maps, waiting for
  // them; one entry per map in order, null for a map that did not load.
  std::vector<resource_entry*> (*load_path)(const std::vector<std::u32string>& coordinates,
                                            const std::vector<std::u32string>& maps) = nullptr;
  // Requests them without waiting.
  void (*request_path)(const std::vector<std::u32string>& coordinates,
                       const std::vector<std::u32string>& maps) = nullptr;
  // Load state of a URL: 4 loaded, 1 loading, 5 failed, 0 unknown; kind 1
  // asks for a coordinate's unit only.
  int (*check)(const std::u32string& url, int kind) = nullptr;
  // The body text of a loaded coordinate; false when it has none.
  bool (*coordinate_body)(const std::u32string& url, std::u32string* body) = nullptr;
  // Drops a URL from the resource cache.
  void (*purge_resource)(const std::u32string& url) = nullptr;
};
void set_routing_resources(const routing_resources& resources);
// What is installed now (tests put their own and restore it).
const routing_resources& get_routing_resources();

// The clock of routing: the disk caches' clock (rcache_now), whose stamps
// the routing cache file keeps; tests inject their own (null: back to it).
void set_routing_clock(std::uint32_t (*now)());
std::uint32_t routing_now();

// ---- Interface ----

// "Not available" as a route or chain answer, apart from null.
inline mpr* route_unavailable() { return reinterpret_cast<mpr*>(static_cast<std::intptr_t>(-1)); }
inline mh* mh_unavailable() { return reinterpret_cast<mh*>(static_cast<std::intptr_t>(-1)); }

// Lock, caches, the two worker queues and the error-route tick, then the
// routing lines of the globals dump; once.
void init_routing();
// Writes section "routing" of the globals dump (nothing while no dump is
// open): route_lock, wait_list, the two route caches and the two queues.
void routing_global();

// Modes: 0 start a resolution, answer nothing; 3 wait for the server;
// 4 direct routes only, never waiting; 5 caches, else wait; 6 caches,
// never waiting. A copy owned by the caller (release with flush_route),
// null (no route, or a route without maps), or route_unavailable().
mpr* resolve_route(const l_char* from, const l_char* to, int mode);
void flush_route(mpr* route);
// A chain converting from `from` to `to`: mh_unavailable(), null for no
// maps, or a chain the caller frees.
mh* resolve_mappath(int session, const l_char* from, const l_char* to, int mode);
// The chain of a route from `start` to its other end, or mh_unavailable().
mh* get_mh_from_route(int session, const l_char* start, const mpr* route);
// 0 no route known, 1 being resolved, 2 a resource is neither loaded nor
// loading, 3 one is loading, 4 all loaded, 5 no route possible or a
// resource failed.
int check_mappath(const l_char* from, const l_char* to, int load);
int check_routing_table(const l_char* from, const l_char* to);
int check_mh_from_route(const l_char* start, const mpr* route, int load);

// A copy whose path is just the URL.
mpr* identify_routing(const l_char* url);
// Prints the path on standard error.
void print_mpr(const mpr* route);

// The disk cache task's routing writer: stores the routes marked for
// saving, then drops the queued URLs from both disk caches.
void routing_cache_invoke();
void insert_purge_url(const std::u32string& url);
// The oldest queued URL; false when the queue is empty.
bool delete_purge_url(std::u32string* url);

// ---- For tests and diagnostics ----

// Whether the pair is refused now.
bool search_err_route(const std::u32string& a, const std::u32string& b);
int err_route_count();
// Runs the error-route expiry once (the 10-second tick's body).
void err_route_tick_once();
// Routing requests not yet finished.
int routing_requests_live();
