// The style cache: styles fetched from servers (or defined by QN), kept
// by URL in a ring of most recent use, fetched by one loader task, and
// evicted least recently used once more than the limit were made by
// searches; the default scheme list; and the two builtins that set them.
//
// Lock: style_lock (330) guards the tree, the ring, the sizes and every
// scheme list, the resources' own included. Fetching and evaluating run
// without it.
#pragma once

#include "lang/values/value.h"
#include "runtime/scheduler/lock.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/vector/scheme_list.h"

#include <cstdint>
#include <string>

constexpr int kLockNumberStyle = 330;
constexpr int kStyleCacheStartLimit = 10;
constexpr int kStyleLoaderPriority = 4;

enum : std::int16_t {
  kStyleNotFetched = 0,
  kStyleFetched = 1,
  kStyleDefined = 2,
  kStyleFailed = 3,
};
enum : std::int16_t {
  kStyleQnText = 1,    // "text/qn", not evaluated yet
  kStyleQnEnv = 2,     // an environment of definitions
  kStyleXslText = 3,   // "text/xsl", kept as data
};

struct style_entry {
  style_entry* next;
  style_entry* prev;
  l_char* url;  // or the name of a style defined by QN
  std::int16_t state;
  std::int16_t kind;
  qn_sexp* value;
  // Searches that handed the entry out and have not released it: such an
  // entry is never evicted.
  std::int32_t handed;
  bool counted;  // made by a search (counts against the limit)
};

extern SEM* style_lock;
extern style_entry style_root;  // the ring's sentinel; the loader sleeps on it
extern std::int32_t style_tree_size;
extern std::int32_t max_style_tree_size;
extern scheme_entry* default_scheme;

// Once at start-up: the lock, the empty tree and ring, the loader task,
// the limit, and the two builtins in Env0.
void init_style();

// The fetch of a style's forms: a list of forms, null (empty), or an
// error value. The default asks the URL's server with Get; tests replace
// it (null: the default).
using style_fetch_fn = qn_sexp* (*)(const url_t* url);
void set_style_fetcher(style_fetch_fn fetch);

// Updates or adds the scheme of that name (under style_lock).
void insert_scheme_locked(scheme_entry** list, const l_char* name, int card_type, int onmap_type,
                          const l_char* card_url, const l_char* onmap_url);
// Copies of the entry's fields, or false when the list has no such name.
struct scheme_copy {
  std::int16_t card_type = 1, onmap_type = 1;
  std::string card_url, onmap_url;
};
bool search_scheme(const scheme_entry* list, const l_char* name, scheme_copy* out);

// The entry of the URL with the new kind, state and value, made when
// missing; moved to the front of the ring either way.
style_entry* insert_style_file(const l_char* url, int kind, int state, qn_sexp* value);
style_entry* _insert_style_file(const l_char* url, int kind, int state, qn_sexp* value);

// A usable entry (fetched or defined), or null: a missing URL gets an
// entry and wakes the loader; a failed one gives null; one not fetched
// yet gives null at once without `wait`, else the caller sleeps until its
// fetch ends. A returned entry is held until release_style_file.
style_entry* search_style_file(const l_char* url, int kind, bool wait);
// The same for a caller that holds style_lock; it returns with the lock
// released.
style_entry* search_style_file_locked(const l_char* url, int kind, bool wait);
void release_style_file(style_entry* entry);

// The style of the scheme for cards (which 2) or the map (which 3): the
// resource's own scheme list first, then the default list. Held as
// search_style_file's.
style_entry* get_info_style(resource_entry* resource, const l_char* scheme, int which, bool wait);

// The information form formatted with the resource's card style or its
// on-map style (which also gives the on-map resolution in dot/m). The
// form unchanged when there is no style or it holds no definitions; an
// error value when the evaluation failed.
qn_sexp* get_card_info(resource_entry* resource, qn_sexp* form);
qn_sexp* get_onmap_info(resource_entry* resource, qn_sexp* form, float* resolution);

// The collector's walk over the styles' values.
void gc_style();

// For tests: the entry of the URL as it is (no use, no fetch), or null.
style_entry* peek_style_file(const l_char* url);
// For tests: the number of entries in the tree.
int style_tree_count();
