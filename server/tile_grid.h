// The tile grids of the tiled vector resources the server answers, and
// the cutting of trailer records to a square.
#pragma once

#include <cstdint>
#include <string>

constexpr int kMaxGridLevels = 32;

// A pyramid's (pyramid (levels N) (origin X Y) (pitch L PX PY) ...) or a
// tiled resource's (tiled (origin X Y) (pitch PX PY)), the latter as one
// level.
struct tile_grid {
  int levels = 0;
  double origin_x = 0, origin_y = 0;
  double pitch_x[kMaxGridLevels] = {}, pitch_y[kMaxGridLevels] = {};
};
// False when the text is neither, or a pitch is missing or not positive.
bool parse_tile_grid(const std::string& text, tile_grid* grid);

struct tile_range {
  long long column0 = 0, row0 = 0, column1 = -1, row1 = -1;
};
// The tiles of the level meeting the closed rectangle (x0 <= x1, y0 <= y1
// taken in either order); false when they are more than `max` or the
// rectangle is not finite.
bool tiles_meeting(const tile_grid& grid, int level, double x0, double y0, double x1, double y1, int max,
                   tile_range* out);

// The points inside the closed square, and a count of those kept.
struct point_filter {
  double x0, y0, x1, y1;
  std::size_t kept = 0;
};
// Appends to *out the inflated trailer records, colour records as they
// stand and each long point list cut to its points inside the square (a
// list left empty is dropped). False when a record is cut short or of a
// type other than colour (1) or long point list (3).
bool filter_trailer_records(const std::string& records, point_filter& filter, std::string* out);
