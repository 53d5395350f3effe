// The status record of a map frame and its list form
// (status (NAME VALUE) ...), in which a frame's state travels between the
// frame, a remote frame agent and the language.
#pragma once

#include "lang/values/value.h"
#include "runtime/url/url.h"

#include <cstdint>

struct resource_entry;

// Flag bits: which fields of the record are set.
enum : std::uint32_t {
  kStatusLayerCount = 0x1,
  kStatusWidth = 0x2,
  kStatusHeight = 0x4,
  kStatusIndicate = 0x8,
  kStatusBaseLayer = 0x80,
  kStatusLayers = 0x100,
  kStatusReference = 0x01000000,
  kStatusPpRadius = 0x02000000,
  kStatusProjection = 0x04000000,
  kStatusResolution = 0x08000000,
  kStatusAngle = 0x10000000,
  kStatusResolution2 = 0x20000000,
  kStatusCentre = 0x40000000,
};

// One resource hit by a click, as a status record carries it (the frame's
// own indicate entries hold the resource itself).
struct status_indicate {
  status_indicate* next;
  url_t url;
  void* found;  // found objects; none in entries made from a list
  std::int32_t flags;  // bit 0: the entry is active
  std::int32_t hit;
  double point[2];
  l_char* unit;
};

struct daviri_layer_status {
  daviri_layer_status* next;
  std::int32_t id;
  l_char* entry_url;
  l_char* target_url;
  resource_entry* resource;  // none in layers made from a list
  std::int32_t flags;  // 0x40 hidden, 0x80 base layer, 0x100 base lock
};

struct daviri_status {
  std::uint32_t flags;
  std::int32_t layer_count;
  std::int32_t width;
  std::int32_t height;
  double centre_x, centre_y;
  float resolution;
  float angle;
  l_char* unit;  // the unit of resolution, centre and angle
  std::int32_t projection;  // 1 plane, 2 globe
  status_indicate* indicate;
  std::int32_t base_layer;
  daviri_layer_status* layers;
  float pp_radius;  // dots per radian of globe frames
  l_char* reference;
};

void wf_init_status(daviri_status* status);
// Frees what the record holds and clears it.
void wf_free_status(daviri_status* status);

// The status list of a record: (status) and the elements its flags set.
qn_sexp* qvstatus2list(const daviri_status* status);
qn_sexp* indicate2list(const status_indicate* first);
qn_sexp* layers2list(const daviri_layer_status* first);

// Fills a cleared record from a status list: 0, or -1 for an invalid list
// (reported on standard output with the rest of the list from the failing
// element; what was stored before stays for wf_free_status).
int list2qvstatus(qn_sexp* list, daviri_status* status);
// The chains of a status record from their lists; false when an element is
// malformed (the chain built so far is in *out).
bool list2indicate(qn_sexp* list, status_indicate** out);
bool list2layers(qn_sexp* list, daviri_layer_status** out);
