// A frame's indicate list: one entry per resource that a point query met,
// keyed by the resource's entry URL. The resources' get-point operations
// find or append their entry and fill it; the widget reads the list to
// show what lies under the pointer.
#pragma once

#include "runtime/url/url.h"
#include "viewer/resource/entry/resource_entry.h"

#include <cstdint>

struct indicate_entry {
  indicate_entry* next;
  url_t url;                // the resource's entry URL
  resource_entry* resource; // attached by a coordinate system's get-point
  std::uint32_t flags;      // kIndicateActive, kIndicateRecordChild
  std::int32_t found;       // kIndicateFoundHere, plus kIndicateFoundInChild
  double point[2];          // the point query's 16-byte point
  l_char* unit;             // copy of the resource's unit text, or null
  resource_entry* child;    // the child in which an object was found
};
// Set by a coordinate system's get-point on its own entry; maps answer
// only for an active entry.
constexpr std::uint32_t kIndicateActive = 0x1;
// Asks a coordinate system's get-point to record the child of a hit.
constexpr std::uint32_t kIndicateRecordChild = 0x2;
constexpr std::int32_t kIndicateFoundHere = 0x1;
constexpr std::int32_t kIndicateFoundInChild = 0x2;

// URLs are compared as texts: an entry never waits on a host look-up.
// The first entry with that URL, or null.
indicate_entry* _search_indicate(indicate_entry* list, const url_t* url);
// That URL's entry, or a new one with flags, found word, resource and unit
// cleared appended at the end of *head.
indicate_entry* _insert_indicate(indicate_entry** head, const url_t* url);
// A copy in reverse order, URLs and unit texts copied.
indicate_entry* _copy_indicate(const indicate_entry* list);
void free_indicate(indicate_entry* list);
