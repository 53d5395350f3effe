// The remote frame protocol as the switch speaks it: each operation one QN
// form headed by a symbol with the switch's "flame-id", sent to the view
// agent's "daviri" module, and the reply turned into the operation's
// answer. Requests and replies are echoed on standard output.
#pragma once

#include "app/mapframe/flame_switch.h"

#include "lang/values/value.h"

// The form (HEAD ARG ...) with "flame-id" (and, when asked, "format" and
// "quality") on the head.
qn_sexp* switch_form(const flame_switch* sw, const char* head, bool with_format, std::initializer_list<qn_sexp*> args);
// Sends the form (echoed " <- " and " -> ") under view_agent_session_lock:
// the reply, never null-as-failure (an error value instead).
qn_sexp* send_switch_form(flame_switch* sw, const char* method, qn_sexp* form);

// ---- Replies ----

// The reply when it is an integer, else the fallback.
std::int32_t reply_integer(qn_sexp* reply, std::int32_t fallback);
// A redraw reply into the plane: a non-zero integer first element makes
// the reply the plane; anything else an empty kind-1 plane. The answer.
// A plane whose rectangle is reversed or reaches outside (0 0 max_width
// max_height), raw bytes other than four per cell, or an image of another
// size than its rectangle is refused (empty plane, 0, a line on standard
// error).
std::int32_t read_redraw_reply(qn_sexp* reply, daviri_plane* plane, int max_width, int max_height);
// The same checks alone.
bool plane_fits(qn_sexp* reply, int max_width, int max_height);
// An insert reply (N ID ...): the ids written into the chain in order
// while both last; N, or -1 for another shape.
int read_insert_reply(qn_sexp* reply, query_thread* chain);
// A loading list ((rc ITEM ...) (wf ITEM ...)) into the report; fields of
// missing groups or items stay as they were; a value that is not an
// integer stops the reading.
void read_loading_list(qn_sexp* reply, switch_loading_status* out);

// ---- Remote operations (mode 2) ----

int remote_open(flame_switch* sw);
void remote_close(flame_switch* sw);
int remote_status(flame_switch* sw, frame_status* out, int use_cache);
std::int32_t remote_set_status(flame_switch* sw, frame_status* status);
int remote_set_overlay(flame_switch* sw, const l_char* url, std::uint32_t value, std::uint32_t mask);
std::int32_t remote_click(flame_switch* sw, daviri_status* status, daviri_plane* plane, int x, int y);
std::int32_t remote_zoom(flame_switch* sw, daviri_plane* plane, float factor);
std::int32_t remote_move(flame_switch* sw, int x0, int y0, int x1, int y1);
std::int32_t remote_rotate(flame_switch* sw, float x0, float y0, float x1, float y1);
std::int32_t remote_redraw(flame_switch* sw, daviri_plane* plane, int x0, int y0, int x1, int y1);
void remote_indicate(flame_switch* sw, daviri_status* status, int x, int y);
std::int32_t remote_purge_select(flame_switch* sw);
query_thread* remote_get_query(flame_switch* sw);
int remote_query_op(flame_switch* sw, const char* head, query_thread* chain);
int remote_insert_query(flame_switch* sw, query_thread* chain);
int remote_delete_query(flame_switch* sw, std::int32_t id);
int remote_warp(flame_switch* sw, int kind, const float* rect, const float* point, float resolution, float angle,
                const l_char* target);
int remote_loading_status(flame_switch* sw, switch_loading_status* out);

// The one-second redraw tick of remote switches and its step.
void start_redraw_tick(flame_switch* sw);
void stop_redraw_tick(flame_switch* sw);
void qvagent_redraw_step(flame_switch* sw);

// Clears and frees the cached status (under the lock).
void invalidate_cached_status(flame_switch* sw);
