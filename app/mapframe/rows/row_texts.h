// The texts and numbers of the layer rows that need no objects: the base
// button's picture, the pointer's coordinate text, the gauges of the level
// indicator from the radar's loading counters, and the text that copying
// the selected row texts puts on the clipboard.
#pragma once

#include "runtime/lstring.h"
#include "toolkit/blocks/indicate.h"

#include <cstdint>
#include <vector>

// Row flags, as the frame's layer flags.
enum : std::uint32_t { kRowHidden = 0x40, kRowBaseLayer = 0x80, kRowBaseLock = 0x100 };

// The base button's picture: 1 plain, 2 base layer, 3 base lock, 4 both.
constexpr std::int32_t base_button_value(std::uint32_t flags) {
  return static_cast<std::int32_t>((flags & (kRowBaseLayer | kRowBaseLock)) / kRowBaseLayer) + 1;
}

// What a row's coordinate text says before the pointer is reported.
extern const char kCoordinatePlaceholder[];
constexpr std::size_t kCoordinateTextLimit = 250;

// The resolution between the map points of two neighbouring pixels: one
// over their distance, or -1 when they are the same point.
double point_resolution(double x1, double y1, double x2, double y2);
// "(x unit y unit) reso=r dot/unit", numbers as printf's %f, cut to at
// most 250 characters; a missing unit is empty. Terminated.
std::vector<l_char> coordinate_text(double x1, double y1, double x2, double y2, const l_char* unit);

// The loading counters as the level indicator shows them: gauge 0 is
// counter 1, gauges 1 to 5 counters 2 to 6, gauges 6 to 10 counters 9 to
// 13 (each times 5), gauge 11 counters 7 and 14 together times 5.
constexpr std::uint64_t kRadarGaugeMask = 0xFFF;
VqzIndicateMeter radar_gauges(const std::int32_t counters[19]);

// One row's texts and wrappers for the copy.
struct copy_row {
  const void* line_wrapper;
  const void* coordinate_wrapper;
  std::vector<l_char> name;        // without terminator
  std::vector<l_char> coordinate;  // without terminator
};
// For each row in order and each selected wrapper in the given order, the
// row's name when it is the row's line wrapper or its coordinate text when
// it is the coordinate wrapper, each followed by a newline. Terminated.
std::vector<l_char> copied_text(const std::vector<copy_row>& rows, const std::vector<const void*>& selected);

// A 32-bit handle for a pointer, for callbacks whose data word is 32 bits:
// never 0, unique while registered, 0 looked up gives null.
std::uint32_t row_handle_register(void* target);
void* row_handle_lookup(std::uint32_t handle);
void row_handle_drop(std::uint32_t handle);
