// The view agent's calls back to its viewers: each frame event and each
// change of a radar's loading counters is sent, as "win-flame-event" or
// "win-flame-indicate-event" with the frame's id, on the connection the
// frame was opened on. Frames and radars raise their events on their own
// tasks, often under their locks, so the events are queued there and one
// sender task of the agent writes them out.
#pragma once

#include "viewer/radar/radar.h"

#include <cstdint>

// At most this many events wait to be sent; more are dropped (and logged)
// until the sender catches up. Repeated redraw and counter events of one
// frame are merged into the one already waiting.
constexpr int kAgentEventQueueMax = 256;

// The hooks the agent's frames call (see agent_frames.h).
void queue_frame_event(std::int32_t frame_id, int kind, void* data);
void queue_indicate_event(std::int32_t frame_id, const radar_indicate* counters);

// Events waiting and events dropped so far (for tests and the log).
int agent_events_waiting();
int agent_events_dropped();
