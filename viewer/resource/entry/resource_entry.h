// Resource entries: one data resource in memory. The common part every
// type shares comes first, then the data of the entry's type.
//
// Only the fields the map code and the mapping chains read are here so
// far; the registry, the loader and the other types add theirs to the
// common part and to the type union.
#pragma once

#include "lang/units/units.h"
#include "runtime/scheduler/lock.h"
#include "runtime/url/url.h"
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

// One link between a coordinate system and a map, in a coordinate's
// children ring (maps into it) or parents ring (maps out of it).
struct c_link {
  c_link* next;
  c_link* previous;
  std::int16_t priority;
  resource_entry* source;
  resource_entry* destination;
  resource_entry* map;
  url_t source_url;
  url_t destination_url;
  url_t map_url;
  std::int32_t mod[2];
  std::int32_t index_time;
  qz_rect minrect;
};

// A coordinate's rings have a sentinel link as their head: an empty ring's
// head points at itself.
struct coordinate_data {
  c_link children;
  c_link parents;
};

struct resource_entry {
  std::int32_t type;
  url_t entry_url;
  url_t target_url;
  std::int32_t rid;
  std::uint32_t flags;
  qz_rect minrect;
  c_unit unit;
  union {
    map_data map;
    coordinate_data coordinate;
    draw_qz vector;
    pixel_map_r64 luster;
  };
};

// Guards the entries' parameter sets, control points and link rings
// while they change (lock number 510).
constexpr int kLockNumberRes = 510;
extern SEM* res_lock;
// Creates res_lock once; later calls change nothing.
void init_res_lock();

// A cleared entry of the type (empty rings, parameter kinds 0), with the
// entry URL parsed from text (null: none); 0, or -1 for a malformed URL.
// Released with free_resource_entry.
int init_resource_entry(resource_entry* entry, resource_type type, const l_char* url_text);
void free_resource_entry(resource_entry* entry);

void c_link_ring_init(c_link* head);
// Links `link` in front of `before` (the ring's head for the end).
void c_link_insert_before(c_link* before, c_link* link);
void c_link_unlink(c_link* link);
// Releases the link's three URLs and the link.
void free_c_link(c_link* link);
