// The coordinate-system ring: node storage, reference counts, searches,
// recycling of the oldest idle node, and the admission of URL pairs.
#include "viewer/radar/crd_ring.h"

#include "viewer/radar/lump/lump.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/radar_matrix.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/resource/loader/loader.h"

#include <cstdlib>

namespace {

// Hands out, shares and takes back the fixed pool of nodes a radar keeps for its URL pairs. Slot 0
// is the sentinel of a circular list; the other slots sit in that ring or on the free list, and
// both chains run through next. The field use steers it all: -1 while a node is being built, 0
// when idle, above 0 the number of holders. A search adds a holder, a flush removes one or ends
// the construction, and a search may sleep until a construction ends. Underscored node functions
// such as _new_radar_crd expect the caller to hold radar_lock.
std::int32_t crd_waiters = 0;

void reset_resos(radar* r, const radar_crd* node) {
  float* resos = crd_resos_of(r, node);
  for (int k = 0; k < kCrdPoints; ++k) resos[k] = -1.0f;
}

// Releases what a node holds besides its matrix links and ring place.
void release_node_fields(radar* r, radar_crd* node) {
  reset_resos(r, node);
  std::free(node->qt_ids);
  node->qt_ids = nullptr;
  node->crd_url.reset();
  node->object_url.reset();
  free_bib_list(node->crd_bibs);
  free_bib_list(node->object_bibs);
  node->crd_bibs = node->object_bibs = nullptr;
  node->crd_res = node->object_res = nullptr;
  node->base_url.reset();
  // A lump left without nodes goes with its last one.
  _delete_lump_crd_node_from_crd(node);
  node->lump_pending = 0;
}

void clear_new_node(radar_crd* node) {
  node->crd_res = node->object_res = nullptr;
  node->crd_bibs = node->object_bibs = nullptr;
  node->mtx_links = nullptr;
  node->base_url.reset();
  node->lump_links = nullptr;
  node->lump_pending = 0;
  node->qt_ids = nullptr;
  node->flags = 0;
  node->reso = 0;
  node->limit_reso = 0;
  node->bbox[0] = node->bbox[1] = 0;
  node->bbox[2] = node->bbox[3] = -1;
  // Neither a search nor the recycling accepts a node at -1, so the creator has it alone until the
  // first flush.
  node->use = -1;
}

}  // namespace

std::string radar_bytes(const radar_text& text) { return n_string(&utf8_cm, text.c_str()); }
radar_text radar_ltext(const char* bytes) { return radar_text(_l_string_1(&utf8_cm, bytes)); }

// Both tables are flat and indexed by slot: with eight points a node, slot 3 owns entries 24 to
// 31.
qz_point* crd_points_of(radar* r, const radar_crd* node) { return r->crd_points + node->index * kCrdPoints; }
float* crd_resos_of(radar* r, const radar_crd* node) { return r->crd_resos + node->index * kCrdPoints; }

void _new_radar_crd_tables(radar* r) {
  r->crd_ring = new radar_crd[kCrdSlots];
  r->crd_points = new qz_point[kCrdSlots * kCrdPoints]();
  r->crd_resos = new float[kCrdSlots * kCrdPoints];
  for (int i = 0; i < kCrdSlots * kCrdPoints; ++i) r->crd_resos[i] = -1.0f;
  radar_crd* sentinel = &r->crd_ring[0];
  sentinel->next = sentinel->prev = sentinel;
  r->crd_free = nullptr;
  // Filling from the top leaves slot 1 at the head of the free list, so slots are first handed out
  // in rising order.
  for (int i = kCrdSlots - 1; i >= 1; --i) {
    r->crd_ring[i].index = i;
    r->crd_ring[i].next = r->crd_free;
    r->crd_free = &r->crd_ring[i];
  }
}

void _free_radar_crd_tables(radar* r) {
  delete[] r->crd_ring;
  delete[] r->crd_points;
  delete[] r->crd_resos;
  r->crd_ring = nullptr;
  r->crd_points = nullptr;
  r->crd_resos = nullptr;
}

void _free_radar_crd_all(radar* r, bool idle_only) {
  radar_crd* sentinel = &r->crd_ring[0];
  for (radar_crd* n = sentinel->next; n != sentinel;) {
    // The successor is read first because _free_radar_crd reuses next as the free-list link.
    radar_crd* next = n->next;
    if (!idle_only || n->use == 0) {
      _delete_node_from_crd(n);
      _free_radar_crd(r, n);
    }
    n = next;
  }
}

int crd_live_count(radar* r) {
  int n = 0;
  radar_crd* sentinel = &r->crd_ring[0];
  for (radar_crd* c = sentinel->next; c != sentinel; c = c->next) ++n;
  return n;
}

radar_crd* _new_radar_crd(radar* r) {
  radar_crd* sentinel = &r->crd_ring[0];
  radar_crd* node = nullptr;
  if (r->crd_free == nullptr) {
    // Insertion is at the newest end, so walking back from the sentinel meets the oldest idle node
    // first.
    for (radar_crd* c = sentinel->prev; c != sentinel; c = c->prev)
      if (c->use == 0) {
        node = c;
        break;
      }
    if (node == nullptr) {
      // Every node is held: the pair cannot be admitted now. It is dropped
      // and counted; the program goes on.
      dump_radar_crd_list(r);
      ++r->crd_dropped;
      log_printf(LOG_WARNING, LOG_QZ, nullptr, "_new_radar_crd: all %d nodes in use, pair dropped\n", kCrdSlots - 1);
      return nullptr;
    }
    // The matrix links go before the fields and the ring place, so that no cell still refers to
    // the node when it starts its new life.
    _delete_node_from_crd(node);
    release_node_fields(r, node);
    _delete_radar_crd_ring(node);
  } else {
    node = r->crd_free;
    r->crd_free = node->next;
  }
  _insert_radar_crd_ring(r, node);
  clear_new_node(node);
  return node;
}

radar_crd* new_radar_crd(radar* r) {
  i_lock_task(radar_lock);
  radar_crd* node = _new_radar_crd(r);
  i_unlock_task(radar_lock, "new_radar_crd");
  return node;
}

// The caller must have removed the matrix links with _delete_node_from_crd, or this panics.
// Setting use to 0 before the wake-up lets tasks in _wait_radar_crd leave their loop.
radar_crd* _free_radar_crd(radar* r, radar_crd* node) {
  if (node->mtx_links != nullptr) er_panic("_free_radar_crd");
  reset_resos(r, node);
  std::free(node->qt_ids);
  node->qt_ids = nullptr;
  node->use = 0;
  wakeup_task(node);
  release_node_fields(r, node);
  _delete_radar_crd_ring(node);
  node->next = r->crd_free;
  r->crd_free = node;
  return node;
}

// A node at -1 becomes idle without ever having counted a holder. With two holders the first flush
// gives 1 and the second gives 0 and wakes sleepers; a flush at 0 changes nothing.
void _flush_radar_crd(radar_crd* node) {
  if (node->use < 0) {
    node->use = 0;
    wakeup_task(node);
  } else if (node->use > 0 && --node->use == 0) {
    wakeup_task(node);
  }
}

void flush_radar_crd(radar_crd* node) {
  i_lock_task(radar_lock);
  _flush_radar_crd(node);
  i_unlock_task(radar_lock, "flush_radar_crd");
}

void _wait_radar_crd(radar_crd* node) {
  log_printf(LOG_DEBUG, LOG_QZ, nullptr, "WAIT %i %p\n", crd_waiters, static_cast<void*>(node));
  // The counter serves the log only. A lone waiter logs WAIT 0 and then OK 1, because it joins
  // after the first line and leaves after the second.
  ++crd_waiters;
  while (node->use < 0) {
    i_sleep_task(node, radar_lock);
    // The sleep gives radar_lock up, so it is taken again before use is tested.
    i_lock_task(radar_lock);
  }
  log_printf(LOG_DEBUG, LOG_QZ, nullptr, "OK %i\n", crd_waiters);
  --crd_waiters;
}

radar_crd* _search_radar_crd(radar* r, const l_char* crd_url, const l_char* object_url, int wait) {
  for (;;) {
    radar_crd* sentinel = &r->crd_ring[0];
    radar_crd* pending = nullptr;
    for (radar_crd* n = sentinel->next; n != sentinel; n = n->next) {
      // A node under construction is not compared at all; it is only remembered as something worth
      // waiting for.
      if (n->use < 0) {
        pending = n;
        continue;
      }
      if (!n->crd_url || *n->crd_url != crd_url) continue;
      if (object_url != nullptr && (!n->object_url || *n->object_url != object_url)) continue;
      // The caller now holds a reference and must give it back with a flush, or the node can never
      // be recycled.
      ++n->use;
      return n;
    }
    if (wait == 0 || pending == nullptr) return nullptr;
    // The ring may have changed during the sleep, so the scan starts again from the newest node.
    _wait_radar_crd(pending);
  }
}

radar_crd* search_radar_crd(radar* r, const l_char* crd_url, const l_char* object_url, int wait) {
  i_lock_task(radar_lock);
  radar_crd* node = _search_radar_crd(r, crd_url, object_url, wait);
  i_unlock_task(radar_lock, "search_radar_crd");
  return node;
}
