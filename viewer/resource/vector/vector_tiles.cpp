// The tile pyramid of the tiled vector kinds.
#include "viewer/resource/vector/draw_qz.h"

#include <cmath>

namespace {

// Infinity passes the comparison with 0, so isfinite is what refuses it.
bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

// Each finer level has half the pitch of the next coarser one.
void halve_down(draw_qz* data, int levels, double coarsest_x, double coarsest_y) {
  double x = coarsest_x;
  double y = coarsest_y;
  // Filling from the coarsest level down leaves the finest at index 0: three levels from 400 give
  // 100, 200, 400.
  for (int i = levels - 1; i >= 0; --i) {
    data->pitches[i] = {static_cast<float>(x), static_cast<float>(y)};
    x *= 0.5;
    y *= 0.5;
  }
}

}  // namespace

vector_kind vector_kind_of_file(const l_char* file) {
  if (file == nullptr) return kVectorPlain;
  const l_char* dot = nullptr;
  for (const l_char* p = file; *p != 0; ++p) {
    // The last dot wins, so "a.til.pp" counts as ".pp".
    if (*p == '.') dot = p;
  }
  if (dot == nullptr) return kVectorPlain;
  auto is = [dot](const char* suffix) {
    const l_char* p = dot;
    for (; *suffix != 0; ++p, ++suffix) {
      if (*p != static_cast<l_char>(*suffix)) return false;
    }
    // The name must end with the suffix: ".tilx" is plain, and so is ".TIL", since case matters.
    return *p == 0;
  };
  if (is(".til")) return kVectorTil;
  if (is(".pp")) return kVectorPp;
  return kVectorPlain;
}

const char* set_pp_tiles(draw_qz* data, int levels, double resolution, const qz_rect& rect) {
  // Both refusals come before the first write, so a refused call leaves data as it was.
  if (levels < 1 || levels > kMaxTileLevels) return "level count outside 1 to 32";
  if (!positive_finite(resolution)) return "resolution not positive";
  const double x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
  data->levels = static_cast<std::int16_t>(levels);
  data->resolution = static_cast<float>(resolution);
  // The origin lies 1% of the extent outside the lower corner. For x from 0 to 100 it is -1, and
  // two coarsest tiles of 51 reach from there to 101.
  data->tile_origin = {static_cast<float>(1.01 * x0 - 0.01 * x1), static_cast<float>(1.01 * y0 - 0.01 * y1)};
  halve_down(data, levels, 1.02 * (x1 - x0) * 0.5, 1.02 * (y1 - y0) * 0.5);
  // No level finer than one tile of pixels; x and y each on their own.
  const double bound = kDefaultDqzPixel / resolution;
  // The whole axis is rebuilt upwards from the bound, so pitches still double per level. At
  // resolution 2 the bound is 512, and 100, 200, 400 become 512, 1024, 2048. A rectangle without
  // extent has pitches of 0 and gets its sizes here.
  if (data->pitches[0].x < bound) {
    double x = bound;
    for (int i = 0; i < levels; ++i, x *= 2.0) data->pitches[i].x = static_cast<float>(x);
  }
  if (data->pitches[0].y < bound) {
    double y = bound;
    for (int i = 0; i < levels; ++i, y *= 2.0) data->pitches[i].y = static_cast<float>(y);
  }
  return nullptr;
}

const char* set_til_tiles(draw_qz* data, double pitch_x, double pitch_y, double resolution,
                          const qz_rect& rect, bool* fine_x, bool* fine_y) {
  if (!positive_finite(pitch_x) || !positive_finite(pitch_y)) return "pitch not positive";
  if (!positive_finite(resolution)) return "resolution not positive";
  const double w = double{rect.x1} - rect.x0;
  const double h = double{rect.y1} - rect.y0;
  int doublings = 0;
  double px = pitch_x;
  double py = pitch_y;
  // Both pitches double until both axes are covered, which keeps their ratio. 100 by 50 over a 300
  // by 300 rectangle ends at 800 by 400 after three doublings, so four levels.
  while (px < w || py < h) {
    // A pyramid of more levels than the table holds is refused rather
    // than written past it.
    if (doublings + 1 >= kMaxTileLevels) return "level count outside 1 to 32";
    px *= 2.0;
    py *= 2.0;
    ++doublings;
  }
  const int levels = doublings + 1;
  data->levels = static_cast<std::int16_t>(levels);
  data->resolution = static_cast<float>(resolution);
  // Centres the one coarsest tile on the rectangle: a pitch of 800 over 0 to 300 starts at -250.
  data->tile_origin = {static_cast<float>((double{rect.x0} + rect.x1 - px) * 0.5),
                       static_cast<float>((double{rect.y0} + rect.y1 - py) * 0.5)};
  halve_down(data, levels, px, py);
  // A pitch below the bound is only reported here; unlike set_pp_tiles, the given pitches stay.
  const double bound = kDefaultDqzPixel / resolution;
  *fine_x = data->pitches[0].x < bound;
  *fine_y = data->pitches[0].y < bound;
  return nullptr;
}
