// The three loading pipes of the tile requests, one worker per server and
// pipe: stage 1 waits for a reply and looks at it, stage 2 streams its
// data in, stage 3 applies it to the resource under the exclusive load
// flag. A request's tiles carry kDmInFlight from the moment it is queued
// until its last stage is done with it, so that no scan frees them while
// an item points at them.
#pragma once

#include "runtime/lstring.h"
#include "viewer/frame/tiles/draw_matrix.h"

#include <cstdint>
#include <string>

struct qn_sexp;
struct resource_entry;

// Sets up the three queues (once).
void init_dm_pipes();

// What one tile request carries through the pipes.
struct tile_request {
  qn_sexp* reply = nullptr;  // the delayed answer, then the payload
  resource_entry* resource = nullptr;
  std::int32_t requester = 0;
  std::int32_t limit = -1;  // -1: no size test
  draw_matrix* tile = nullptr;
  dm_request_list list;
  std::int32_t estimated_seconds = 0;
  int kind = 2;  // 2 point data, 3 QN tile
  std::string host;
  std::int64_t sent_ms = 0;  // when it was sent (steady clock)
  // How long the server took over it: from its sending, or from the
  // server's previous reply when that came later (one connection answers
  // in turn), to the end of its data.
  std::int64_t took_ms = 0;
};
// Queues the sent request (made with new; the pipes delete it) on stage 1
// under the server's key (a d_alloc'd l-string the item keeps), waiting
// while the key has 5 requests out. The listed tiles are in flight.
void queue_tile_request(l_char* server_key, tile_request* request);

// Stage 1's look at a reply, for the pipe and the tests: the outcome, and
// on "large" the requesting tile's estimate and split level set and its
// want renewed; failed and too large unlist the tiles (under dm_lock).
// Ok: *payload is what goes on.
enum class tile_stage1 { go_on, too_large, failed };
tile_stage1 dm_check_reply(tile_request* request, qn_sexp* reply, qn_sexp** payload);

// Requests out and not yet applied (all three pipes), for the scan and
// the demo's idle test.
int dm_requests_out();
// Items waiting for stage 2 or streaming in.
int dm_streaming_items();
// Aborts every request whose data is streaming in; with `wait`, waits
// until stage 2 has let go of each (the scan's step before it frees
// tiles; a draw asking for the abort does not wait).
void dm_abort_loading(bool wait);
// The 10-second check of a draw wanting a tile of a server with a request
// out: true (and the abort asked for) when its start plus estimate are
// more than 10 s from now.
bool dm_pending_too_far(const l_char* server_key);

// The exclusive load flag, taken by the scan and by stage 3; the holder is
// remembered, so that a purge asked for by the holder itself does not wait
// on itself.
void take_exclusive();
void give_exclusive();
bool holds_exclusive();

// What a reply that streamed in whole teaches about its server: `bytes`
// of point data in `ms` milliseconds since the request was sent go into
// the server-info table as the host's throughput (the entry made when
// new, a fall smoothed), the host gets its speed byte, and a reply that
// came more than 10 s after its estimate marks the server slow: its next
// requests are size tested.
void dm_learn_speed(const std::string& host, std::int64_t bytes, std::int64_t ms, std::int32_t estimated_seconds);
std::int64_t dm_now_ms();

// The collector's marks: the pending replies of the server entries.
void gc_dm();
