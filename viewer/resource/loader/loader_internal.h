// The loader's shared state: its queues, the first list, the ending of
// requests and the stages' entry points. Functions with a leading
// underscore expect res_lock held.
#pragma once

#include "viewer/resource/loader/loader.h"

#include <string>
#include <vector>

extern SYS_QUEUE res_q0;
extern SYS_QUEUE res_q1;
extern SYS_QUEUE res_q2;
extern SYS_QUEUE res_extend;
extern SYS_QUEUE res_lp1;
extern SYS_QUEUE res_disposer;
extern LOAD_RESOURCE_WORK* first_list;

inline LOAD_RESOURCE_WORK* lrw_of(queue_node* node) { return reinterpret_cast<LOAD_RESOURCE_WORK*>(node); }

// The URL of a request as text (empty without a scheme).
std::u32string lrw_url_text(const LOAD_RESOURCE_WORK* request);
std::u32string url_record_text(const url_t* url);
// Gives the request the server key of the URL (replacing an old one).
void set_lrw_key(LOAD_RESOURCE_WORK* request, const url_t* url);
void free_lrw(LOAD_RESOURCE_WORK* request);

// res_lock helpers: take, release, and sleep on a channel with it released
// and taken again.
void lock_res();
void unlock_res();
void sleep_res(const void* channel);

// First list.
LOAD_RESOURCE_WORK* _search_first_list(const std::u32string& url, int kind);
void _insert_first_list(LOAD_RESOURCE_WORK* request);

// Ending a request: the state, the entry's flags, the waiters and the
// joined requests; _res_end_op also takes it off the first list.
void _res_end_op(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry);
void res_end_op(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry);
void _res_end_op_2(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry);
// Ending an extension request; the second form calls the completion.
void _res_end_op_extend(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry, std::uint32_t clear);
void res_end_op_extend(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry, std::uint32_t clear);

// The worker frame: claims a key of the queue, opens the worker's
// session, serves cycles until serve() answers false, then lets go.
void lrw_worker_frame(SYS_QUEUE* queue, bool (*serve)(SYS_QUEUE* queue, const l_char* key, int session),
                      bool pause_for_collector);

// One request of the key: the first of priority 0, else the first of the
// smallest priority present; null when the key has none. Every stage takes
// its requests this way, so that which requests go first is decided by
// their priorities, not by how far each has got when a worker looks.
LOAD_RESOURCE_WORK* delete_res_queue(SYS_QUEUE* queue, const l_char* key);
// Up to `max` requests of the key, linked through the batch link, taken
// by priority (0 first, else the smallest present).
LOAD_RESOURCE_WORK* delete_res_queue_handle_max(SYS_QUEUE* queue, const l_char* key, int max);
// Sends the batch's Gets in one server request and queues the batch head
// with its pending reply.
void _load_meta_list_insert(int session, SYS_QUEUE* queue, const char* mode, int second,
                            LOAD_RESOURCE_WORK* batch, int insert_mode);
// One reply stage: the key's oldest batch with its forms handed out, or
// null (found = 0 when there was none).
LOAD_RESOURCE_WORK* __load_meta_list_delete(int* found, int session, SYS_QUEUE* queue, const l_char* key,
                                            bool extension);
// Whether the request's meta names map ends (src, dest) of which one is
// being loaded by a request that is not among `building` (res_lock held).
bool _map_end_pending(LOAD_RESOURCE_WORK* request, const std::vector<LOAD_RESOURCE_WORK*>& building);
// Marks a request held by a reply worker (res_lock held); a held request is
// never waited for.
void _hold_map(LOAD_RESOURCE_WORK* request);
void _release_held_map(LOAD_RESOURCE_WORK* request);
// The reply stage's channel: a reply worker holding maps for their ends
// sleeps on it (res_lock held) until a batch arrives or a request ends.
void wake_reply_stage();
void sleep_reply_stage();
// Builds the entries of a batch of requests in state 1.
void _load_resource_list1(int session, LOAD_RESOURCE_WORK* requests);
// Evaluates the data document (last element of the data form) for the
// entry in its data environment.
qn_sexp* eval_data_document(resource_entry* entry, qn_sexp* data_form);

// Whether the coordinate URL's shared unit record is filled.
bool loader_unit_known(const std::u32string& url);
// Routing's way to the loader (installed by init_load_resource).
void install_routing_resources();

// The tasks that run the loader's worker frames, marked while they run.
void enter_lrw_worker();
void leave_lrw_worker();
// Waits, as a request joined through first_list, for the load of the URL
// text (either kind) to end; true when there was one to wait for. False at
// once for the loader's own workers and when nothing is pending.
bool join_pending_load(const l_char* url_text);
// Meta fetches join loads under way (installed by init_load_resource).
void install_meta_join();


// A value printed on one line (UTF-8), for reports.
std::string form_text(qn_sexp* value);
// Logs "label: value" at the level (layer QZ).
void log_form(int level, const char* label, qn_sexp* value);

// The most batches that were out at one server at once (for tests).
int lrw_outstanding_peak();

// Pauses and entry writes of the cache writer so far (for tests).
int cache_write_pauses();
int cache_writes();

// Workers.
void _load_resource_task0(void* queue);
void _load_resource_task1(void* queue);
void _load_resource_task2(void* queue);
void _lr_extend_task1(void* queue);
void _lr_extend_task2(void* queue);
void resource_disposer_task(void* argument);
