// The frames' background tasks and their wait points.
#include "viewer/frame/frame_tasks.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/view_step.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "lang/values/env.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"

#include <cstdio>

namespace {

// Keeps frames drawn and up to date with tasks that find their work through flags and counters in
// the frame and sleep on the addresses of its fields. A wake-up marks a layer and adds to
// wake_count; load tasks use these up, redraw, and step aside when the exit task needs a layer.
// Structure tasks answer ls_request, browse the layers' resources and then wake the load tasks.
// The change and structure tasks walk the layers by id, not by pointer.
int g_load_tasks_started = 0;
int g_change_channel = 0;

void enter_task() { open_self_interpreter(Env0); }
void leave_task() { close_self_interpreter(); }

}  // namespace

// This count only grows; the live number for a frame is its load_tasks.
int load_tasks_started() { return g_load_tasks_started; }

// ---- Structure requests ----

void xx_lock_ls_lock(daviri_flame* frame, const char* file, int line) { ch_lock(&frame->ls_lock, file, line); }
void unlock_ls_lock(daviri_flame* frame) { ch_unlock(&frame->ls_lock); }
void sleep_ls_lock(daviri_flame* frame, const void* channel) { ch_sleep_task(channel, &frame->ls_lock); }

void assert_ls(daviri_flame* frame, std::uint32_t bits) {
  xx_lock_ls_lock(frame, __FILE__, __LINE__);
  frame->ls_request |= bits & 0xf;
  wakeup_task(&frame->ls_request);
  // A frame without any structure task would leave the request to the next
  // 1-second tick, up to a second away: a new frame's first layer then
  // shows nothing for that long. The first task is started at once.
  const bool none = frame->ls_idle == 0 && frame->ls_busy_tasks == 0;
  unlock_ls_lock(frame);
  if (none) kick_structure_tasks();
}

void assert_ls_all(std::uint32_t bits) {
  for (daviri_flame* f = wf_next_qf(nullptr, kFrameOpen); f != nullptr; f = wf_next_qf(f, kFrameOpen)) assert_ls(f, bits);
}

// ---- Wait points ----

void _sleep_at_exit_task_wp(daviri_flame* frame, int relock) {
  wf_sleep_task(frame, &frame->exit_flag);
  if (relock != 0) wf_lock(frame);
}

void exit_task(void* argument);

void _wakeup_at_exit_task_wp(daviri_flame* frame) {
  wakeup_task(&frame->exit_flag);
  // exit_flag stays set from here until exit_task clears it, so a second call under wf_lock only
  // wakes the sleepers and starts no second task.
  if (frame->exit_flag == 0 && _check_exit_flame(frame) > 0) {
    frame->exit_flag = 1;
    create_task(&exit_task, frame, 4, "exit_task");
  }
}

void _sleep_at_redraw_wp(daviri_flame* frame, int relock) {
  wf_sleep_task(frame, &frame->redraw_wait);
  if (relock != 0) wf_lock(frame);
}

void _wakeup_at_redraw_wp(daviri_flame* frame) { wakeup_task(&frame->redraw_wait); }

void wakeup_at_redraw_wp(daviri_flame* frame) {
  wf_lock(frame);
  _wakeup_at_redraw_wp(frame);
  wf_unlock(frame);
}

void _set_pri_adj(daviri_flame* frame, win_flame* layer, std::int32_t value) {
  layer->priority_adjustment = value;
  _wakeup_at_redraw_wp(frame);
}

void wf_set_data_request(daviri_flame* frame, std::int32_t layer_id, std::int32_t count) {
  wf_lock(frame);
  if (!frame_closing(frame))
    if (win_flame* layer = _get_wf_ptr(frame, layer_id)) layer->data_requests = count;
  wf_unlock(frame);
}

// ---- Load tasks ----

void load_task(void* argument);

// The caller holds wf_lock. Starting from zero, ten wake-ups in a row leave wake_count at 10 and
// load_tasks at 7.
void _xx_wakeup_wf(daviri_flame* frame, win_flame* layer, const char*, int) {
  layer->flags |= kLayerLoadWork;
  ++frame->wake_count;
  // Counted at creation: a burst of wake-ups before any task has run
  // still starts no more than the limit.
  if (frame->load_tasks < kMaxLoadTasks) {
    ++frame->load_tasks;
    ++g_load_tasks_started;
    create_task(&load_task, frame, 2, "load_task");
  }
}

void wf_wakeup(daviri_flame* frame) {
  wf_lock(frame);
  if (!frame_closing(frame))
    for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next) _wakeup_wf(frame, layer);
  wf_unlock(frame);
}

// Takes off one wake-up, not all of them, and stops at 0.
void _reset_task_nos(daviri_flame* frame) {
  if (frame->wake_count > 0) --frame->wake_count;
}

// Returns a layer locked by _win_lock, which the caller must release, or null. Each pass uses up
// one wake-up, so with wake_count 2 and no fit layer the second pass reaches 0 and ends the
// search.
win_flame* touch_wf(daviri_flame* frame) {
  wf_lock(frame);
  for (;;) {
    if (frame_closing(frame)) break;
    _reset_task_nos(frame);
    win_flame* found = nullptr;
    for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next)
      if ((layer->flags & kLayerLoadWork) != 0 && (layer->flags & (kLayerHidden | kLayerRemoving)) == 0 &&
          layer->readers == 0)
        found = layer;
    if (found != nullptr) {
      // Cleared before the redraw, so a wake-up that comes during it sets the bit again and is not
      // lost.
      found->flags &= ~kLayerLoadWork;
      if (_win_lock(frame, found) != 0) continue;
      wf_unlock(frame);
      return found;
    }
    if (frame->wake_count == 0) break;
  }
  wf_unlock(frame);
  return nullptr;
}

void load_task(void* argument) {
  auto* frame = static_cast<daviri_flame*>(argument);
  for (;;) {
    wf_lock(frame);
    const bool waiting = frame->option == 0 && !frame_closing(frame);
    wf_unlock(frame);
    if (!waiting) break;
    sleep_sec(1);
  }
  enter_task();
  for (;;) {
    change_pri(nullptr, 2);
    win_flame* layer = touch_wf(frame);
    if (layer == nullptr) {
      wf_lock(frame);
      // The test and the decrement share one hold of wf_lock, so a wake-up coming just after sees
      // the lower count and can start a new task.
      if (frame->wake_count == 0 || frame_closing(frame)) {
        --frame->load_tasks;
        wf_unlock(frame);
        leave_task();
        return;
      }
      wf_unlock(frame);
      continue;
    }
    change_pri(nullptr, 4);
    bool locked = true;
    while ((layer->flags & kLayerRemoving) == 0) {
      const int result = win_flame_redraw(frame, layer);
      if (result == 0) break;
      // Zero ends the redraw and 2 asks for a look at pending removals; any other result draws
      // again at once.
      if (result != 2) continue;
      wf_lock(frame);
      if ((layer->flags & kLayerRemoving) != 0) {
        wf_unlock(frame);
        break;
      }
      if (_check_exit_flame(frame) > 0) {
        // The id is kept because the layer may be freed once its lock is given up for the exit
        // task.
        const std::int32_t id = layer->id;
        _win_unlock(frame, layer);
        locked = false;
        while (_check_exit_flame(frame) > 0) {
          _wakeup_at_exit_task_wp(frame);
          _sleep_at_redraw_wp(frame, 1);
        }
        // The id is looked up first, so the layer's flags are read only if it is still in the
        // frame.
        if (_get_wf_ptr(frame, id) != layer || (layer->flags & kLayerRemoving) != 0 || _win_lock(frame, layer) != 0) {
          wf_unlock(frame);
          break;
        }
        locked = true;
      }
      wf_unlock(frame);
    }
    if (locked) win_unlock(frame, layer);
  }
}

// ---- Exit task ----

void exit_task(void* argument) {
  auto* frame = static_cast<daviri_flame*>(argument);
  enter_task();
  for (;;) {
    wf_lock(frame);
    win_flame* layer = frame->layers;
    while (layer != nullptr && (layer->flags & kLayerRemoving) == 0) layer = layer->next;
    if (layer == nullptr) {
      wf_unlock(frame);
      break;
    }
    // Remembered now, because the layer is gone after exit_win_flame while the resource still
    // needs the closing exit_lock_resource call.
    resource_entry* resource = layer->resource;
    wf_unlock(frame);
    if (resource != nullptr) exit_lock_resource(resource, reinterpret_cast<void*>(1));
    wf_lock(frame);
    if (_win_wlock(frame, layer) == 0) {
      _ex_lock(frame);
      exit_win_flame(frame, layer);
      _ex_unlock(frame);
    }
    // Load tasks that stepped aside sleep here; they are woken after each attempt, whether or not
    // the layer was removed.
    _wakeup_at_redraw_wp(frame);
    wakeup_task(&frame->exit_flag);
    if (frame->layers == nullptr) std::fprintf(stderr, "EXIT NO FLAME!!!\n");
    wf_unlock(frame);
    if (resource != nullptr) exit_lock_resource(resource, nullptr);
  }
  wf_lock(frame);
  frame->exit_flag = 0;
  wf_unlock(frame);
  leave_task();
}

// ---- Change task ----

void change_task_qf(daviri_flame* frame) {
  wf_check_resource(frame);
  // The walk goes by id, with 0 as both start and end, because wf_lock is released between layers
  // and a pointer could go stale.
  for (std::int32_t id = get_next_wfid(frame, 0); id != 0; id = get_next_wfid(frame, id)) {
    wf_lock(frame);
    if (frame_closing(frame)) {
      wf_unlock(frame);
      return;
    }
    win_flame* layer = _get_wf_ptr(frame, id);
    if (layer == nullptr || _win_wlock(frame, layer) != 0) {
      wf_unlock(frame);
      continue;
    }
    _ex_lock(frame);
    // Raster content, a raster dirty bit or polygons give 1; a layer with only marks, or with
    // nothing yet, gives 2.
    const int kind =
        (layer->flags & (kLayerRasterDirty | kLayerHasRaster | kLayerHasPolygon)) != 0 ? 1 : 2;
    if (_change_win_flame(frame, layer, 0, kind) >= 0) _win_flame_dirty(frame, layer, nullptr, kLayerDirtyBits, 0);
    _ex_unlock(frame);
    _win_unlock(frame, layer);
    wf_unlock(frame);
  }
}

void change_task(void*) {
  enter_task();
  for (;;) {
    for (daviri_flame* f = wf_next_qf(nullptr, kFrameOpen); f != nullptr; f = wf_next_qf(f, kFrameOpen))
      change_task_qf(f);
    // The next pass comes after the timeout, or sooner through force_change_task. The timeout is
    // then deleted, so that one left over from an early wake cannot cut the next sleep short.
    new_timeout(&g_change_channel, 2);
    i_sleep_task(&g_change_channel, nullptr);
    del_timeout(&g_change_channel);
  }
}

void force_change_task() { wakeup_task(&g_change_channel); }

// ---- Structure tasks ----

namespace {

void load_structure_task(void* argument) {
  auto* frame = static_cast<daviri_flame*>(argument);
  enter_task();
  const int session = open_session(1);
  // The tick counted this task as busy when it started it.
  bool again = false;
  for (;;) {
    xx_lock_ls_lock(frame, __FILE__, __LINE__);
    if ((frame->ls_request & 0xf) != 0 || again) {
      frame->ls_request &= ~0xfu;
      wakeup_task(&frame->ls_request);
    } else {
      --frame->ls_busy_tasks;
      // With three tasks already idle this one ends, so a frame keeps at most three waiting. It
      // has left the busy count just above.
      if (frame->ls_idle > 2 || frame_closing(frame)) {
        unlock_ls_lock(frame);
        break;
      }
      // The task moves from the busy count to the idle count and back, so the ticks still see it
      // while it sleeps.
      ++frame->ls_idle;
      sleep_ls_lock(frame, &frame->ls_request);
      xx_lock_ls_lock(frame, __FILE__, __LINE__);
      --frame->ls_idle;
      ++frame->ls_busy_tasks;
      frame->ls_request &= ~0xfu;
    }
    unlock_ls_lock(frame);
    again = false;
    bool closing = false;
    for (std::int32_t id = get_next_wfid(frame, 0); id != 0 && !closing; id = get_next_wfid(frame, id)) {
      wf_lock(frame);
      closing = frame_closing(frame);
      win_flame* layer = closing ? nullptr : _get_wf_ptr(frame, id);
      if (layer == nullptr || layer->ls_busy != 0 || _win_lock(frame, layer) != 0) {
        wf_unlock(frame);
        continue;
      }
      // ls_busy marks the layer for the whole browse, which runs without wf_lock or the layer
      // lock, and keeps other structure tasks off it.
      layer->ls_busy = 1;
      browse_record record{};
      record.kind = 1;
      record.layer_id = id;
      record.session = session;
      record.progress = 100;
      record.frame = frame;
      set_surp(&record.sample,
               sample_rect(frame, qz_rect{0, 0, static_cast<float>(frame->width), static_cast<float>(frame->height)}),
               frame->resolution);
      mh* chain = add_mh(&frame->view, layer->chain);
      map_from_flame(chain, record.sample.points, record.sample.resolutions, kSurpPoints);
      free_mh(chain);
      resource_entry* resource = layer->resource;
      _win_unlock(frame, layer);
      wf_unlock(frame);
      if (resource != nullptr) browse_resource(resource, &record);
      wf_check_resource(frame);
      // A progress of 100 leaves the layer alone, 40 would mark it dirty, and 0 marks it dirty and
      // also asks for another pass.
      if (record.progress != 100) {
        std::fprintf(stderr, "D-7\n");
        win_flame_dirty(frame, id, nullptr, kLayerDirtyBits, 0);
      }
      if (record.progress == 0) again = true;
      // The layer may have been removed during the browse, so it is looked up again before it is
      // touched.
      wf_lock(frame);
      closing = frame_closing(frame);
      if (!closing)
        if (win_flame* still = _get_wf_ptr(frame, id)) still->ls_busy = 0;
      wf_unlock(frame);
    }
    wf_wakeup(frame);
    if (closing) {
      xx_lock_ls_lock(frame, __FILE__, __LINE__);
      --frame->ls_busy_tasks;
      unlock_ls_lock(frame);
      break;
    }
  }
  close_session(session);
  leave_task();
}

int tick_one(daviri_flame* frame, void*) {
  // The list lock is held: the counts are read without the frame's ls_lock,
  // which only the frame's own tasks change between switch points.
  if (frame->ls_idle == 0 && frame->ls_idle + frame->ls_busy_tasks < kMaxStructureTasksPerTick) {
    ++frame->ls_busy_tasks;
    create_task(&load_structure_task, frame, 3, "load_structure_task");
  }
  return 0;
}

// Starts the first structure task of a frame that has none; the tick
// starts any further ones.
int start_first_one(daviri_flame* frame, void*) {
  if (frame->ls_idle == 0 && frame->ls_busy_tasks == 0) {
    ++frame->ls_busy_tasks;
    create_task(&load_structure_task, frame, 3, "load_structure_task");
  }
  return 0;
}

// One immediate tick at a time walks the frames, however many requests
// came in before it ran.
bool g_kick_queued = false;

void structure_kick(std::intptr_t) {
  // Cleared before the walk, so that a request made during it can queue another kick.
  g_kick_queued = false;
  wf_apply_all_qf(&start_first_one, nullptr, kFrameOpen, 1);
}

}  // namespace

void kick_structure_tasks() {
  if (g_kick_queued) return;
  g_kick_queued = true;
  new_tick(&structure_kick, 0, 0);
}

void load_structure_tick(std::intptr_t) { wf_apply_all_qf(&tick_one, nullptr, kFrameOpen, 1); }

void init_load_structure() { new_tick(&load_structure_tick, 1, 0); }
