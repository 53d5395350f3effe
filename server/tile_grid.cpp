/*
 * Reads a tile grid from its text form, turns a rectangle into the range of tiles it meets, and
 * cuts binary point records to a square. The grid that parse_tile_grid fills is what tiles_meeting
 * divides by, so the parser lets through only finite, positive pitches. The record filter stands
 * apart from the grid and works on big-endian bytes. A false return can leave a partly filled grid
 * or records already appended.
 */
#include "server/tile_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The numbers after each "(NAME " of the text, in order.
bool field(const std::string& text, std::size_t* from, const char* name, double* a, double* b, double* c, int want) {
  const std::string key = std::string("(") + name + " ";
  const std::size_t at = text.find(key, *from);
  if (at == std::string::npos) return false;
  *from = at + key.size();
  // Reading stops at the closing parenthesis, so an entry with too few numbers gives a count below
  // want. The position has already moved past the name, so the next call finds a later entry.
  const int got = std::sscanf(text.c_str() + *from, "%lf %lf %lf", a, b, c);
  return got >= want;
}

bool positive(double v) { return std::isfinite(v) && v > 0; }

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

float befloat(const unsigned char* p) {
  const std::uint32_t bits = be32(p);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void put32(std::string* out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out->append(bytes, 4);
}

}  // namespace

bool parse_tile_grid(const std::string& text, tile_grid* grid) {
  *grid = tile_grid{};
  double a = 0, b = 0, c = 0;
  std::size_t at = 0;
  if (text.rfind("(pyramid", 0) == 0) {
    // A NaN passes both range tests but differs from its own floor, so it is refused here too.
    if (!field(text, &at, "levels", &a, &b, &c, 1) || a < 1 || a > kMaxGridLevels || a != std::floor(a)) return false;
    grid->levels = static_cast<int>(a);
    if (!field(text, &at, "origin", &grid->origin_x, &grid->origin_y, &c, 2)) return false;
    bool seen[kMaxGridLevels] = {};
    // A level given twice keeps its last pitch; one left out is caught by the check after the
    // loop.
    while (field(text, &at, "pitch", &a, &b, &c, 3)) {
      if (a < 0 || a >= grid->levels || a != std::floor(a) || !positive(b) || !positive(c)) return false;
      const int level = static_cast<int>(a);
      grid->pitch_x[level] = b;
      grid->pitch_y[level] = c;
      seen[level] = true;
    }
    for (int i = 0; i < grid->levels; ++i)
      if (!seen[i]) return false;
  } else if (text.rfind("(tiled", 0) == 0) {
    grid->levels = 1;
    if (!field(text, &at, "origin", &grid->origin_x, &grid->origin_y, &c, 2)) return false;
    if (!field(text, &at, "pitch", &grid->pitch_x[0], &grid->pitch_y[0], &c, 2)) return false;
    if (!positive(grid->pitch_x[0]) || !positive(grid->pitch_y[0])) return false;
  } else {
    return false;
  }
  return std::isfinite(grid->origin_x) && std::isfinite(grid->origin_y);
}

bool tiles_meeting(const tile_grid& grid, int level, double x0, double y0, double x1, double y1, int max,
                   tile_range* out) {
  if (level < 0 || level >= grid.levels) return false;
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  const double px = grid.pitch_x[level], py = grid.pitch_y[level];
  const double c0 = std::floor((x0 - grid.origin_x) / px), c1 = std::floor((x1 - grid.origin_x) / px);
  const double r0 = std::floor((y0 - grid.origin_y) / py), r1 = std::floor((y1 - grid.origin_y) / py);
  if (!std::isfinite(c0) || !std::isfinite(c1) || !std::isfinite(r0) || !std::isfinite(r1)) return false;
  // Both ends count, and the product is taken in double, where it cannot wrap. With origin 0 and
  // pitch 10, x from 5 to 25 gives columns 0 to 2 and y from 0 to 10 gives rows 0 to 1: six tiles.
  if ((c1 - c0 + 1) * (r1 - r0 + 1) > max) return false;
  *out = tile_range{static_cast<long long>(c0), static_cast<long long>(r0), static_cast<long long>(c1),
                    static_cast<long long>(r1)};
  return true;
}

bool filter_trailer_records(const std::string& records, point_filter& filter, std::string* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(records.data());
  const std::size_t count = records.size();
  std::size_t at = 0;
  while (at < count) {
    const unsigned char* record = bytes + at;
    const std::size_t left = count - at;
    if (record[0] == 1) {
      if (left < 20) return false;
      out->append(records, at, 20);
      at += 20;
      continue;
    }
    if (record[0] != 3 || left < 16) return false;
    const std::uint64_t n = be32(record + 8);
    // A list takes a 16-byte head and 16 bytes a point, so 3 points need 64. The sum is in 64 bits
    // because 16 times a 32-bit count can exceed 32.
    if (16 + 16 * n > left) return false;
    std::string kept;
    std::uint32_t inside = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const unsigned char* p = record + 16 + 16 * i;
      const double x = befloat(p + 8), y = befloat(p + 12);
      // Written as a negated test so that a NaN coordinate drops the point.
      if (!(x >= filter.x0 && x <= filter.x1 && y >= filter.y0 && y <= filter.y1)) continue;
      kept.append(reinterpret_cast<const char*>(p), 16);
      ++inside;
    }
    if (inside > 0) {
      // The head is copied around its count at bytes 8 to 11, which must match the points kept.
      out->append(reinterpret_cast<const char*>(record), 8);
      put32(out, inside);
      out->append(reinterpret_cast<const char*>(record + 12), 4);
      out->append(kept);
      filter.kept += inside;
    }
    at += static_cast<std::size_t>(16 + 16 * n);
  }
  return true;
}
