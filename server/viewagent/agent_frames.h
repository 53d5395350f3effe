// The view agent's "daviri" module: frames of this process kept for
// remote viewers, each named by a frame id, and the qv-flame-* builtins
// that run the viewer's forms on them and answer in the protocol's shapes.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"
#include "viewer/frame/frame_types.h"
#include "viewer/radar/radar.h"
#include "viewer/resource/status/daviri_plane.h"

#include <cstdint>

// Binds every qv-flame-* builtin in env.
void bind_agent_frame_builtins(qnisp_env* env);

// The frame of an id (null for none); for tests and the agent's log.
daviri_flame* agent_frame(std::int32_t id);
// Closes every frame the agent keeps.
void close_agent_frames();

// The plane list (SEQ (X0 Y0 X1 Y1) "raw" BYTES) of a pixel plane.
qn_sexp* plane_to_list(const daviri_plane& plane);

// Called for each frame event of an agent frame: the agent reports it to
// its viewer (null: the events are dropped).
using agent_event_fn = void (*)(std::int32_t frame_id, int kind, void* data);
void set_agent_event_hook(agent_event_fn fn);

// Called with a frame's radar loading counters each time they change.
using agent_indicate_fn = void (*)(std::int32_t frame_id, const radar_indicate* counters);
void set_agent_indicate_hook(agent_indicate_fn fn);

// The connection (interpreter id) the frame was opened on; 0 none.
std::uint32_t agent_frame_connection(std::int32_t id);

// Redraw replies whose data block went back to the heap when their
// connection's next request came (for tests and the log).
std::int64_t agent_planes_given_back();

// Writes a form to the agent's log as the request log hook does.
void log_agent_form(const char* name, qn_sexp* form);

// Called with the builtin's name and form for each request (the log).
using agent_log_fn = void (*)(const char* name, qn_sexp* form);
void set_agent_log_hook(agent_log_fn fn);
// Warps and query threads may name only URLs that begin with the prefix
// (null: any).
void set_agent_url_prefix(const l_char* prefix);
