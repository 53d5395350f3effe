// The frames' background tasks: load tasks that redraw woken layers (at
// most 7 per frame), the exit task that frees removed layers, the change
// task that keeps every layer's type fitting its content, and the
// structure tasks that browse each layer's coordinate resource for the
// current view: the 1-second tick keeps them going, and a frame's first
// one starts at once on its first request.
#pragma once

#include "viewer/frame/frame_types.h"

#include <cstdint>

constexpr int kMaxLoadTasks = 7;
constexpr int kMaxStructureTasksPerTick = 4;

void init_load_structure();
void load_structure_tick(std::intptr_t);
// Starts, from the immediate tick, a structure task for every open frame
// that has none, so that a request need not wait for the 1-second tick.
void kick_structure_tasks();

void xx_lock_ls_lock(daviri_flame* frame, const char* file, int line);
void unlock_ls_lock(daviri_flame* frame);
void sleep_ls_lock(daviri_flame* frame, const void* channel);
void assert_ls(daviri_flame* frame, std::uint32_t bits);

void _xx_wakeup_wf(daviri_flame* frame, win_flame* layer, const char* file, int line);
#define _wakeup_wf(frame, layer) _xx_wakeup_wf((frame), (layer), __FILE__, __LINE__)
void wf_wakeup(daviri_flame* frame);
void _reset_task_nos(daviri_flame* frame);
win_flame* touch_wf(daviri_flame* frame);

void _sleep_at_exit_task_wp(daviri_flame* frame, int relock);
void _wakeup_at_exit_task_wp(daviri_flame* frame);
void _sleep_at_redraw_wp(daviri_flame* frame, int relock);
void _wakeup_at_redraw_wp(daviri_flame* frame);
void wakeup_at_redraw_wp(daviri_flame* frame);

void change_task(void*);
void change_task_qf(daviri_flame* frame);
void force_change_task();
void _set_pri_adj(daviri_flame* frame, win_flame* layer, std::int32_t value);
void wf_set_data_request(daviri_flame* frame, std::int32_t layer_id, std::int32_t count);

// Load tasks started and alive, for tests and the demo.
int load_tasks_started();
// assert_ls on every open frame.
void assert_ls_all(std::uint32_t bits);
