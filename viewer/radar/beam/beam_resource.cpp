// The resource stage: the pairs a beam answered become insert items, each
// with the loads of its two URLs started and, once a base is known, the
// route from the base to its coordinate system asked for.
#include "viewer/radar/beam/beam.h"

#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/status/insert_item.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/routing/routing.h"

#include <set>
#include <utility>
#include <vector>

namespace {

const l_char kResourceKey[] = {'b', 'e', 'a', 'm', '_', 't', 'o', '_', 'r', 'e', 's', 'o', 'u', 'r', 'c', 'e', 0};
const l_char kInsertKey[] = {'r', 'e', 's', 'o', 'u', 'r', 'c', 'e', '_', 't', 'o', '_', 'i', 'n', 's', 'e', 'r', 't', 0};

// Accepts only a two-element list of two strings. The length is checked before the second cell is
// opened. On success a and b point into the strings' own text, so a caller that keeps them must
// copy them, as beam_load does.
bool string_pair(qn_sexp* element, const l_char** a, const l_char** b) {
  if (get_type(element) != SEXP_PAIR || list_length(element) != 2) return false;
  qn_sexp* first = as_pair(element)->car;
  qn_sexp* second = as_pair(as_pair(element)->cdr)->car;
  if (get_type(first) != SEXP_STRING || get_type(second) != SEXP_STRING) return false;
  *a = as_string(first)->text;
  *b = as_string(second)->text;
  return *a != nullptr && *b != nullptr;
}

// Chains a new request in front of list and returns it as the new head.
LOAD_RESOURCE_WORK* request_for(LOAD_RESOURCE_WORK* list, const radar_text& url) {
  LOAD_RESOURCE_WORK* request = new_lrw(list);
  get_url2(&request->url, url.c_str());
  return request;
}

}  // namespace

// Runs under radar_lock, which serve_beam holds around the call. A radar that is detaching gets no
// new item, and the list is dropped.
void insert_beam_to_resource(radar* r, qn_sexp* list, std::int32_t qt_id) {
  if ((r->state & kRadarDetaching) != 0) return;
  auto* item = reinterpret_cast<beam_to_resource*>(new_queue_node(sizeof(beam_to_resource)));
  item->data = new beam_to_resource_data{list, qt_id, r};
  item->node.key = const_cast<l_char*>(kResourceKey);
  insert_queue(&r->resource_queue, &item->node, kInsertAlways);
  // The item is already in the queue here, but beam_load_resource_task lowers these counts under
  // radar_lock, so it cannot lower them before they are raised.
  ++r->loading_counts.count[kCounterQueued];
  ++r->loading_counts.count[kCounterResourceLists];
  _call_indicate_event(r, 1);
}

// Filters out malformed elements and repeated pairs while keeping the order of the survivors. For
// A B A C the walk from the end keeps C, A, B, and consing them in front gives B A C.
qn_sexp* beam_kept_pairs(qn_sexp* list) {
  std::vector<qn_sexp*> pairs;
  int seen = 0;
  // The limit counts the cells walked, malformed ones included, so it bounds the work and not just
  // the result.
  for (qn_sexp* cell = list; get_type(cell) == SEXP_PAIR && seen < kBeamPairsMax; cell = as_pair(cell)->cdr, ++seen) {
    const l_char *a, *b;
    if (string_pair(as_pair(cell)->car, &a, &b)) pairs.push_back(as_pair(cell)->car);
  }
  // Only the last occurrence of a pair counts: walk from the end.
  std::set<std::pair<radar_text, radar_text>> later;
  std::vector<qn_sexp*> kept;
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    const l_char *a, *b;
    string_pair(*it, &a, &b);
    if (later.emplace(radar_text(a), radar_text(b)).second) kept.push_back(*it);
  }
  qn_sexp* out = nullptr;
  for (qn_sexp* p : kept) out = cons(p, out);
  return out;
}

// Matches on the object URL alone: while an object waits in the insert queue, beam_load skips a
// second pair naming it, even with another coordinate system.
int insert_check(SYS_QUEUE*, queue_node* node, void* url) {
  auto* item = reinterpret_cast<resource_to_insert*>(node)->data;
  return item->object_url == *static_cast<const radar_text*>(url) ? 0 : -1;
}

void beam_load(radar* r, qn_sexp* list, std::int32_t qt_id) {
  GcScope scope("beam_load");
  qn_sexp* kept = beam_kept_pairs(list);
  // The base is copied so that its lock is not held while loads are started. The routes below
  // start from the base as it was at this moment.
  rlock_base_url(r, "beam_load");
  const std::optional<radar_text> base = r->base_url;
  unlock_base_url(r);
  for (qn_sexp* cell = kept; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    const l_char *a, *b;
    string_pair(as_pair(cell)->car, &a, &b);
    const radar_text crd_url(a), object_url(b);
    if (check_queue(&r->insert_queue, &insert_check, const_cast<radar_text*>(&object_url)) > 0) continue;
    auto* item = reinterpret_cast<resource_to_insert*>(new_queue_node(sizeof(resource_to_insert)));
    item->data = new resource_to_insert_data;
    resource_to_insert_data* d = item->data;
    d->crd_url = crd_url;
    d->object_url = object_url;
    d->qt_id = qt_id;
    d->crd_request = request_for(nullptr, crd_url);
    // With equal URLs one request serves both, and object_request stays null. Otherwise the
    // object's request heads the list with the coordinate system's behind it, so code that needs
    // the whole list starts from object_request when it is set.
    if (object_url != crd_url) d->object_request = request_for(d->crd_request, object_url);
    if (base) {
      // The call is made for its effect on the routing side and the result is not kept. Null and
      // the route_unavailable() marker are not routes, so neither is flushed.
      if (mpr* route = resolve_route(base->c_str(), crd_url.c_str(), 0); route != nullptr && route != route_unavailable())
        flush_route(route);
    }
    item->node.key = const_cast<l_char*>(kInsertKey);
    // The loads start before the item is queued, so the insert task never
    // sees a request that was not submitted.
    load_resource_list(d->object_request != nullptr ? d->object_request : d->crd_request, 6, 0);
    insert_queue(&r->insert_queue, &item->node, kInsertAlways);
  }
}

void beam_load_resource_task(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  for (;;) {
    GcScope scope("beam_load_resource_task");
    auto* item = reinterpret_cast<beam_to_resource*>(delete_queue(queue, sq_key_cond, key, 0));
    if (item == nullptr) break;
    radar* r = item->data->owner;
    i_lock_task(radar_lock);
    --r->loading_counts.count[kCounterQueued];
    --r->loading_counts.count[kCounterResourceLists];
    _call_indicate_event(r, 1);
    // The state is read under the lock, but beam_load runs after it is released. The item is freed
    // whether or not it was loaded.
    const bool detaching = (r->state & kRadarDetaching) != 0;
    i_unlock_task(radar_lock, "beam_load_resource_task");
    if (!detaching) beam_load(r, item->data->list, item->data->qt_id);
    free_beam_to_resource(item);
  }
  release_qkey(queue, key);
  d_f_ree(key);
  close_self_interpreter();
}

void free_resource_to_insert(queue_node* node) {
  auto* item = reinterpret_cast<resource_to_insert*>(node);
  resource_to_insert_data* d = item->data;
  // The item's requests stay alive as long as the item, since the insert
  // task looks at them on every pass; the disposer frees them once they
  // have settled.
  LOAD_RESOURCE_WORK* head = d->object_request != nullptr ? d->object_request : d->crd_request;
  if (head != nullptr) dispose_lrw(head, 3);
  // The data came from new and the node from new_queue_node, hence the two ways of freeing.
  delete d;
  d_f_ree(item);
}
