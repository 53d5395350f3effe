// Making beams: the loading pass's request for a query thread's data over
// a view rectangle becomes one beam per data server (host and port), each
// carrying copies of the lumps of that server the frame's layers use.
#include "viewer/radar/beam/beam.h"

#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/report.h"
#include "runtime/url/url.h"
#include "viewer/frame/frame.h"
#include "viewer/radar/lump/lump_retrieval.h"
#include "viewer/radar/query_filter.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/status/insert_item.h"
#include "viewer/resource/status/daviri_status.h"

#include <string>
#include <vector>

namespace {

// Host and port of a lump's URL: the lumps one request can carry.
struct server_of {
  radar_text host;
  std::int32_t port = 0;
  // False when the URL cannot be read or names no host; such a server matches none, not even an
  // equal one, so its lump travels alone.
  bool valid = false;
};

server_of parse_server(const radar_text& name) {
  server_of s;
  url_t url{};
  if (get_url2(&url, name.c_str()) == 0 && url.host != nullptr) {
    s.host = url.host;
    s.port = url.port;
    s.valid = true;
  }
  free_url(&url);
  return s;
}

bool same_server(const server_of& a, const server_of& b) { return a.valid && b.valid && a.host == b.host && a.port == b.port; }

void mark_beam(queue_node* node) { gc_qz_sexp(reinterpret_cast<beam*>(node)->data->form); }

void mark_resource_list(queue_node* node) { gc_qz_sexp(reinterpret_cast<beam_to_resource*>(node)->data->list); }

// A taken item's value joins the taking task's check point.
void take_beam(queue_node* node) {
  // Off the queue, the item is no longer reached by the queue's mark function; without this entry
  // a collection while the beam is served could free the form.
  if (qn_sexp* form = reinterpret_cast<beam*>(node)->data->form) gc_set(form, &gc_qz_sexp);
}

void take_resource_list(queue_node* node) {
  if (qn_sexp* list = reinterpret_cast<beam_to_resource*>(node)->data->list) gc_set(list, &gc_qz_sexp);
}

}  // namespace

void setup_beam_queues(radar* r) {
  r->beam_queue.mark = &mark_beam;
  r->beam_queue.delete_hook = &take_beam;
  r->beam_queue.key_func = &beam_task;
  r->resource_queue.mark = &mark_resource_list;
  r->resource_queue.delete_hook = &take_resource_list;
  r->resource_queue.key_func = &beam_load_resource_task;
  r->insert_queue.key_func = &beam_insert_task;
}

qn_sexp* beam_to_lump(radar* r, const float* rect, float lo, float hi, std::int32_t qt_id) {
  if (r->q_mode != 0) {
    log_printf(LOG_DEBUG, LOG_QZ, nullptr, "beam aboat\n");
    return nullptr;
  }
  radar_qt* entry = _search_q_thread(r, qt_id);
  if (entry == nullptr || entry->thread == nullptr) return get_integer(-1, nullptr);
  GcScope scope("beam_to_lump");
  qn_sexp* form = radar_query_regulation(q_thread_to_sexp_1(entry->thread, 0));
  if (get_type(form) == SEXP_ERROR) log_printf(LOG_WARNING, LOG_QZ, nullptr, "beam_to_lump query error\n");
  // Servers are asked only when some lump is known and both ends of the range are nonzero.
  // Otherwise the pairs from virtual_lump skip the beam queue and go straight to the resource
  // stage.
  if (lump_list != nullptr && lo != 0 && hi != 0) {
    beam_to_remote(r, rect, lo, hi, form, qt_id);
    return nullptr;
  }
  // Coordinate systems the query names directly need no server.
  qn_sexp* pairs = virtual_lump(rect, lo, form, hi);
  if (pairs != nullptr && get_type(pairs) == SEXP_PAIR) insert_beam_to_resource(r, pairs, qt_id);
  _wakeup_retrieve_lump_task(r);
  return nullptr;
}

lump* gather_beam_lumps(radar* r, const radar_text* crd_urls, int count) {
  lump* gathered = nullptr;
  for (int i = 0; i < count; ++i) {
    radar_crd* node = _search_crd_path(r, crd_urls[i].c_str());
    if (node == nullptr) continue;
    for (lump_crd* link = node->lump_links; link != nullptr; link = link->next_in_crd) {
      // A changed head is the sign that merging added a copy. A lump reached from coordinate
      // systems A and then B is added once and keeps the URL of A's node.
      lump* before = gathered;
      gathered = merge_radar_lump(gathered, link->the_lump);
      if (gathered != before && node->crd_url) gathered->crd_url = *node->crd_url;
    }
  }
  return gathered;
}

// Takes the list apart group by group: with lumps on a:80, b:80, a:80 and a:81, the first beam
// gets both a:80 lumps, the next b:80, the last a:81, and 3 is returned. An empty list gives 0.
int queue_beams(radar* r, lump* lumps, const float* rect, float lo, float hi, qn_sexp* form, std::int32_t qt_id,
                const std::optional<radar_text>& base_url) {
  GcScope scope("queue_beams");
  int made = 0;
  while (lumps != nullptr) {
    const server_of first = parse_server(lumps->name);
    // The first lump opens the group (even with an unreadable URL, so the
    // list always shrinks; such a beam fails when sent).
    lump* group = lumps;
    lumps = lumps->next;
    group->next = nullptr;
    lump** group_tail = &group->next;
    // After an unlink the link stays put, as it already points at the next candidate; appending at
    // the tail keeps the group in list order.
    for (lump** link = &lumps; *link != nullptr;) {
      lump* l = *link;
      if (same_server(first, parse_server(l->name))) {
        *link = l->next;
        l->next = nullptr;
        *group_tail = l;
        group_tail = &l->next;
        continue;
      }
      link = &l->next;
    }
    auto* item = reinterpret_cast<beam*>(new_queue_node(sizeof(beam)));
    item->data = new beam_data;
    beam_data* b = item->data;
    // The key leaves out the port, so beams for a:80 and a:81 are two items under one key and
    // share that host's worker.
    b->key = first.valid ? first.host : group->name;
    b->form = form;
    for (int k = 0; k < 4; ++k) b->rect[k] = rect[k];
    b->reso_lo = lo;
    b->reso_hi = hi;
    b->qt_id = qt_id;
    b->base_url = base_url;
    b->lumps = group;
    b->owner = r;
    // The node borrows the text of b->key, which must therefore stay unchanged for as long as the
    // item lives.
    item->node.key = const_cast<l_char*>(b->key.c_str());
    insert_queue(&r->beam_queue, &item->node, kInsertAlways);
    ++r->loading_counts.count[kCounterQueued];
    ++r->loading_counts.count[kCounterBeams];
    _call_indicate_event(r, 1);
    ++made;
  }
  return made;
}

void beam_to_remote(radar* r, const float* rect, float lo, float hi, qn_sexp* form, std::int32_t qt_id) {
  if ((r->state & kRadarDetaching) != 0) return;
  // Held until the base URL is copied, so that the base cannot change while the lumps are
  // gathered. Each beam carries the copy, which ties its rectangle to the base it was asked in.
  _rlock_base_url(r);
  std::vector<radar_text> urls;
  if (r->frame != nullptr) {
    frame_status status;
    wf_init_status(&status);
    wf_status(r->frame, &status);
    // Layer URLs are copied out because the status is freed below; without a frame the list stays
    // empty and no beam is made.
    for (daviri_layer_status* layer = status.s.layers; layer != nullptr; layer = layer->next)
      if (layer->entry_url != nullptr) urls.emplace_back(layer->entry_url);
    wf_free_status(&status);
  }
  lump* lumps = gather_beam_lumps(r, urls.data(), static_cast<int>(urls.size()));
  const std::optional<radar_text> base = r->base_url;
  _unlock_base_url(r);
  queue_beams(r, lumps, rect, lo, hi, form, qt_id, base);
}

// The lump copies hang on a plain pointer that deleting the data would not follow, so they go
// first. The form is left to the collector.
void free_load_to_beam(beam* item) {
  free_radar_lump_copies(item->data->lumps);
  delete item->data;
  d_f_ree(item);
}

void free_beam_to_resource(beam_to_resource* item) {
  delete item->data;
  d_f_ree(item);
}
