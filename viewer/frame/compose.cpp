#include "viewer/frame/compose.h"

#include <cmath>

namespace {

constexpr std::uint32_t kNone = 0x40000000u, kMark = 0x80000000u, kColour = 0x3fffffffu;
// Bits 10 and 20: the lowest bit of the upper two channels, which a shift
// right by one would carry into the channel below.
constexpr std::uint32_t kHalvable = kColour & ~((1u << 10) | (1u << 20));

// Each 10-bit channel (s w + d (4096 - w)) >> 12, written as
// d + ((s - d) w >> 12) with the shift rounding down.
inline std::uint32_t blend(std::uint32_t s, std::uint32_t d, std::int32_t w) {
  std::uint32_t out = 0;
  for (int shift = 0; shift <= 20; shift += 10) {
    const std::int32_t sc = static_cast<std::int32_t>((s >> shift) & 0x3ff);
    const std::int32_t dc = static_cast<std::int32_t>((d >> shift) & 0x3ff);
    out |= static_cast<std::uint32_t>((dc + (((sc - dc) * w) >> 12)) & 0x3ff) << shift;
  }
  return out;
}

// The same for w = 2048: the average of each channel, rounded down.
inline std::uint32_t half(std::uint32_t s, std::uint32_t d) {
  s &= kColour;
  d &= kColour;
  return (s & d) + (((s ^ d) & kHalvable) >> 1);
}

// Branch-free, so that the loop runs on vector registers: all-ones masks
// choose between the cells.
template <int Kind>
void compose_row(const std::uint8_t* mask, std::uint32_t* d, const std::uint32_t* s, std::int32_t n, std::int32_t w) {
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint32_t source = s[i], dest = d[i];
    const std::uint32_t marked = static_cast<std::uint32_t>(mask[i] != 0);
    const std::uint32_t take = 0u - (marked & ~(source >> 30) & 1u);
    const std::uint32_t colourless = 0u - ((dest >> 30) & 1u);
    const std::uint32_t plain = source & ~kMark;
    std::uint32_t mixed;
    if constexpr (Kind == 0)
      mixed = plain;
    else if constexpr (Kind == 1)
      mixed = half(source, dest);
    else
      mixed = blend(source, dest, w);
    const std::uint32_t result = (plain & colourless) | (mixed & ~colourless);
    d[i] = (result & take) | (dest & ~take);
  }
}

// Chosen at load time: wider vectors where the processor has them.
#define KELDAR_ROW_CLONES __attribute__((target_clones("avx2", "default")))

KELDAR_ROW_CLONES void plain_row(const std::uint8_t* mask, std::uint32_t* d, const std::uint32_t* s, std::int32_t n) {
  compose_row<0>(mask, d, s, n, 4096);
}
KELDAR_ROW_CLONES void half_row(const std::uint8_t* mask, std::uint32_t* d, const std::uint32_t* s, std::int32_t n) {
  compose_row<1>(mask, d, s, n, 2048);
}
KELDAR_ROW_CLONES void blend_row(const std::uint8_t* mask, std::uint32_t* d, const std::uint32_t* s, std::int32_t n,
                                 std::int32_t w) {
  compose_row<2>(mask, d, s, n, w);
}

}  // namespace

std::int32_t frame_compose_transparent(const overlay_entry* overlay, const compositing_request* request) {
  compositing_request c;
  if (ov_setup(&c, request) != 0) return -1;
  if (overlay->opacity == 0.0f) return 0;
  const std::int32_t w = static_cast<std::int32_t>(std::lround(overlay->opacity * 4096.0f));
  for (std::int32_t row = 0; row < c.height; ++row) {
    const std::uint8_t* mask = c.mask + static_cast<std::int64_t>(c.y + row) * c.destination_width + c.x;
    std::uint32_t* d = c.destination + static_cast<std::int64_t>(c.y + row) * c.destination_width + c.x;
    const std::uint32_t* s = c.source + static_cast<std::int64_t>(c.source_y + row) * c.source_width + c.source_x;
    if (w >= 4095)
      plain_row(mask, d, s, c.width);
    else if (w == 2048)
      half_row(mask, d, s, c.width);
    else
      blend_row(mask, d, s, c.width, w);
  }
  return 0;
}
