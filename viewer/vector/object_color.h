// Colour cells (three 10-bit channels at bits 0-9, 10-19 and 20-29; bit 30
// alone means "no colour") and the colours objects paint with.
#pragma once

#include <cstdint>

constexpr std::uint32_t kNoColor = 0x40000000u;
constexpr std::uint32_t kChannelMax = 1023u;

// A colour with how much of it replaces what lies under it (0 to 1) and
// the complement of that weight. Weight 0: the element is not drawn.
struct object_color {
  std::uint32_t cell = kChannelMax;
  float weight = 1.0f;
  float complement = 0.0f;
};

// The cell after painting `color` over it: the colour's own cell over no
// colour or at full weight, else each channel mixed by the weights.
std::uint32_t put_color(std::uint32_t cell, const object_color& color);

// A colour fraction 0 to 1 as a 10-bit channel: trunc(1024 x value)
// clamped to 0..1023 (NaN gives 0).
std::uint32_t channel_of_fraction(double value);
// Three fractions as one cell, channel k at bits 10k.
std::uint32_t cell_of_fractions(double c0, double c1, double c2);

// A "#rrggbb" or "rrggbb" text as a colour cell in the order of the
// cells themselves and of the decoded pictures: rr x 4 in bits 0-9,
// gg x 4 in bits 10-19, bb x 4 in bits 20-29. False for any other text.
bool parse_hex_cell(const char* text, std::uint32_t* cell);
