// The resource registry: rids, the three hash tables through which
// entries are found (entry URL, target URL, rid), the meta cache, the
// load-status setters, the per-type tables (creators, operations, the
// meta-to-type rows) and the start-up of the resource model.
//
// Functions with a leading underscore expect res_lock held; the others
// take it themselves. Entries are never freed while registered, so a
// returned entry stays valid after the lock is released.
#pragma once

#include "lang/values/value.h"
#include "runtime/url/url.h"
#include "viewer/resource/entry/resource_entry.h"

#include <cstdint>

// ---- Tables ----

constexpr int kResHashSize = 101;
// Each an array of kResHashSize chain heads, null until init_resource
// (or init_resource_tables) made them.
extern resource_entry** res_entry_hash_table;
extern resource_entry** res_target_hash_table;
extern resource_entry** res_no_hash_table;
// The rid counter of each type, indexed by type (0 unused).
extern std::int32_t resource_id[5];

// Guards the four status fields and the incremental error mark and time.
constexpr int kLockNumberStatus = 720;
extern SEM* status_lock;

// Creates res_lock and the empty tables and meta cache once; later calls
// change nothing. init_resource calls it first; tests may call it alone.
void init_resource_tables();

// ---- rids and hashes ----

// The first rid of the type from its counter on that no entry holds
// (caller holds res_lock); the counter is advanced past taken rids and
// wraps after 0xFFFF. -1 when all 65536 rids of the type are taken.
std::int32_t get_new_rid(int type);
// Sum of the 32-bit character codes (null: 0).
std::uint32_t get_lchar_key(const l_char* text);
// The URL hash, 0 to 100: character sums of scheme, directory and file
// plus the port; the host takes no part.
int get_rhash_key(const url_t* url);

// ---- Entries ----

// Creates and registers an entry of the type (1 to 4) for a copy of the
// URL; null when no rid of the type is free. A type outside 1 to 4 or a
// call before the tables exist stops the program. Callers search first:
// creation does not check for an existing entry of the URL.
resource_entry* new_resource_entry(int type, const url_t* entry_url);
resource_entry* _new_resource_entry(int type, const url_t* entry_url);
// Sets the target URL once (a copy) and enters the entry in the target
// table: 0, or -1 with nothing changed when a target is already set.
int set_resource_target(resource_entry* entry, const url_t* target_url);
int _set_resource_target(resource_entry* entry, const url_t* target_url);
// The newest entry registered under the URL or rid, or null.
resource_entry* search_resource_by_entry(const url_t* url);
resource_entry* _search_resource_by_entry(const url_t* url);
resource_entry* search_resource_by_target(const url_t* url);
resource_entry* _search_resource_by_target(const url_t* url);
resource_entry* search_resource_by_no(std::int32_t rid);
resource_entry* _search_resource_by_no(std::int32_t rid);
// Unlinks a registered entry from the three tables and frees it (used
// for an entry found incomplete after it was registered, e.g. by the
// cache rebuild). Waiters on its address must be gone.
void discard_resource_entry(resource_entry* entry);
void _discard_resource_entry(resource_entry* entry);
// Calls fn for every registered entry (caller holds res_lock).
template <typename Fn>
void _for_each_resource(Fn fn) {
  if (res_entry_hash_table == nullptr) return;
  for (int i = 0; i < kResHashSize; ++i)
    for (resource_entry* e = res_entry_hash_table[i]; e != nullptr; e = e->next_by_entry) fn(e);
}

// ---- Meta cache ----

struct meta_cache {
  meta_cache* next;
  url_t url;
  qn_sexp* meta;  // null until stored
  qn_sexp* data;  // null until stored
};
extern meta_cache** meta_cache_list;

// Stores the form for the URL: kind 'm' in the meta slot, any other in
// the data slot, replacing what was there. The record.
meta_cache* new_meta_cache(const url_t* url, qn_sexp* form, char kind);
meta_cache* _new_meta_cache(const url_t* url, qn_sexp* form, char kind);
// Removes the URL's record (the forms are left to the collector).
void delete_meta_cache(const url_t* url);
void _delete_meta_cache(const url_t* url);
// The URL's record or null; the hash goes to *hash when hash is given.
meta_cache* _search_meta_cache(int* hash, const url_t* url);
// The cached form of the URL: kind "meta" answers (RESOURCE META) from
// an entry holding a meta form, else the record's meta slot; any other
// kind the data slot. A form found is registered in the calling task's
// collector check point. Null when there is none.
qn_sexp* _get_meta_cache(const url_t* url, const char* kind);
// The same over a URL text (null for a malformed one), under res_lock.
qn_sexp* get_meta_cache_str(const l_char* url_text, const char* kind);

// ---- Load status ----

// Each records the status under status_lock, then raises the event
// "initial-status" or "incremental-status" for the entry's rid.
void set_init_status(resource_entry* entry, int status);
void set_init_status_error(resource_entry* entry, qn_sexp* error);
void set_inc_status(resource_entry* entry, int status);
// Logs the error; the first error time is kept while the status stays 2.
void set_inc_status_error(resource_entry* entry, qn_sexp* error);

// ---- Per-type tables ----

// A type's creator: (entry, meta form, mode 0 new, 1 clear, 2 keep); the
// empty list or an error value.
using qv_new_fn = qn_sexp* (*)(resource_entry* entry, qn_sexp* meta, int mode);
// Indexed by type; entry 0 empty.
extern qv_new_fn qv_new_table[5];

// What the frames hand the operations. The frames own these records;
// the registry reads only the fields named here.
struct frame_context;
struct draw_request;
struct point_context;
struct indicate_entry;
// A point request: the frame's indicate list and the 16-byte point.
struct point_request {
  indicate_entry* indicate_list;
  double point[2];
};
// A check pass: the current resource, a flag word, a count per type and
// the content flags found per type (for vector resources: 1 polygons,
// 2 information, 4 marks), which the frames turn into a layer's content.
struct check_counters {
  resource_entry* current;
  std::uint32_t flags;
  std::int32_t count[5];
  std::uint32_t content[5];
};

struct resource_ops;
using res_draw_fn = int (*)(frame_context*, resource_entry*, draw_request*, const resource_ops*);
using res_get_point_fn = int (*)(point_context*, resource_entry*, point_request*, const resource_ops*);
using res_entry_arg_fn = int (*)(resource_entry*, void*, const resource_ops*);
using res_check_fn = int (*)(resource_entry*, check_counters*, const resource_ops*);
using res_close_fn = int (*)(resource_entry*, const resource_ops*);

// One row of ten operation slots; slots 0, 3 and 6 stay empty. Every
// operation gets its row as the last argument.
struct resource_ops {
  void* slot0;
  res_draw_fn draw;            // 1
  res_get_point_fn get_point;  // 2
  void* slot3;
  res_entry_arg_fn browse;     // 4
  res_entry_arg_fn select;     // 5
  void* slot6;
  res_check_fn check;          // 7
  res_entry_arg_fn exit_lock;  // 8
  res_close_fn close;          // 9
};
// Indexed by type; row 0 empty. The frames replace the stand-in drawing
// operations when they start.
extern resource_ops resource_table[5];

// Dispatchers: a type above 4 or negative stops the program with the
// operation's name and "(1)" or "(2)"; an empty slot stops it with "(3)",
// except exit_lock and close, which answer 0.
int draw_resource(frame_context* context, resource_entry* entry, draw_request* request);
int get_point_resource(point_context* context, resource_entry* entry, point_request* request);
int browse_resource(resource_entry* entry, void* argument);
int select_resource(resource_entry* entry, void* request);
int check_resource(resource_entry* entry, check_counters* counters);
int exit_lock_resource(resource_entry* entry, void* argument);
int close_resource(resource_entry* entry);

// Default operations.
int get_point_default(point_context* context, resource_entry* entry, point_request* request,
                      const resource_ops* table);
int check_default(resource_entry* entry, check_counters* counters, const resource_ops* table);
int select_default(resource_entry* entry, void* request, const resource_ops* table);
int close_default(resource_entry* entry, const resource_ops* table);
int dummy(resource_entry* entry, void* argument, const resource_ops* table);
// Asks every frame to re-check its loaded structure (after a creation).
void new_resource_option();

// ---- Meta form to type ----

struct LOAD_RESOURCE_WORK;
// Extension steps of a type (the loader's): prepare answers the mode
// "data" or "children"; setup fills the entry from the fetched form.
using res_prepare_fn = const char* (*)(int session, LOAD_RESOURCE_WORK* request);
using res_setup_fn = int (*)(LOAD_RESOURCE_WORK* request);

struct res_type_entry {
  const char* category;   // null in the end row
  const char* file_type;  // "*" matches any file element
  std::int32_t flags;     // bit 0: the target is the file element's second item
  std::int32_t type;
  res_prepare_fn prepare;
  res_setup_fn setup;
};
constexpr std::int32_t kResTypeTargetFromFile = 1;
extern res_type_entry res_type_list[];

// The next row after `previous` (from the first when null) of the
// category or type; null when none or when previous is the end row.
const res_type_entry* get_resource_type(const res_type_entry* previous, const char* category);
const res_type_entry* get_resource_type_by_no(const res_type_entry* previous, int type);

// ---- Start-up ----

// Brings the resource model up once, in order: res_lock and the tables,
// coordinate units, the resource builtins in Env0, maps, coordinates, the
// loader, status_lock, the resource-type script, the record indexes, the
// matrices, the resource cache and routing. Later calls change nothing.
void init_resource();
// Binds the type constants in Env0 and evaluates "resource.qn"; an error
// value ends the program with status 1 after printing it.
void loading_resource_qn();
