// Marks as on-map pictures: where a mark's picture goes for its
// alignment, the picture's cells with the transparent colour cleared, the
// frame of a selected mark, and where its label is asked for. The label's
// text layout is reached through `place_mark_label` alone, so that the
// text engine can take it over without touching the drawing.
#pragma once

#include "viewer/vector/object_color.h"
#include "viewer/vector/vector_object.h"

#include <cstdint>
#include <vector>

// Alignment attribute words: "left"/"center"/"right" and
// "top"/"center"/"bottom"; -1 for any other text.
int mark_halign_of(const char* text);
int mark_valign_of(const char* text);
inline std::int32_t mark_align(int halign, int valign) { return halign << 4 | valign; }

struct mark_placement {
  std::int32_t x0, y0;          // top-left cell of the picture
  std::int32_t width, height;
  float label_x, label_y;       // where the label is asked for
};

// The picture of w x h cells for a mark mapped to (x, y).
mark_placement place_mark(std::int32_t align, float x, float y, std::int32_t w, std::int32_t h);

// The picture's cells with every cell equal to `transparent` made
// kNoColor (a transparent of kNoColor clears nothing).
std::vector<std::uint32_t> mark_cells(const std::uint32_t* cells, std::size_t count, std::uint32_t transparent);

// The selection frame of a mark: a (w + 11) x (h + 11) overlay of no
// colour whose border cells take the highlight.
struct mark_frame {
  std::int32_t x, y, width, height;
  std::vector<std::uint32_t> cells;
};
mark_frame select_mark_frame(std::int32_t align, float x, float y, std::int32_t w, std::int32_t h,
                             const object_color& highlight);

// The label request of a drawn mark; the default writes nothing and only
// records the request. A later text engine replaces it.
using mark_label_hook = void (*)(void* context, vector_object* object, float x, float y);
void set_mark_label_hook(mark_label_hook hook, void* context);
void place_mark_label(vector_object* object, float x, float y);
