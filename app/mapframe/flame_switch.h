// The frame switch: the one door through which a map-frame widget reaches
// its frame. A switch is idle (no frame), local (a frame of this process
// with its radar) or remote (a frame kept by a view agent, reached through
// a session). Each frame and radar operation has one entry here that runs
// it locally, answers a neutral value when idle, or sends it to the agent
// as a form, so the widget's code is the same in every mode.
#pragma once

#include "viewer/frame/frame.h"
#include "viewer/radar/radar.h"
#include "viewer/resource/status/daviri_plane.h"

#include <cstdint>

enum : std::int32_t { kSwitchIdle = 0, kSwitchLocal = 1, kSwitchRemote = 2 };

constexpr int kLockNumberViewAgentSession = 745;
constexpr int kSwitchBuckets = 101;

struct flame_switch {
  flame_switch* next = nullptr;  // chain in the switch table
  daviri_flame* local = nullptr;  // local mode only
  std::int32_t remote_id = 0;  // the agent's frame id; 0 none; the table key
  l_char* format = nullptr;  // owned; sent with click and redraw
  l_char* quality = nullptr;
  std::int32_t mode = kSwitchIdle;
  url_t agent_url{};
  int session = 0;
  std::int32_t redraw_pending = 0;
  std::int32_t status_valid = 0;
  daviri_status cached{};
  flame_event_fn event_callback = nullptr;
  std::intptr_t event_data = 0;
  radar_indicate_fn indicate_callback = nullptr;
  void* indicate_data = nullptr;
  radar_condition_fn condition_callback = nullptr;
  void* condition_data = nullptr;
};

// The loading report as the widget sees it: the radar part, then the part
// the switch adds from the frame's status.
struct switch_loading_status {
  std::int32_t beam = 0;
  // 0-6 loading per resolution step, 7-13 ready per step, 14 load to beam,
  // 15 beam to resource, 16 retrieve 1, 17 retrieve 2, 18 state word.
  std::int32_t counters[19] = {};
  std::uint8_t radar_flags = 0;  // 0x80 search loading, 0x40 layer management, 0x20 base change
  std::int32_t data_requests = 0;
  std::int32_t indicate_requests = 0;
  std::int32_t image_requests = 0;
  std::int32_t indicate_count = 0;
  std::uint8_t frame_flags = 0;  // 0x80 drawing, 0x40 exiting, 0x20 loading structure, 0x10 dirty
};

extern SEM* view_agent_session_lock;

// The lock and the table (once), and "win-flame-event" and
// "win-flame-indicate-event" bound in Env0.
void init_qv_flame_switch();

// ---- The switch table: remote ids to switches ----

flame_switch* search_sw_id(std::int32_t id);
void insert_sw_hash(flame_switch* sw);
// Leaves the table; a record with remote id 0 (never entered) changes
// nothing.
void delete_sw_hash(flame_switch* sw);
// The bucket of an id: id modulo 101 (never negative).
int sw_bucket(std::int32_t id);

// ---- Modes ----

// Sets the mode (0 idle, 1 local, 2 remote with the agent's URL); keeps
// copies of format and quality (null: none). 0, or -1 when the remote
// mode has no usable URL or the agent does not open a frame. Parameter and
// peripheral are not used.
int call_wf_set_flame_switch(flame_switch* sw, std::int32_t mode, const l_char* agent_url, const l_char* parameter,
                             const l_char* peripheral, const l_char* format, const l_char* quality);
// Returns the switch to idle and frees what it holds; for the widget's
// destruction.
void free_flame_switch(flame_switch* sw);

// ---- Frame operations ----

int call_wf_status(flame_switch* sw, frame_status* out, int use_cache);
std::int32_t call_wf_set_status(flame_switch* sw, frame_status* status);
int call_wf_set_overlay(flame_switch* sw, const l_char* url, std::uint32_t value, std::uint32_t mask);
std::int32_t call_wf_click(flame_switch* sw, daviri_status* status, daviri_plane* plane, int x, int y);
std::int32_t call_wf_zoom(flame_switch* sw, daviri_plane* plane, float factor);
std::int32_t call_wf_move(flame_switch* sw, int x0, int y0, int x1, int y1);
std::int32_t call_wf_rotate(flame_switch* sw, float x0, float y0, float x1, float y1);
std::int32_t call_wf_redraw(flame_switch* sw, daviri_plane* plane, int x0, int y0, int x1, int y1);
void call_wf_indicate(flame_switch* sw, daviri_status* status, int x, int y, int mode);
std::int32_t call_wf_purge_select(flame_switch* sw);

// ---- Radar operations ----

query_thread* call_wf_radar_get_query(flame_switch* sw);
int call_wf_radar_set_query(flame_switch* sw, query_thread* chain);
int call_wf_radar_replace_query(flame_switch* sw, query_thread* chain);
int call_wf_radar_insert_query(flame_switch* sw, query_thread* chain);
int call_wf_radar_delete_query(flame_switch* sw, std::int32_t id);
void call_wf_radar_set_indicate_event(flame_switch* sw, radar_indicate_fn fn, void* data);
void call_wf_radar_set_condition_event(flame_switch* sw, radar_condition_fn fn, void* data);
// Kind 1 rectangle ((x0 y0) (x1 y1)), kind 2 point (x y), kind 3 the whole
// resource; rect and point may be null when the kind does not use them.
int call_wf_radar_warp(flame_switch* sw, int kind, const float* rect, const float* point, float resolution,
                       float angle, const l_char* target);
int call_wf_loading_status(flame_switch* sw, switch_loading_status* out);


// How a request reaches the agent: remote_session by default; tests put
// an agent of their own in between. Answers the reply value.
using switch_request_fn = qn_sexp* (*)(flame_switch* sw, const l_char* method, qn_sexp* forms);
void set_switch_request_hook(switch_request_fn fn);
