/*
 * Gives the vector tests their fixtures: stores filled with polygon objects, blank cell blocks to
 * draw into, and a comparison of two ways of drawing one object. The comparison runs
 * draw_polygon2d with a counting wrapper around the mapping, then fills and outlines a second
 * block in separate passes with the plain mapping. A test can then compare both blocks and check
 * how often the single pass mapped a point.
 */
#include "vector_test_support.h"

#include <cmath>
#include <cstdio>

test_store::test_store() { init_vector_store(&store, kEmptyRect); }
test_store::test_store(const qz_rect& minrect) { init_vector_store(&store, minrect); }
test_store::~test_store() {
  for (auto& [code, object] : store.codes) object->pins = 0;
  free_object_list(&store);
}

vector_object* make_polygon(vector_store* store, std::uint32_t code, const std::vector<ring_points>& rings,
                            std::int32_t kind, bool mark_ends) {
  vector_object* object = new_object(store, kObjectPolygon, code);
  object->kind = kind;
  // Ordinals run on across rings instead of restarting: two rings of four points get ids 0 to 3
  // and 4 to 7, and with mark_ends the ids 3 and 7 also carry kRingEnd.
  std::uint32_t ordinal = 0;
  for (const ring_points& ring : rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      std::uint32_t id = ordinal++;
      if (mark_ends && i + 1 == ring.size()) id |= kRingEnd;
      insert_point(object, id, ring[i].first, ring[i].second, 0, 0, nullptr, nullptr);
      grow_box(&object->box, ring[i].first, ring[i].second);
    }
  }
  insert_rect_tree(&store->tree, object);
  return object;
}

test_block::test_block(std::int32_t w, std::int32_t h) : cells(std::size_t(w) * h, kNoColor) {
  // The block points into this object's own cells, so a copied test_block would still draw into
  // the original's storage.
  block = {cells.data(), 0, 0, w, h, w};
}

int test_block::painted() const {
  int n = 0;
  for (std::uint32_t c : cells) n += c != kNoColor;
  return n;
}

polygon_draw identity_draw(const cell_block& block) {
  polygon_draw d{};
  d.block = block;
  d.map = identity_point_map();
  d.level = 0;
  d.mode = 1;
  return d;
}

// Returns standard output only; a pipe that fails to open gives an empty string, and the exit
// status is dropped.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

namespace {

struct counted_map {
  point_map inner;
  std::int64_t* calls;
};

float count_map(const void* context, float x, float y, float* ox, float* oy) {
  const auto* m = static_cast<const counted_map*>(context);
  ++*m->calls;
  return m->inner(x, y, ox, oy);
}

// The outline as it was drawn when it mapped its points for itself, apart
// from the fill: each point through the mapping as the walk reaches it.
// It is kept here to show that the one-pass draw, which maps each point
// once for both, paints the same cells.
int outline_mapping_each_point(vector_object* object, const polygon_draw& draw) {
  const bool cells = draw.block.cells != nullptr;
  const std::int32_t level = draw.level;
  const object_point* first = lod_first(object, level);
  if (first == &object->ring || lod_next(object, first, level) == &object->ring) return 0;

  const qz_rect b = {float(draw.block.x), float(draw.block.y), float(draw.block.x) + draw.block.width,
                     float(draw.block.y) + draw.block.height};
  const bool any_block = !rect_is_empty(b);
  auto in_block = [&](float x, float y) { return !any_block || (b.x0 <= x && x <= b.x1 && b.y0 <= y && y <= b.y1); };

  float px, py;
  // The closing line of a closed ring is drawn only when both its ends
  // show.
  bool end_shown = true;
  if (draw.horizon != nullptr) {
    // On a globe the line starts at its first point in front of the globe.
    while (first != &object->ring && draw.map(first->x, first->y, &px, &py) < 0) {
      first = lod_next(object, first, level);
      if (object->kind == kPolygonClosed) end_shown = false;
    }
    if (first == &object->ring) return 0;
  } else if (draw.map(first->x, first->y, &px, &py) < 0) {
    return -1;
  }
  bool p_end = (first->id & kRingEnd) != 0;
  float ex = px, ey = py;
  // For a closed ring (ex, ey) stays the first shown point, so the final line closes it; for other
  // kinds it becomes the last point, so the final line draws a tail too short for the loop.
  if (object->kind != kPolygonClosed) {
    const object_point* last = first;
    for (const object_point* q = lod_next(object, first, level); q != &object->ring; q = lod_next(object, q, level)) last = q;
    if (draw.map(last->x, last->y, &ex, &ey) < 0) {
      if (draw.horizon == nullptr) return -1;
      end_shown = false;
    }
  }
  // Behind the globe the pen is lifted: no line to or from a hidden point.
  bool pen_up = false;
  qz_rect box = {px, py, px, py};
  double sx = 0, sy = 0;
  std::int32_t n = 0;
  bool prev_in = in_block(px, py);
  if (prev_in) {
    sx = px;
    sy = py;
    n = 1;
  }
  for (const object_point* g = lod_next(object, first, level); g != &object->ring; g = lod_next(object, g, level)) {
    float gx, gy;
    if (draw.map(g->x, g->y, &gx, &gy) < 0) {
      if (draw.horizon == nullptr) return -1;
      pen_up = true;
      continue;
    }
    grow_box(&box, gx, gy);
    const bool g_in = in_block(gx, gy);
    if (g_in) {
      sx += gx;
      sy += gy;
      // Coming in from outside sums the outer end of the line as well as the inner one. For shown
      // points A inside, B outside, C inside, with the pen moved to B, n goes 1, 2, 4 and B is
      // summed twice.
      if (!prev_in) {
        sx += px;
        sy += py;
        n += 2;
      } else {
        n += 1;
      }
    } else if (prev_in) {
      sx += gx;
      sy += gy;
      n += 1;
    }
    prev_in = g_in;
    const bool g_end = (g->id & kRingEnd) != 0;
    // Steps shorter than 2 cells (|dx| + |dy|) leave the pen where it is, so they add up: x at 0,
    // 0.8, 1.6 and 2.4 gives one line from 0 to 2.4. Ring ends and the first point after a hidden
    // stretch move the pen whatever the distance.
    if (pen_up || p_end || g_end || std::fabs(gx - px) + std::fabs(gy - py) >= 2.0f) {
      if (cells && !p_end && !pen_up) line_to(draw.block, px, py, gx, gy, object->line_color);
      pen_up = false;
      px = gx;
      py = gy;
      p_end = g_end;
    }
  }
  if (cells && end_shown && !pen_up && (px != ex || py != ey) && !p_end)
    line_to(draw.block, px, py, ex, ey, object->line_color);
  if (n == 0) return 0;
  // The sum is cut to a whole number first: width plus height of 60.9 asks for no label, 61 does.
  if (static_cast<std::int64_t>((box.x1 - box.x0) + (box.y1 - box.y0)) <= 60) return 0;
  object->drawn_resolution = draw.resolution;
  if ((object->flags & 3u) != 1u) object->flags |= kLabelWanted;
  if (draw.ask_label != nullptr)
    draw.ask_label(draw.label_context, object, static_cast<float>(sx / n), static_cast<float>(sy / n));
  return 0;
}

}  // namespace

pass_comparison draw_in_one_and_two_passes(vector_object* object, const polygon_draw& draw, const cell_block& one,
                                           const cell_block& two) {
  pass_comparison out;
  const object_color line = object->line_color, fill = object->padding_color;
  polygon_draw d = draw;
  d.block = one;
  const counted_map counted{draw.map, &out.map_calls};
  d.map = point_map{&count_map, &counted};
  out.one_result = draw_polygon2d(object, d);
  // Starting again from the caller's draw drops the counter, so map_calls holds the first draw's
  // calls alone.
  d = draw;
  d.block = two;
  if (draw.mode == 0) return out;
  if (object->kind == kPolygonClosed && fill.weight != 0.0f) out.fill_result = padding(object, d);
  if (line.weight != 0.0f) out.outline_result = outline_mapping_each_point(object, d);
  return out;
}
