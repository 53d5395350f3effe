// The loading task and the loading of radar-matrix cells.
#include "viewer/radar/loading/loading.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "viewer/radar/beam/beam.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/radar_matrix.h"

#include <cstring>

namespace {

// Keeps the map data of a radar's current view loaded. The task compares the view with the last
// one it loaded; when they differ, or a reload was asked for, it runs a pass over the query
// threads, each of which gets the matrix cells under the view and asks for the resolutions those
// cells lack. After a pass it looks again at once, and it sleeps only when nothing is left to do.
// The view, the flags and the task counters are read and written under radar_lock, which the task
// gives up around a pass. The hook replaces the beams for all radars.
loading_lump_fn lump_hook = nullptr;

constexpr int kFloorHalvings = 64;

void _loading_lump(radar* r, std::int32_t qt_id, const float* rect, float lo, float hi) {
  GcScope scope("_loading_lump");
  if (lump_hook != nullptr) {
    lump_hook(r, qt_id, rect, lo, hi);
    return;
  }
  beam_to_lump(r, rect, lo, hi, qt_id);
}

// A cell's mark starts at twice its resolution and moves down as data is asked for: at resolution
// 4, a mark of 8 means nothing has been loaded yet and 2 means loaded down to 2.
bool loaded_something(const radar_matrix* m) { return m->loaded != 2 * m->reso; }

void square_of(const radar_matrix* m, float* rect) {
  rect[0] = m->quads[0][0];
  rect[1] = m->quads[0][1];
  rect[2] = m->quads[3][2];
  rect[3] = m->quads[3][3];
}

// The last loaded view, kept across the task's passes.
struct last_view {
  float rect[4] = {0, 0, -1, -1};
  float width = 0;
  float reso = 0;
};

bool same_view(const radar* r, const last_view& v) {
  // The match is exact, so the smallest move of the rectangle counts as a new view.
  return r->win_reso == v.reso && r->search_width == v.width && std::memcmp(r->win_rect, v.rect, sizeof v.rect) == 0;
}

// One pass over the valid query threads; repeated from the start when a
// thread went away during it. The number of threads loaded.
int loading_pass(radar* r, int session, last_view& view) {
  for (;;) {
    int loaded = 0;
    set_l_mode(r);
    rc_task_lock(r, kTaskLoading);
    bool restart = false;
    std::int32_t* ids = get_valid_qt_id_list(r);
    // The id array ends with a 0 and may be null when there is nothing to walk.
    for (std::int32_t* id = ids; id != nullptr && *id != 0; ++id) {
      if (loading_matrix(r, *id, view.rect, &view.width, &view.reso, session) == -1) {
        restart = true;
        break;
      }
      ++loaded;
    }
    free_q_thread_array(ids);
    rc_task_unlock(r, kTaskLoading);
    reset_l_mode(r);
    if (!restart) return loaded;
    // A restart is tried only while the radar is not being detached; without this test a thread
    // list that keeps failing would hold up the shutdown.
    i_lock_task(radar_lock);
    const bool gone = (r->state & kRadarDetaching) != 0;
    i_unlock_task(radar_lock, "loading_task");
    if (gone) return loaded;
  }
}

void loading_task(void* argument) {
  auto* r = static_cast<radar*>(argument);
  open_self_interpreter(Env0);
  int session = open_session(1);
  last_view view;
  i_lock_task(radar_lock);
  // Counts the task only while it is awake: it is lowered before the idle sleep and raised after
  // it.
  ++r->load_running;
  for (;;) {
    bool load = false;
    if ((r->flags & kRadarReloadQuery) != 0) {
      // Cleared before the pass, so a request that arrives while the pass runs is still set
      // afterwards and causes another one.
      r->flags &= static_cast<std::uint8_t>(~kRadarReloadQuery);
      load = true;
    } else if (r->win_reso > 0 && !same_view(r, view)) {
      // A view that could not be mapped (negative resolution) is no view.
      load = true;
    }
    if (load && (r->state & kRadarDetaching) == 0) {
      last_view now;
      // Copied before the lock is given up, because the window may move while the pass runs.
      std::memcpy(now.rect, r->win_rect, sizeof now.rect);
      now.width = r->search_width;
      now.reso = r->win_reso;
      i_unlock_task(radar_lock, "loading_task");
      // The view the pass started from counts as loaded even when no
      // thread recorded it (none, or none with a base yet), or the task
      // would pass again and again; a view that moved meanwhile differs.
      loading_pass(r, session, view);
      view = now;
      i_lock_task(radar_lock);
      r->flags |= kRadarForcedPass;
      r->hold = 0;
      _wakeup_win_manage(r);
      continue;
    }
    r->hold = 0;
    _wakeup_win_manage(r);
    // The address of load_tasks is the sleep channel, for the timeout here as well as for the
    // wake-up at the task's end.
    new_timeout(&r->load_tasks, kLoadingIdleSec);
    --r->load_running;
    i_sleep_task(&r->load_tasks, radar_lock);
    i_lock_task(radar_lock);
    ++r->load_running;
    del_timeout(&r->load_tasks);
    // Without the wake flag the sleep ended by timeout or for a shutdown, and the task leaves.
    if ((r->flags & kRadarWakeLoading) != 0 && (r->state & kRadarDetaching) == 0) {
      r->flags &= static_cast<std::uint8_t>(~kRadarWakeLoading);
      continue;
    }
    break;
  }
  r->flags &= static_cast<std::uint8_t>(~kRadarWakeLoading);
  // The count drops while the lock is still held. From then on wake_loading sees 0 and may create
  // a new task, and whoever sleeps on the counter is woken to see the change.
  --r->load_tasks;
  --r->load_running;
  wakeup_task(&r->load_tasks);
  i_unlock_task(radar_lock, "loading_task");
  close_session(session);
  close_self_interpreter();
}

void wake_loading(radar* r) {
  if (r->load_tasks == 0) {
    r->load_tasks = 1;
    create_task(&loading_task, r, 3, "loading_task");
  }
}

}  // namespace

void set_loading_lump(loading_lump_fn fn) { lump_hook = fn; }

void init_radar_loading() {
  // The present hooks are read first so that those of other tasks survive the write.
  radar_task_hooks hooks = get_radar_task_hooks();
  hooks.wake_loading = &wake_loading;
  set_radar_task_hooks(hooks);
}

void wakeup_loading_task(radar* r) {
  i_lock_task(radar_lock);
  _wakeup_loading_task(r);
  i_unlock_task(radar_lock, "wakeup_loading_task");
}

// The result ends up below the limit, not on it: from 8 with x 3 and w 2 the limit is 1.5, and the
// steps 4, 2, 1 return 1. A value equal to the limit is halved once more.
float loading_floor(float first_reso, float x, float w) {
  float d = first_reso;
  const float limit = x / w;
  for (int n = 0; n < kFloorHalvings && d > 0 && d >= limit; ++n) d *= 0.5f;
  return d;
}

// An ancestor counts as loaded only as far as its worst child. With child marks 1, 1, 2 and 1, an
// ancestor at 8 drops to 2; if a child is missing its mark stays, but the walk still goes on to
// the next ancestor.
void turning_loaded_reso(radar_matrix* cell) {
  for (radar_matrix* a = cell->parent; a != nullptr; a = a->parent) {
    bool all = true;
    float most = 0;
    for (radar_matrix* c : a->children) {
      if (c == nullptr) {
        all = false;
        break;
      }
      if (c->loaded > most) most = c->loaded;
    }
    if (all && most < a->loaded) a->loaded = most;
  }
  _turning_loaded_reso(cell, cell->loaded);
}

void _turning_loaded_reso(radar_matrix* cell, float x) {
  for (radar_matrix* c : cell->children) {
    if (c == nullptr || !loaded_something(c) || !(c->loaded > x)) continue;
    cell->loaded = x;
    _turning_loaded_reso(c, x);
  }
}

int _loading_cube(radar* r, std::int32_t qt_id, int, radar_matrix* cell, float a, float b) {
  if (b != 2 * cell->reso) er_panic("loading_cube(1)");
  // A smaller mark means more is loaded, so a cell already at or below the floor asks nothing.
  if (cell->loaded <= a) return 0;
  float rect[4];
  square_of(cell, rect);
  radar_matrix* p = cell->parent;
  while (p != nullptr && !loaded_something(p)) p = p->parent;
  if (p != nullptr && p->loaded <= a) {
    _loading_lump(r, qt_id, rect, 2 * p->reso, cell->loaded);
    cell->loaded = p->loaded;
  } else {
    // Asks only for the missing band. A cell of resolution 4 with mark 8 and floor 1 asks for 1 to
    // 8 and is marked 1; a later floor of 0.5 then asks just for 0.5 to 1.
    _loading_lump(r, qt_id, rect, a, cell->loaded);
    cell->loaded = a;
  }
  turning_loaded_reso(cell);
  return 0;
}

int loading_matrix(radar* r, std::int32_t qt_id, float* last_rect, float* last_width, float* last_reso, int) {
  i_lock_task(radar_lock);
  radar_qt* entry = _search_q_thread(r, qt_id);
  if (entry == nullptr) {
    i_unlock_task(radar_lock, "loading_matrix");
    // This result makes loading_pass fetch a fresh id list and start over.
    return -1;
  }
  if (!r->base_url) {
    // The first load: the query alone decides, the insert task sets the
    // base from the first resource found.
    const float empty[4] = {0, 0, -1, -1};
    _loading_lump(r, qt_id, empty, 0, 0);
    r->first_reso = 0;
    if (r->q_mode != 0) {
      i_unlock_task(radar_lock, "loading_matrix");
      return -1;
    }
    std::memcpy(last_rect, r->first_rect, sizeof r->first_rect);
    *last_reso = r->first_reso;
    *last_width = r->search_width;
    i_unlock_task(radar_lock, "loading_matrix");
    return 0;
  }
  float view[4];
  std::memcpy(view, r->win_rect, sizeof view);
  const float w = r->search_width, x = r->win_reso;
  // Written as a negation so that a NaN is turned away along with zero and negative resolutions;
  // the last view stays untouched.
  if (!(x > 0)) {
    i_unlock_task(radar_lock, "loading_matrix");
    return 0;
  }
  rml* cells = _get_radar_matrix(r, entry, view, 1, x);
  if (cells == nullptr) er_panic("load_matrix(1)");
  const float first = cells->matrix->reso;
  // One floor, taken from the first cell, serves the whole list, so all cells are loaded to the
  // same depth.
  const float d = loading_floor(first, x, w);
  for (rml* c = cells; c != nullptr; c = c->next) _loading_cube(r, qt_id, 0, c->matrix, d, 2 * c->matrix->reso);
  _free_radar_matrix_list(cells);
  std::memcpy(last_rect, view, sizeof view);
  *last_width = w;
  *last_reso = x;
  i_unlock_task(radar_lock, "loading_matrix");
  return 0;
}
