// Beams: the questions a radar asks its data servers. The loading pass
// asks for a query thread's data over a rectangle and resolution range of
// the view; that request becomes one beam per data server carrying every
// lump of that server the frame's layers use, sent as one remote request
// of pmd-query forms. The answered resource pairs pass a resource stage
// (their loads are started) and an insert stage (each waits until it and
// its route from the view's base are ready, then enters the frame). Each
// stage is one of the radar's three work queues, newest item first.
#pragma once

#include "lang/values/value.h"
#include "runtime/queues/queue.h"
#include "viewer/radar/lump/lump.h"
#include "viewer/radar/radar.h"

#include <optional>

struct url_t;

// Counters of the loading status these stages keep.
constexpr int kCounterQueued = 0;
constexpr int kCounterBeams = 15;
constexpr int kCounterResourceLists = 16;

// Most resource pairs one beam's answer may bring in.
constexpr int kBeamPairsMax = 4096;

struct beam_data {
  radar_text key;  // the data server's host name
  qn_sexp* form = nullptr;
  float rect[4] = {0, 0, -1, -1};
  std::int32_t qt_id = 0;
  float reso_lo = 0, reso_hi = 0;
  std::optional<radar_text> base_url;
  lump* lumps = nullptr;  // copies, owned by the beam
  radar* owner = nullptr;
};
struct beam {
  queue_node node;
  beam_data* data;
};

struct beam_to_resource_data {
  qn_sexp* list = nullptr;
  std::int32_t qt_id = 0;
  radar* owner = nullptr;
};
struct beam_to_resource {
  queue_node node;  // key "beam_to_resource"
  beam_to_resource_data* data;
};

// Sets the three queues' workers and mark functions; new_radar calls it.
void setup_beam_queues(radar* r);
// The workers of the three queues (argument the queue): one per host for
// beams, one per radar for resource lists and for insertion.
void beam_task(void* queue);
void beam_load_resource_task(void* queue);
void beam_insert_task(void* queue);

// ---- Asking (the caller holds radar_lock) ----

// Null when handled or refused, the integer -1 without thread qt_id.
qn_sexp* beam_to_lump(radar* r, const float* rect, float lo, float hi, std::int32_t qt_id);
void beam_to_remote(radar* r, const float* rect, float lo, float hi, qn_sexp* form, std::int32_t qt_id);
// The lumps of the nodes whose coordinate systems the URLs name, each
// lump once, as a private list of copies.
lump* gather_beam_lumps(radar* r, const radar_text* crd_urls, int count);
// One beam per host and port of the private list (consumed); the number
// of beams queued.
int queue_beams(radar* r, lump* lumps, const float* rect, float lo, float hi, qn_sexp* form, std::int32_t qt_id,
                const std::optional<radar_text>& base_url);

// ---- Sending ----

// The lump's database path as a beam carries it: without "db.pmd".
radar_text beam_db_path(const lump* l);
// Converts rect and [lo, hi] into the lump's coordinate system: 0, or -1
// when no mapping from the base to the lump's URL resolves.
int beam_convert(int session, const l_char* base_url, const lump* l, float* rect, float* lo, float* hi);
// The pmd-query element of one lump for a converted request.
qn_sexp* pmd_query_element(const lump* l, const float* rect, float lo, float hi);
// (Sequence () (Define qr (quote FORM)) (List ELEMENT...)).
qn_sexp* beam_request_body(qn_sexp* form, qn_sexp* elements);
// The concatenated pair lists of a reply, the last element's first; at
// most kBeamPairsMax pairs.
qn_sexp* beam_reply_list(qn_sexp* reply);
// One beam's work: the request sent when a lump is left, the answer handed
// on. Its lump copies are freed.
void serve_beam(int session, beam_data* b);

// The transport of beam requests: (session, URL, body) to the realised
// reply. Tests put their own; null goes back to the sessions.
using beam_remote_fn = qn_sexp* (*)(int session, const url_t* url, qn_sexp* body);
void set_beam_remote(beam_remote_fn remote);

// ---- Resources ----

void insert_beam_to_resource(radar* r, qn_sexp* list, std::int32_t qt_id);
// The pairs of the list that are two strings, each pair only at its last
// occurrence, in list order.
qn_sexp* beam_kept_pairs(qn_sexp* list);
void beam_load(radar* r, qn_sexp* list, std::int32_t qt_id);
// 0 when the insert item's object URL equals url, else -1.
int insert_check(SYS_QUEUE* queue, queue_node* item, void* url);

// ---- Inserting ----

// One pass of the insert task: 0 go on at once, a positive number of
// seconds to sleep first, -1 end (nothing left or the radar detaching).
int beam_insert_pass(radar* r, int session, queue_node** last_back);

// How the first inserted resource becomes the base: the go-to of the frame
// to the coordinate system and the view's rectangle and resolution after
// it. Installed by the zoom operations; without them the base URL is set
// and the view left alone.
struct beam_base_hooks {
  int (*goto_base)(radar* r, int session, const l_char* crd_url) = nullptr;
  float (*win_rect)(radar* r, float* rect) = nullptr;
};
void set_beam_base_hooks(const beam_base_hooks& hooks);

void free_load_to_beam(beam* item);
void free_beam_to_resource(beam_to_resource* item);
void free_resource_to_insert(queue_node* item);
