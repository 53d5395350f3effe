// Map frames: the frame list with ids and sequence numbers, the per-frame
// lock records, the states from creation to freeing with the zombie tick,
// the deferred events, and the status records through which the widget
// reads and sets a frame.
//
// Names with a leading underscore expect the caller to hold the guarding
// lock (wf_lock unless said otherwise); the others take it themselves.
// Operations on a closing frame (closed, zombie or dead) answer 0, null or
// -1 and change nothing.
#pragma once

#include "viewer/frame/frame_types.h"
#include "viewer/resource/status/daviri_status.h"

#include <cstdint>

// ---- Globals ----

constexpr int kLockNumberFrame = 540;
constexpr int kLockNumberIrq = 530;
constexpr int kLockNumberIn = 550;
constexpr int kLockNumberIom = 560;
extern SEM* daviri_flame_lock;
extern SEM* irq_lock;
extern SEM* in_lock;
extern SEM* iom_lock;
extern daviri_flame* daviri_flame_list;
extern std::int32_t system_qfid;
extern std::int32_t qf_zonbie_count;

// Largest frame side in cells.
constexpr std::int32_t kFrameMaxSide = 16384;

// Creates the globals and locks once, installs the lock tracer and starts
// the change task; later calls change nothing.
void init_win_flame();

// The frames' clock in seconds; tests replace it (null: get_qntime).
std::uint32_t frame_clock();
void set_frame_clock(std::uint32_t (*clock)());

// ---- Lock records ----

void ch_lock(ch_lock_rec* record, const char* file, int line);
void _ch_lock(ch_lock_rec* record, const char* file, int line);  // under daviri_flame_lock
void ch_unlock(ch_lock_rec* record);
void _ch_unlock(ch_lock_rec* record);
// Frees the record and sleeps on channel; the caller takes it again.
void ch_sleep_task(const void* channel, ch_lock_rec* record);
bool _ch_locked(const ch_lock_rec* record);

void xx_wf_lock(daviri_flame* frame, const char* file, int line);
#define wf_lock(frame) xx_wf_lock((frame), __FILE__, __LINE__)
void wf_unlock(daviri_flame* frame);
// Releases wf_lock and sleeps on channel; wf_lock is not taken again.
void wf_sleep_task(daviri_flame* frame, const void* channel);
bool wf_locked(const daviri_flame* frame);

void ex_lock(daviri_flame* frame);
void ex_unlock(daviri_flame* frame);
void _ex_lock(daviri_flame* frame);
void _ex_unlock(daviri_flame* frame);

// Prints every frame lock record held past the monitor's time-out.
void _indicate_flame_lock(int* reported);

// ---- Frames ----

inline bool frame_closing(const daviri_flame* frame) { return (frame->status & kFrameClosing) != 0; }

daviri_flame* wf_open();
// The new sequence number, or 0 (null or closing frame).
std::int32_t wf_close(daviri_flame* frame);
daviri_flame* wf_new_qf();
daviri_flame* _wf_new_qf();  // under daviri_flame_lock
std::int32_t _get_new_qfid();
daviri_flame* wf_get_qf_from_id(std::int32_t id);
daviri_flame* wf_next_qf(daviri_flame* frame, std::int32_t mask);
// fn(frame, data) for every frame of the mask in list order until a
// negative result, which is returned (else 0).
int wf_apply_all_qf(int (*fn)(daviri_flame* frame, void* data), void* data, std::int32_t mask, int hold);
std::int32_t _get_env_seq(daviri_flame* frame);

// ---- Status records ----

// The frame's full status: the list-level record and what only the
// widget sees.
struct frame_status {
  daviri_status s;
  std::int32_t code;
  flame_event_fn callback;
  std::intptr_t callback_argument;
  std::int32_t option;
  daviri_layer_status* base_status;
  std::int32_t data_requests;
  std::int32_t info_requests;
  std::int32_t image_fetches;
  std::int32_t info_tasks;
  std::uint8_t busy;
};
enum : std::uint32_t {
  kStatusCode = 0x200,
  kStatusInfo = 0x10,
  kStatusCallback = 0x20,
  kStatusOption = 0x40,
  kStatusCounts = 0x400,
  kStatusRadar = 0x800000,
  kStatusInfoError = 0x80000000u,
};
enum : std::uint8_t {
  kBusyLoad = 0x80,
  kBusyExit = 0x40,
  kBusyStructure = 0x20,
  kBusyRedraw = 0x10,
};

void wf_init_status(frame_status* record);
void wf_free_status(frame_status* record);
void wf_free_layer_status(daviri_layer_status* list);
void wf_status(daviri_flame* frame, frame_status* record);
// The new sequence number, 0 for a closing frame, -1 for a refused size.
std::int32_t wf_set_status(daviri_flame* frame, frame_status* record);

// ---- Events ----

void __call_flame_event(daviri_flame* frame, int kind);
void _call_flame_insert_event(daviri_flame* frame);
void call_flame_insert_event(daviri_flame* frame);
void _call_flame_change_base_event(daviri_flame* frame);
void _call_re_base_lock(daviri_flame* frame);

// ---- Zombie tick ----

void qf_zonbie_tick(std::intptr_t);

// ---- Radar ----

// The radar module installs how a frame attaches, runs, detaches and wakes
// its radar; without them a frame has no radar.
struct frame_radar_hooks {
  void (*attach)(daviri_flame* frame) = nullptr;
  void (*detach)(daviri_flame* frame) = nullptr;
  void (*status)(daviri_flame* frame, int state) = nullptr;
  void (*wake_window)(daviri_flame* frame) = nullptr;
};
void set_frame_radar_hooks(const frame_radar_hooks& hooks);
// Attaches the frame's radar: 1, or 0 when no radar is installed.
int attach_radar(daviri_flame* frame);
void detach_radar(daviri_flame* frame);
void radar_status(daviri_flame* frame, int state);
void wake_window_management(daviri_flame* frame);

// Resizes the frame's planes to its width and height (under wf_lock),
// keeping what the old old_width x old_height planes showed about the
// centre cell; new cells have no colour and the whole frame is redrawn.
void _wf_change_size(daviri_flame* frame, int old_width = 0, int old_height = 0);

// Installs the frames' answers to the resource model's questions about
// frames (which frames show which resources, structure re-checks).
void install_frame_answers();
