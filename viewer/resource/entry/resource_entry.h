// Resource entries: one data resource in memory. The common part every
// type shares comes first, then the data of the entry's type (zero at
// creation).
#pragma once

#include "lang/units/units.h"
#include "lang/values/value.h"
#include "runtime/scheduler/lock.h"
#include "runtime/url/url.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/geometry/geometry.h"
#include "viewer/resource/maps/map_types.h"
#include "viewer/resource/raster/pixel_map_r64.h"
#include "viewer/resource/vector/draw_qz.h"

#include <cstdint>

enum resource_type : std::int32_t {
  kResourceCoordinate = 1,
  kResourceMap = 2,
  kResourceVector = 3,
  kResourceLuster = 4,
};

// Entry flags.
enum : std::uint32_t {
  kEntryInCacheWrite = 0x4,
  kEntryInCache = 0x10,
  kEntryUnitDefaulted = 0x20,
  kEntryLoadFailed = 0x40,
  kEntryLoadEnded = 0x100,
  kEntryExtensionDone = 0x200,
  kEntryExtensionRunning = 0x400,
  kEntryIndicateOn = 0x01000000,
  kEntryIndicateAuto = 0x02000000,
};

struct resource_entry;

// Load status of an entry (initial and incremental); their texts are
// status_msg_table's.
enum resource_status : std::int32_t {
  kStatusIdle = 0,
  kStatusLoad = 1,
  kStatusError = 2,
};
extern const char* const status_msg_table[3];

// One bibliography qualifier of a resource. A bib list is kept sorted by
// level, then namespace, name, type and data by character code.
struct bib_entry {
  bib_entry* next;
  std::int32_t level;  // 0 the resource's own, N an inheritance no="N"
  l_char* name_space;
  l_char* name;
  l_char* type;  // "text" when not given
  l_char* data;  // the empty text when not given
};

enum resource_note_kind : std::int32_t {
  kNoteColour = 1,
  kNoteImage = 2,
};
// Colour cells of notes without a colour.
constexpr std::uint32_t kNoteNoColour = 0x40000000;

// One note attached to a resource; lists hold the newest first.
struct resource_note {
  resource_note* next;
  std::int32_t kind;
  l_char* image;  // or null
  std::uint32_t fill;
  std::uint32_t line;
  l_char* data;
  l_char* url;  // or null
};

struct resource_entry {
  resource_entry* next_by_entry;   // chain of res_entry_hash_table
  resource_entry* next_by_target;  // chain of res_target_hash_table
  resource_entry* next_by_no;      // chain of res_no_hash_table
  std::int32_t type;
  url_t entry_url;
  url_t target_url;  // empty until set once
  std::int32_t rid;
  std::uint32_t flags;
  std::int32_t modify;
  qz_rect minrect;
  qn_sexp* meta;
  std::int32_t initial_status;
  qn_sexp* initial_error;
  std::int32_t incremental_status;
  qn_sexp* incremental_error;
  std::uint32_t incremental_error_time;  // program clock when the status last became 2
  std::int32_t incremental_error_mark;   // 1 while an incremental error is recorded
  bib_entry* bib_list;
  resource_note* notes;
  float visible_low;
  float visible_high;
  c_unit unit;
  qn_sexp* pending_data;  // the data form still to be written to the cache
  std::int32_t cache_file_id;
  union {
    map_data map;
    coordinate_data coordinate;
    draw_qz vector;
    pixel_map_r64 luster;
  };
};

// Guards the registry's hash tables and meta cache, the rid counters, the
// entry flags, the loader's first list, and the entries' parameter sets,
// control points and link rings while they change (lock number 510).
constexpr int kLockNumberRes = 510;
extern SEM* res_lock;
// Creates res_lock once; later calls change nothing.
void init_res_lock();

// A cleared entry of the type (empty rings, parameter kinds 0), with the
// entry URL parsed from text (null: none); 0, or -1 for a malformed URL.
// Released with free_resource_entry.
int init_resource_entry(resource_entry* entry, resource_type type, const l_char* url_text);
// Releases what an entry owns (type data, URLs, unit, bib list, notes);
// the entry must not be in the registry's tables (see
// discard_resource_entry for a registered one).
void free_resource_entry(resource_entry* entry);

// Bib lists and notes.
// Inserts before the first entry not smaller than it; the new head.
bib_entry* insert_bib_list(bib_entry* list, bib_entry* entry);
// -1, 0, 1 by level, namespace, name, type and data.
int compare_bib_entry(const bib_entry* a, const bib_entry* b);
// A new entry with copies of the texts (type null: "text"; data null: "").
bib_entry* new_bib_entry(int level, const l_char* name_space, const l_char* name, const l_char* type,
                         const l_char* data);
bib_entry* copy_bib_list(const bib_entry* list);
void free_bib_list(bib_entry* list);
// Prepends a note with copies of the texts (image and url only when given).
void set_note(resource_entry* entry, int kind, const l_char* image, std::uint32_t fill,
              std::uint32_t line, const l_char* data, const l_char* url);
void free_note_list(resource_note* list);

void c_link_ring_init(c_link* head);
// Links `link` in front of `before` (the ring's head for the end).
void c_link_insert_before(c_link* before, c_link* link);
void c_link_unlink(c_link* link);
// Releases the link's three URLs and the link.
void free_c_link(c_link* link);
