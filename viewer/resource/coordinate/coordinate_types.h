// The data of a coordinate resource: its geometry, visible range flag,
// the rings of its links to maps (children: maps into it; parents: maps
// out of it), and what its documents and the frames set on it.
#pragma once

#include "lang/values/value.h"
#include "runtime/url/url.h"
#include "viewer/resource/geometry/geometry.h"

#include <cstdint>

struct resource_entry;
struct overlay_entry;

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
  // The link's clips, kept by the resource cache as the coordinate's own
  // are: a list of (WORD X0 Y0 X1 Y1), not used here.
  qn_sexp* clips;
};

// Bit 0 of a coordinate's own flags: the visible range has an upper end.
constexpr std::uint32_t kCoordinateHasVisibleHigh = 0x1;

// A coordinate's rings have a sentinel link as their head: an empty ring's
// head points at itself.
struct coordinate_data {
  std::uint32_t flags;
  // Bits 24-31 topology, 16-23 distance kind, bit 0 x reversed, bit 1 y
  // reversed.
  std::uint32_t geometry;
  double* distance_parameters;  // as many as the distance kind takes; null for none
  c_link children;
  c_link parents;
  const overlay_entry* overlay;
  float weight;
  l_char* mode;                 // the indicate mode name, "initial" at creation
  qn_sexp* initial_forms;       // body of the last "initial" tag, unevaluated
  qn_sexp* button_action_forms; // body of the last "button-action" tag
  std::int32_t* class_ids;      // [0] the cid element's length with its head, then the ids
  l_char* body;
  l_char* pri;
  l_char* master;
  l_char* slave;
  qn_sexp* clips;               // kept by the resource cache, not used here
};
