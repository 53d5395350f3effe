// The geometry of a coordinate system as a text: a macro name for a whole
// geometry ("e2d", "GRS80", ...), or fields separated by ";": topology,
// distance kind, a skipped field, the distance parameters and the axis
// word, as in "globe-sur;ellipsoid;GRS80;6378.137;6356.752;math".
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

// One entry of a geometry table; each table ends with a null name.
struct gt_entry {
  const char* name;
  std::uint32_t value;
  int parameters;  // distance kinds: how many numbers they take
};
struct gt_macro_entry {
  const char* name;
  std::uint32_t flags;       // topology and distance
  const double* parameters;  // two for the ellipsoids, else null
  std::uint32_t axis;
};

extern const gt_entry gt_topology[];
extern const gt_entry gt_distance[];
extern const gt_entry gt_axis[];
extern const gt_macro_entry gt_macro[];

// Semi-major and semi-minor axes in kilometres, to three decimals.
extern const double everest_1830_param[2];
extern const double bessel_1841_param[2];
extern const double airy_1849_param[2];
extern const double clarke_1866_param[2];
extern const double clarke_1880_param[2];
extern const double hayford_1909_param[2];
extern const double krasovsky_1940_param[2];
extern const double GRS80_param[2];

constexpr std::uint32_t kTopologyMask = 0xFF000000;
constexpr std::uint32_t kDistanceMask = 0x00FF0000;

// The entry whose name the text starts with, followed by the end of the
// text or ";"; null when none.
const gt_entry* get_geometory_type_byname(const gt_entry* table, const l_char* text);
// The entry whose value equals `value`; null when none.
const gt_entry* get_geometory_type_byflags(const gt_entry* table, std::uint32_t value);

// Parses a geometry text. Every out pointer may be null. The parameters,
// when any, are a new array (d_alloc) of the distance kind's count that
// the caller frees; axis is 0 unless an axis word is read. Topology or
// distance come out null when the text does not name them.
void get_geometory_type(const gt_entry** topology, const gt_entry** distance, double** parameters,
                        std::uint32_t* axis, const gt_macro_entry** macro, const l_char* text);
