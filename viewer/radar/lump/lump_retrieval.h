// Lump retrieval: a task per radar finds coordinate-system nodes without
// lumps, a worker per data server fetches their lump lists, and a worker
// per lump URL fetches each new lump's metadata (pmd-status) and links it.
#pragma once

#include "lang/values/value.h"
#include "runtime/queues/queue.h"
#include "viewer/radar/lump/lump.h"

struct url_t;

// What an item of the two lump queues carries.
struct t_retrieve_data {
  radar_text key;  // the server key, or the lump's URL
  radar_text crd_url;
  radar_text object_url;
  lr entry;        // second queue only
  radar* owner = nullptr;
};
// An item of the two lump queues: the queue's header, then the data.
struct t_retrieve {
  queue_node node;
  t_retrieve_data* data;
};

extern SYS_QUEUE lump_que_1;
extern SYS_QUEUE lump_que_2;

// Sets up both queues; once, after init_radar.
void init_radar_lump();
// Starts the radar's retrieval task when it has none and wakes it.
void wakeup_retrieve_lump_task(radar* r);
void _wakeup_retrieve_lump_task(radar* r);
// A new lump from a pmd-status request to the lump's server (not yet in
// the global list), or null.
lump* setup_radar_lump(int session, const l_char* name, const l_char* db_path);
// One scan of the radar's ring (the retrieval task's pass).
void retrieve_lump(radar* r);
void _retrieve_lump(radar* r);
void free_t_retrieve(t_retrieve* item);

// The transport of the pmd-status request: (session, URL, forms) to the
// realised reply. Tests put their own; null goes back to the sessions.
using lump_remote_fn = qn_sexp* (*)(int session, const url_t* url, qn_sexp* forms);
void set_lump_remote(lump_remote_fn remote);
