// The resource loader: lists of resource URLs into loaded entries.
//
// Requests for registered resources are answered at once; new URLs are
// queued once per URL and kind (later requests join the first), looked up
// in the resource disk cache, and otherwise fetched from their server in
// batches of up to 20, one server request carrying a meta Get and a data
// Get for each. Replies become entries through the type's creator, and the
// data document is evaluated in the data environment of the entry.
#pragma once

#include "lang/values/value.h"
#include "runtime/queues/queue.h"
#include "runtime/url/url.h"
#include "viewer/resource/registry/registry.h"

#include <cstdint>

// One load request, also the item of the loader's queues. Plain data: it
// is made zero-filled by new_lrw and released by the free functions.
struct LOAD_RESOURCE_WORK {
  queue_node node;                   // link, key (owned), order 0, queue, insert site
  std::int32_t priority;             // 0 is served first
  LOAD_RESOURCE_WORK* next;          // the caller's list
  LOAD_RESOURCE_WORK* batch;         // the next request of a batch
  std::int32_t kind;                 // 0 resource, 1 coordinate unit only
  url_t url;                         // the entry URL
  std::int32_t state;                // see below
  std::int32_t disposal;             // set by dispose_lrw
  resource_entry* entry;
  qn_sexp* meta;                     // the meta reply (extensions: the fetched form)
  void (*completion)();              // extension requests: called when it ends
  void* wake;                        // where the requester sleeps: its list's head
  qn_sexp* data;                     // the data reply, or the cached data form
  l_char* target;                    // target URL text from the meta form (owned)
  const res_type_entry* type_row;
  qn_sexp* reply;                    // batch head: the server's delayed reply
  std::uint8_t second;               // 1 when the batch also asked for the data forms
  const char* mode;                  // "meta", "data" or "children"
  LOAD_RESOURCE_WORK* first_link;    // next in first_list
  LOAD_RESOURCE_WORK* first_joined;  // first request that joined this one
  LOAD_RESOURCE_WORK* next_joined;   // next request joined to the same first one
};

// Request states; a negative state is a failure code.
enum : std::int32_t {
  kLrwDone = 0,
  kLrwLoading = 1,
  kLrwMade = 2,
  kLrwJoined = 4,
};

// Failure codes.
enum : std::int32_t {
  kLrwNoCategory = -1,
  kLrwCategoryEmpty = -2,
  kLrwCategoryNotString = -3,
  kLrwNoType = -4,
  kLrwHeaderRefused = -5,
  kLrwCreatorFailed = -6,
  kLrwNoDataForm = -7,
  kLrwDataFailed = -8,
  kLrwNoScheme = -9,
  kLrwServerFailed = -10,
};

// Most requests of one server request, and most such batches waiting for
// their replies per server.
constexpr int kLrwBatchMax = 20;
constexpr int kLrwPendingBatches = 4;

// ---- What the loader asks of the servers, replaceable for tests ----

struct loader_remote {
  // A session for one worker task, and its end.
  int (*open)() = nullptr;
  void (*close)(int session) = nullptr;
  // Sends the body (one (List FORM...) form) to the addressee's server and
  // answers the reply, possibly a delayed value read later.
  qn_sexp* (*send)(int session, const url_t* addressee, qn_sexp* body) = nullptr;
};
void set_loader_remote(const loader_remote& remote);
const loader_remote& get_loader_remote();

// ---- Requests and lists ----

LOAD_RESOURCE_WORK* new_lrw(LOAD_RESOURCE_WORK* list);
void load_resource_list(LOAD_RESOURCE_WORK* list, int priority_offset, int wait);
// The entry, or null when the load failed; nothing stays allocated.
resource_entry* load_resource(int session, const url_t* url, int priority_offset);
resource_entry* get_lrw(LOAD_RESOURCE_WORK* list, const url_t* url);
void wait_setup_resource(LOAD_RESOURCE_WORK* list);
void free_lrw_req_next(LOAD_RESOURCE_WORK* list);
void free_lrw_que_next(LOAD_RESOURCE_WORK* batch);
int dispose_lrw(LOAD_RESOURCE_WORK* list, int value);
int lr_extend(resource_entry* entry, void (*completion)());
void set_lrw_err(LOAD_RESOURCE_WORK* request, int code);
int check_lrw_status(LOAD_RESOURCE_WORK* request, const std::int32_t* states, int count,
                     std::uint32_t value, std::uint32_t mask);
// 5 failed, 4 loaded, 1 loading, 0 unknown (kind 1: 4 once the unit is known).
int resource_check(const l_char* url_text, int kind);
// 0 for ".crd", ".vct" and ".lst" files, else 2.
int get_que_pri(const url_t* url);

// The disk cache task's resource writer: every loaded entry not yet in the
// resource cache is written, paced with pauses of 1 s after 1, 2, 4, ...
// writes; the cache file is closed at the end.
void resource_cache_invoke();

// The six queues and the disposer, and the disk cache task's writers
// (routes, then resources), then the loader's lines of the globals dump;
// once.
void init_load_resource();
// Writes section "resource" of the globals dump (nothing while no dump is
// open): res_lock, the six queues and first_list.
void resource_global();

// Requests made and not yet freed (for tests and leak checks).
int lrw_live_count();
