/*
 * Turns a mark's alignment and mapped point into cell positions for its picture, selection frame
 * and label. Bits 4-7 of the alignment choose the horizontal offset and bits 0-3 the vertical one;
 * picture and frame use the same offsets, so they line up. Label requests go through a single hook
 * and context shared by all marks.
 */
#include "viewer/vector/mark.h"

#include <cstring>

namespace {

mark_label_hook g_label_hook = nullptr;
void* g_label_context = nullptr;

// Offset of the picture from the point along one axis: 0 start, 1 centre
// (integer half), 2 end.
float offset(int where, std::int32_t size) {
  if (where == 1) return static_cast<float>(size / 2);
  if (where == 2) return static_cast<float>(size);
  return 0.0f;
}

}  // namespace

int mark_halign_of(const char* text) {
  if (text == nullptr) return -1;
  if (std::strcmp(text, "left") == 0) return 0;
  if (std::strcmp(text, "center") == 0) return 1;
  if (std::strcmp(text, "right") == 0) return 2;
  return -1;
}

int mark_valign_of(const char* text) {
  if (text == nullptr) return -1;
  if (std::strcmp(text, "top") == 0) return 0;
  if (std::strcmp(text, "center") == 0) return 1;
  if (std::strcmp(text, "bottom") == 0) return 2;
  return -1;
}

mark_placement place_mark(std::int32_t align, float x, float y, std::int32_t w, std::int32_t h) {
  mark_placement p;
  p.width = w;
  p.height = h;
  // With align 0x12, point (20.5, 30) and a 9 x 8 picture, x0 is trunc(20.5 - 4) = 16 and y0 is 30
  // - 8 = 22; the label goes to (28, 30).
  p.x0 = static_cast<std::int32_t>(x - offset(align >> 4 & 0xf, w));
  p.y0 = static_cast<std::int32_t>(y - offset(align & 0xf, h));
  p.label_x = static_cast<float>(p.x0 + w + 3);
  p.label_y = static_cast<float>(p.y0 + h);
  return p;
}

std::vector<std::uint32_t> mark_cells(const std::uint32_t* cells, std::size_t count, std::uint32_t transparent) {
  std::vector<std::uint32_t> out(cells, cells + count);
  if (transparent == kNoColor) return out;
  for (std::uint32_t& c : out)
    if (c == transparent) c = kNoColor;
  return out;
}

mark_frame select_mark_frame(std::int32_t align, float x, float y, std::int32_t w, std::int32_t h,
                             const object_color& highlight) {
  mark_frame f;
  f.x = static_cast<std::int32_t>(x - offset(align >> 4 & 0xf, w) - 5);
  f.y = static_cast<std::int32_t>(y - offset(align & 0xf, h) - 5);
  // With the start 5 cells back, the border lies 5 cells before the picture's first column and 6
  // after its last.
  f.width = w + 11;
  f.height = h + 11;
  f.cells.assign(std::size_t(f.width) * f.height, kNoColor);
  for (std::int32_t j = 0; j < f.width; ++j) {
    for (std::int32_t row : {0, f.height - 1}) {
      std::uint32_t& c = f.cells[std::size_t(row) * f.width + j];
      c = put_color(c, highlight);
    }
  }
  // The corners were painted with the top and bottom rows.
  for (std::int32_t k = 1; k + 1 < f.height; ++k) {
    for (std::int32_t col : {0, f.width - 1}) {
      std::uint32_t& c = f.cells[std::size_t(k) * f.width + col];
      c = put_color(c, highlight);
    }
  }
  return f;
}

void set_mark_label_hook(mark_label_hook hook, void* context) {
  g_label_hook = hook;
  g_label_context = context;
}

void place_mark_label(vector_object* object, float x, float y) {
  // Set before the hook runs, so the request is recorded even without one.
  if ((object->flags & 3u) != 1u) object->flags |= kLabelWanted;
  if (g_label_hook != nullptr) g_label_hook(g_label_context, object, x, y);
}
