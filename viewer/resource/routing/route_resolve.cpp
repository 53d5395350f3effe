// Resolution of a route by mode, the joining of known routes, and the
// dispatch and waiting of requests.
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/resource/routing/route_internal.h"
#include "viewer/resource/routing/route_text.h"

#include <algorithm>

namespace {

// Takes no locks on the routes it lists, so the pointers hold only while the caller keeps
// route_lock. The list is a ring that ends at its sentinel, slots[0].
std::vector<mpr*> resolved_routes_through(const std::u32string& url) {
  std::vector<mpr*> out;
  mpr* sentinel = &direct.slots[0];
  for (mpr* r = sentinel->next; r != sentinel; r = r->next)
    if (r->state == kRouteResolved && path_find(r->path, url) >= 0) out.push_back(r);
  return out;
}

// Joins a resolved direct route through lo with one through hi at the
// first URL of the second that the first also holds.
mpr* _resolve_indirect_path(const std::u32string& lo, const std::u32string& hi) {
  // For lo A and hi D, with p = A B C and r = B D, the first shared URL is B: the slice A B from p
  // and the slice B D from r join as A B D.
  for (mpr* p : resolved_routes_through(lo)) {
    for (mpr* r : resolved_routes_through(hi)) {
      for (std::size_t i = 0; i < r->path.size(); ++i) {
        int in_p = path_find(p->path, r->path[i]);
        if (in_p < 0) continue;
        mp_path joined = path_slice(p->path, path_find(p->path, lo), in_p);
        int at_r = static_cast<int>(i);
        int hi_r = path_find(r->path, hi);
        // When hi itself is the shared URL, the slice of p already ends there and nothing is
        // added.
        if (at_r != hi_r) {
          mp_path rest = path_slice(r->path, at_r, hi_r);
          joined.insert(joined.end(), rest.begin() + 1, rest.end());
        }
        path_optimization(&joined);
        // The join changed when its later half did, but is confirmed only as far as its older
        // half: updates of 500 and 400 give 400.
        std::uint32_t modify = std::max(p->modify, r->modify);
        std::uint32_t update = std::min(p->update, r->update);
        // Both routes count as in use across new_route. What is needed from them has been copied
        // already, so the locks go straight back.
        ++p->lock;
        ++r->lock;
        mpr* route = new_route(&indirect);
        --p->lock;
        --r->lock;
        if (route == nullptr) return nullptr;
        route->path = std::move(joined);
        route->state = kRouteResolved;
        route->modify = modify;
        route->update = update;
        // This lock is the caller's, to be dropped with _flush_route.
        route->lock = 1;
        return route;
      }
    }
  }
  return nullptr;
}

}  // namespace

// Tries the direct route, then an indirect one made earlier, then a new join. With status 0 or 1 a
// returned route carries a lock for the caller; with the others the result is the unavailable
// marker, which needs no release.
mpr* _resolve_indirect(const std::u32string& lo, const std::u32string& hi, int* status) {
  if (lo == hi) {
    *status = 0;
    return nullptr;
  }
  int remembered = 3;
  if (mpr* d = search_route(&direct, lo, hi)) {
    if (d->state == kRouteResolved) {
      ++d->lock;
      *status = 0;
      return d;
    }
    // A direct route that is pending or failed does not stop the search. If A-D is pending while
    // A-B and B-D are resolved, the status is 1, and 2 is reported only when no join exists.
    remembered = d->state == kRoutePending ? 2 : 4;
  }
  if (mpr* i = search_route_exact(&indirect, lo, hi)) {
    if (i->state == kRouteResolved) {
      ++i->lock;
      *status = 1;
      return i;
    }
  }
  if (mpr* joined = _resolve_indirect_path(lo, hi)) {
    *status = 1;
    return joined;
  }
  *status = remembered;
  return route_unavailable();
}

// Answers from the caches as the mode allows, then dispatches a request, which mode 3 also waits
// for. Mode 0 returns null, 4 wants the direct route, 5 takes what is known or else waits, and 6
// takes what is known or else reports unavailable. The answer is a copy, null or the unavailable
// marker.
mpr* resolve_route(const l_char* from_text, const l_char* to_text, int mode) {
  std::u32string from = route_url(from_text), to = route_url(to_text);
  if (from == to) return identify_routing(from_text);
  std::u32string lo, hi;
  order_ends(from, to, &lo, &hi);

  mpr* found = nullptr;  // a route with a lock taken for this call, or -1
  lock_routes();
  if (mode == 4) {
    mpr* d = search_route(&direct, lo, hi);
    if (d == nullptr) {
      found = route_unavailable();
    } else if (d->state == kRouteResolved) {
      ++d->lock;
      found = d;
    } else if (d->state == kRoutePending) {
      found = route_unavailable();
    } else {
      mode = 6;  // a failed or discarded direct route: try the joins
    }
  }
  if (mode == 5 || mode == 6) {
    int status = 3;
    mpr* r = _resolve_indirect(lo, hi, &status);
    if (status == 0 || status == 1) {
      found = r;
    } else if (status == 4) {
      found = route_unavailable();
    } else if (mode == 5) {
      // Pending or unknown: mode 5 goes on as mode 3 and waits.
      mode = 3;
    } else {
      found = route_unavailable();
    }
  } else if (mode != 0 && mode != 3 && mode != 4) {
    unlock_routes();
    er_panic("resolve_route");
  }
  unlock_routes();

  // Every call also starts or joins a resolution in the background.
  MP_ROUTE_T* request = new_route_request(from, to);
  bool waits = mode == 3;
  // Set before the dispatch, because finish_request frees a request without this flag. For the
  // same reason a request that is not waited for must not be touched after _resolve_route.
  if (waits) request->flags |= kRequestWaits;
  _resolve_route(request);

  lock_routes();
  if (waits) {
    if (found != nullptr && found != route_unavailable()) _flush_route(found);
    _wait_mp_route(request);
    if ((request->flags & kRequestFailed) != 0 || request->route == route_unavailable()) {
      found = route_unavailable();
    } else {
      found = request->route;
      // The request's own lock goes when the request is freed, perhaps in the next step, so the
      // answer takes one first.
      if (found != nullptr) ++found->lock;
    }
    if ((request->flags & kRequestWorkerDone) != 0)
      free_route_request(request);
    else
      request->flags |= kRequestWaiterDone;
  }
  mpr* answer = found;
  if (found != nullptr && found != route_unavailable()) {
    found->checkouts.push_back({__FILE__, __LINE__});
    // Copied under route_lock, so later changes to the cached route do not reach the caller. A
    // path of a single URL is answered as null.
    answer = found->path.size() == 1 ? nullptr : copy_route(found);
    _flush_route(found);
  }
  if (mode == 0) answer = nullptr;
  unlock_routes();
  return answer;
}

// Called with route_lock held, and the request may be gone on return. If the requester let go
// first, it is freed here; otherwise kRequestWorkerDone leaves the freeing to resolve_route.
void finish_request(MP_ROUTE_T* request) {
  if ((request->flags & kRequestWaits) == 0 || (request->flags & kRequestWaiterDone) != 0)
    free_route_request(request);
  else
    request->flags |= kRequestWorkerDone;
}

void _resolve_route(MP_ROUTE_T* request) {
  lock_routes();
  if (_search_err_route(request->lo, request->hi)) {
    request->flags |= kRequestFailed;
    wakeup_task(request);
    finish_request(request);
    unlock_routes();
    return;
  }
  // The hooks below run without route_lock, so the caches are searched only after it has been
  // taken again.
  unlock_routes();

  if (route_resources.coordinate_body != nullptr) {
    std::u32string body_from, body_to;
    if (route_resources.coordinate_body(request->from, &body_from) &&
        route_resources.coordinate_body(request->to, &body_to) && body_from != body_to) {
      log_printf(LOG_WARNING, LOG_QZ, nullptr, "RESOLVE_ERROR %s %s\nRESOLVE_ERROR-DATA\nRR %s %s\n",
                 route_text(request->from).c_str(), route_text(request->to).c_str(),
                 route_text(body_from).c_str(), route_text(body_to).c_str());
      // Two ends with different bodies are purged, but the resolution still goes on.
      if (route_resources.purge_resource != nullptr) {
        route_resources.purge_resource(request->from);
        route_resources.purge_resource(request->to);
      }
    }
  }

  lock_routes();
  if (request->from == request->to) {
    request->flags |= kRequestResolved;
    wakeup_task(request);
    finish_request(request);
    unlock_routes();
    return;
  }
  // The state is not looked at: kRequestResolved here means that a route is attached. If it is
  // pending, _wait_mp_route goes on sleeping on the route itself.
  if (mpr* d = search_route(&direct, request->lo, request->hi)) {
    ++d->lock;
    request->route = d;
    request->flags |= kRequestResolved;
    wakeup_task(request);
    finish_request(request);
    unlock_routes();
    return;
  }
  bool from_busy = rrr_check(request->from);
  bool to_busy = rrr_check(request->to);
  // The ends swap only when that finds an idle server; with both busy or both idle, the from end
  // is asked.
  if (from_busy && !to_busy) {
    request->primary = request->to;
    request->secondary = request->from;
  } else {
    request->primary = request->from;
    request->secondary = request->to;
  }
  set_request_key(request);
  unlock_routes();
  // From here the query worker may finish and free the request, so nothing after this line may use
  // it.
  insert_queue(&rr_que1, &request->item.node, kInsertAlways);
}

void _wait_mp_route(MP_ROUTE_T* request) {
  // The requester is on the wait list while it sleeps.
  request->wait_link = wait_list;
  wait_list = request;
  for (;;) {
    // Read afresh after each sleep, since a worker may have attached, replaced or removed the
    // route meanwhile.
    mpr* route = request->route;
    if (route == nullptr) {
      if ((request->flags & kRequestEnded) != 0) break;
      sleep_on(request);
    } else if (route->state == kRoutePending) {
      // lwait keeps discard_request_route from deleting the route under a sleeper; the wakeup
      // afterwards lets it check the count again.
      ++route->lwait;
      sleep_on(route);
      --route->lwait;
      wakeup_task(route);
    } else if (route->state == kRouteDiscarded) {
      // Another request discarded a route shared with this one. Drop this request's lock and look
      // again without a route.
      _flush_route(route);
      request->route = nullptr;
    } else {
      if ((request->flags & kRequestEnded) != 0) break;
      sleep_on(request);
    }
  }
  MP_ROUTE_T** link = &wait_list;
  while (*link != nullptr && *link != request) link = &(*link)->wait_link;
  if (*link == nullptr) er_panic("_wait_mp_route");
  *link = request->wait_link;
}

void discard_request_route(MP_ROUTE_T* request) {
  mpr* route = request->route;
  request->route = nullptr;
  if (route == nullptr) return;
  // The state changes before the wakeups so that woken waiters see it and drop their locks. They
  // lower lwait and flush in one hold of route_lock, so a count of 0 seen here means both are
  // done.
  route->state = kRouteDiscarded;
  wakeup_task(route);
  wakeup_task(request);
  while (route->lwait > 0) sleep_on(route);
  // Waiters have let go of their locks; the request's own is the last.
  if (route->lock > 0) --route->lock;
  // A route that others still lock stays in the cache, marked discarded.
  if (route->lock == 0 && route->in_cache) delete_route(&direct, route);
}
