/*
 * Packs colours into cells, from fractions or hex text, and mixes one cell over another. Both
 * sources put their first channel in the lowest bits, the layout the mixing masks expect. They
 * scale differently: a full fraction gives 1023, hex ff gives 1020.
 */
#include "viewer/vector/object_color.h"

#include <cmath>
#include <cstring>

std::uint32_t put_color(std::uint32_t cell, const object_color& color) {
  if (cell == kNoColor || color.weight >= 1.0f) return color.cell;
  // Channels are mixed in place (not shifted down), in single precision.
  constexpr std::uint32_t masks[3] = {0x3ffu, 0xffc00u, 0x3ff00000u};
  std::uint32_t out = 0;
  for (std::uint32_t mask : masks) {
    // With both weights 0.5, channels 101 and 200 mix to 150.5; in a higher channel the half lands
    // in the bits below, and the mask drops it.
    float mixed = color.complement * static_cast<float>(cell & mask) +
                  color.weight * static_cast<float>(color.cell & mask);
    if (!(mixed > 0.0f)) continue;
    out |= static_cast<std::uint32_t>(static_cast<std::int64_t>(mixed)) & mask;
  }
  return out;
}

std::uint32_t channel_of_fraction(double value) {
  if (!(value > 0.0)) return 0;
  double scaled = std::trunc(1024.0 * value);
  return scaled >= kChannelMax ? kChannelMax : static_cast<std::uint32_t>(scaled);
}

std::uint32_t cell_of_fractions(double c0, double c1, double c2) {
  return channel_of_fraction(c0) | channel_of_fraction(c1) << 10 | channel_of_fraction(c2) << 20;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parse_hex_cell(const char* text, std::uint32_t* cell) {
  if (text == nullptr) return false;
  if (*text == '#') ++text;
  // Exactly six characters keep the pair indexing below inside the text.
  if (std::strlen(text) != 6) return false;
  std::uint32_t channel[3];
  for (int k = 0; k < 3; ++k) {
    int hi = hex_digit(text[2 * k]);
    int lo = hex_digit(text[2 * k + 1]);
    if (hi < 0 || lo < 0) return false;
    channel[k] = static_cast<std::uint32_t>(hi * 16 + lo) * 4;
  }
  *cell = channel[0] | channel[1] << 10 | channel[2] << 20;
  return true;
}
