// Routing's shared state: requests, the worker queues, the error routes,
// the busy servers and the hooks. Everything here is guarded by
// route_lock unless said otherwise.
#pragma once

#include "lang/values/value.h"
#include "runtime/queues/queue.h"
#include "viewer/resource/routing/routing.h"

#include <cstdint>
#include <string>

enum : std::uint32_t {
  kRequestWaits = 0x1,     // the requester waits and releases the request
  kRequestResolved = 0x100,
  kRequestFailed = 0x200,
  kRequestEnded = 0xF00,
  kRequestRetried = 0x10000,  // already asked with the ends swapped
  // A waited-for request has two owners, the requester and the workers;
  // whichever lets go of it last frees it (the workers may still use it
  // after the requester has been woken and has taken its answer).
  kRequestWorkerDone = 0x20000,
  kRequestWaiterDone = 0x40000,
};

struct MP_ROUTE_T;

// The queue item; standard layout so that the queue's node is its start.
struct route_node {
  queue_node node;
  MP_ROUTE_T* request;
};

struct MP_ROUTE_T {
  route_node item{};
  std::u32string from, to;
  std::uint32_t flags = 0;
  mpr* route = nullptr;              // the route this request holds a lock on
  route_pending* reply = nullptr;    // the server query under way
  std::u32string lo, hi;
  std::u32string primary, secondary;
  MP_ROUTE_T* wait_link = nullptr;
};

// The requests whose requesters are waiting.
extern MP_ROUTE_T* wait_list;
extern SYS_QUEUE rr_que1;
extern SYS_QUEUE rr_que2;
extern routing_remote route_remote;
extern routing_resources route_resources;

// Allocation and release of requests (release also frees the key and the
// pending reply, and lets go of the route).
MP_ROUTE_T* new_route_request(const std::u32string& from, const std::u32string& to);
void free_route_request(MP_ROUTE_T* request);
// The request's key from its primary URL (replacing an old one).
void set_request_key(MP_ROUTE_T* request);
inline MP_ROUTE_T* request_of(queue_node* node) { return reinterpret_cast<route_node*>(node)->request; }

// Decrements a route's lock; a copy that reaches 0 is freed. route_lock held.
void _flush_route(mpr* route);
// Ordered ends.
void order_ends(const std::u32string& a, const std::u32string& b, std::u32string* lo, std::u32string* hi);

// Request dispatch (route_lock not held): answers from the caches, or
// queues a query on rr_que1.
void _resolve_route(MP_ROUTE_T* request);
// Ends a request: when nobody waits for it, the finisher releases it.
void finish_request(MP_ROUTE_T* request);
// Waits until the request is resolved or failed; route_lock held.
void _wait_mp_route(MP_ROUTE_T* request);
// The direct route, resolved, indirect or joined; status 0 direct resolved,
// 1 indirect, 2 direct pending, 3 nothing known, 4 the direct one failed.
mpr* _resolve_indirect(const std::u32string& lo, const std::u32string& hi, int* status);
// Discards a request's route: state 4, sleepers woken, waits until no one
// sleeps on it, then deletes it from the direct cache. route_lock held.
void discard_request_route(MP_ROUTE_T* request);

// Error routes and busy servers, route_lock held.
void new_err_route(const std::u32string& a, const std::u32string& b);
bool _search_err_route(const std::u32string& a, const std::u32string& b);
bool rrr_check(const std::u32string& url);
void rrr_insert(const std::u32string& url);
void rrr_delete(const std::u32string& url);

// A server's reply to MPRouting as a route answer: an error value is an
// error; anything but a proper list of at most 1,000 non-empty URL strings
// of at most 4,096 characters is malformed.
route_answer read_route_reply(qn_sexp* reply);

// The session switch as the way to the servers, unless one is set.
void install_default_routing_remote();

// The query and reply workers.
void rr_task1(void* queue);
void rr_task2(void* queue);

// Route lock helpers.
void lock_routes();
void unlock_routes();
// Sleeps on the channel with route_lock released, then takes it again.
void sleep_on(const void* channel);
