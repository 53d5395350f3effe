#include "viewer/vector/polygon.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

float identity_map(const void*, float x, float y, float* ox, float* oy) {
  *ox = x;
  *oy = y;
  return 1.0f;
}

float scale_map_fn(const void* context, float x, float y, float* ox, float* oy) {
  const auto* m = static_cast<const scale_map*>(context);
  *ox = m->sx * x + m->tx;
  *oy = m->sy * y + m->ty;
  return 1.0f;
}

bool visible(const object_point* p, std::int32_t level) { return p->level_low <= level && level <= p->level_high; }

qz_rect block_rect(const cell_block& b) {
  return {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.x) + b.width,
          static_cast<float>(b.y) + b.height};
}

// grow_box, inline for the fill's point walk.
inline void grow(qz_rect* box, float x, float y) {
  if (box->x0 > box->x1) {
    *box = {x, y, x, y};
    return;
  }
  box->x0 = x < box->x0 ? x : box->x0;
  box->x1 = x > box->x1 ? x : box->x1;
  box->y0 = y < box->y0 ? y : box->y0;
  box->y1 = y > box->y1 ? y : box->y1;
}

bool in_rect(const qz_rect& r, float x, float y) { return r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1; }

// A fill window larger than this (cells) is refused: only a block with no
// bound could ask it, and no frame is that large.
constexpr std::int64_t kMaxFillCells = std::int64_t{1} << 30;

// A long run of one colour: plain stores, 32 bytes at a time where the
// processor has them (short runs are stored inline).
__attribute__((target_clones("avx2", "default"))) void fill_run(std::uint32_t* __restrict cells, std::int32_t n,
                                                                 std::uint32_t cell) {
  for (std::int32_t j = 0; j < n; ++j) cells[j] = cell;
}

void paint_mask(parity_fill& fill, const cell_block& block, const qz_rect& r, const object_color& color,
                int* painted) {
  const std::int32_t dx = static_cast<std::int32_t>(r.x0 - block.x);
  const std::int32_t dy = static_cast<std::int32_t>(r.y0 - block.y);
  const bool full = color.weight >= 1.0f;
  fill.spans([&](std::int32_t k, std::int32_t from, std::int32_t to) {
    const std::int32_t row = k + dy;
    if (row < 0 || row >= block.height) return;
    const std::int32_t j0 = std::max(from + dx, 0), j1 = std::min(to + dx, block.width);
    if (j0 >= j1) return;
    std::uint32_t* cells = block.cells + std::int64_t{block.stride} * row;
    *painted = 1;
    // Rows lie a stride apart, beyond what the processor fetches ahead by
    // itself: the first lines two rows down, where the fill goes on, are
    // asked for now (their misses cost most of a large fill).
    if (row + 2 < block.height) {
      std::uint32_t* ahead = cells + 2 * std::int64_t{block.stride} + j0;
      for (std::int32_t j = 0; j < std::min(j1 - j0, 64); j += 16) __builtin_prefetch(ahead + j, 1);
    }
    if (full) {
      if (j1 - j0 < 16) {
        for (std::int32_t j = j0; j < j1; ++j) cells[j] = color.cell;
      } else {
        fill_run(cells + j0, j1 - j0, color.cell);
      }
    } else {
      for (std::int32_t j = j0; j < j1; ++j) cells[j] = put_color(cells[j], color);
    }
  });
}

}  // namespace

point_map identity_point_map() { return {identity_map, nullptr}; }
point_map scale_point_map(const scale_map* map) { return {scale_map_fn, map}; }

const object_point* lod_first(const vector_object* object, std::int32_t level) {
  return lod_next(object, &object->ring, level);
}

const object_point* lod_next(const vector_object* object, const object_point* point, std::int32_t level) {
  for (const object_point* p = point->next; p != &object->ring; p = p->next)
    if (visible(p, level)) return p;
  return &object->ring;
}

std::int32_t visible_count(const vector_object* object, std::int32_t level) {
  std::int32_t n = 0;
  for (const object_point* p = object->ring.next; p != &object->ring; p = p->next) n += visible(p, level);
  return n;
}

qz_rect get_objrect(const vector_object* object, const polygon_draw& draw) {
  qz_rect box = kEmptyRect;
  for (const object_point* p = lod_first(object, draw.level); p != &object->ring; p = lod_next(object, p, draw.level)) {
    float x, y;
    if (draw.map(p->x, p->y, &x, &y) == -1.0f) continue;
    grow_box(&box, x, y);
  }
  return box;
}

namespace {

// A visible point mapped once, for the box and for the rings.
struct mapped {
  float x, y, weight;
  bool ring_end;
};

}  // namespace

bool fill_window(qz_rect* r, const cell_block& block, std::int64_t* w, std::int64_t* h) {
  const qz_rect b = block_rect(block);
  if (rect_is_empty(*r)) {
    *r = b;
  } else {
    r->x1 += 1;
    r->y1 += 1;
    if (!rect_is_empty(b)) *r = {std::max(r->x0, b.x0), std::max(r->y0, b.y0), std::min(r->x1, b.x1), std::min(r->y1, b.y1)};
  }
  if (!(r->x1 - r->x0 >= 1.0f) || !(r->y1 - r->y0 >= 1.0f)) return false;
  *w = static_cast<std::int64_t>(r->x1 - r->x0) + 1;
  *h = static_cast<std::int64_t>(r->y1 - r->y0) + 1;
  r->x1 += 1;
  r->y1 += 1;
  return *w * *h <= kMaxFillCells;
}

namespace {

// A ring on a globe frame that runs behind the horizon: its hidden runs
// follow the horizon, so the visible part of the area is filled whole.
int padding_on_globe(const vector_object* object, const polygon_draw& draw, const std::vector<mapped>& points) {
  std::vector<std::vector<qz_point>> rings;
  std::vector<ring_vertex> ring;
  auto close_ring = [&] {
    std::vector<qz_point> shown = ring_on_horizon(ring, *draw.horizon);
    if (shown.size() >= 3) rings.push_back(std::move(shown));
    ring.clear();
  };
  for (const mapped& m : points) {
    ring.push_back({m.x, m.y, m.weight >= 0});
    if (m.ring_end) close_ring();
  }
  close_ring();
  if (rings.empty()) return 0;
  qz_rect r = kEmptyRect;
  for (const auto& shown : rings)
    for (const qz_point& q : shown) grow_box(&r, q.x, q.y);
  std::int64_t w = 0, h = 0;
  if (!fill_window(&r, draw.block, &w, &h)) return 0;
  parity_fill fill(r, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
  std::vector<int_point> cells;
  for (const auto& shown : rings) {
    cells.clear();
    for (const qz_point& q : shown) cells.push_back(qz2i_point(q.x, q.y));
    fill_ring(&fill, cells);
  }
  int painted = 0;
  paint_mask(fill, draw.block, r, object->padding_color, &painted);
  return painted;
}

}  // namespace

namespace {

// The lists of one fill: its mapped points, the points to the nearest
// cell and the parity fill's edges.
struct fill_lists {
  std::vector<mapped> points;
  std::vector<int_point> cells;
  parity_fill fill;
};

// One set of lists kept from draw to draw, so that drawing many small
// polygons does not allocate for each. A draw holds them through its
// fill, its outline and its label request; a draw that finds them held
// (one started from a label request, or while that request waits) takes
// lists of its own. Lists grown past this many points are given back
// after their draw.
constexpr std::size_t kKeptFillPoints = std::size_t{1} << 16;

class held_lists {
 public:
  held_lists() {
    static fill_lists kept;
    static bool held = false;
    if (!held) {
      held = true;
      held_ = &held;
      lists_ = &kept;
    } else {
      own_ = std::make_unique<fill_lists>();
      lists_ = own_.get();
    }
  }
  ~held_lists() {
    if (held_ == nullptr) return;
    if (lists_->points.capacity() > kKeptFillPoints || lists_->fill.room() > kKeptFillPoints) {
      std::vector<mapped>().swap(lists_->points);
      std::vector<int_point>().swap(lists_->cells);
      lists_->fill.release();
    }
    *held_ = false;
  }
  held_lists(const held_lists&) = delete;
  held_lists& operator=(const held_lists&) = delete;
  fill_lists* operator->() const { return lists_; }
  fill_lists& operator*() const { return *lists_; }

 private:
  fill_lists* lists_ = nullptr;
  bool* held_ = nullptr;
  std::unique_ptr<fill_lists> own_;
};

}  // namespace

namespace {

// Maps the object's visible points once, in ring order, for the fill and
// the outline of one draw alike: both see the same cells.
void map_points(const vector_object* object, const polygon_draw& draw, std::vector<mapped>* points) {
  points->clear();
  points->reserve(static_cast<std::size_t>(std::max(object->point_count, 0)));
  for (const object_point* p = lod_first(object, draw.level); p != &object->ring; p = lod_next(object, p, draw.level)) {
    mapped m{0, 0, 0, (p->id & kRingEnd) != 0};
    m.weight = draw.map(p->x, p->y, &m.x, &m.y);
    points->push_back(m);
  }
}

// The parity fill of the mapped points (see `padding`).
int fill_mapped(const vector_object* object, const polygon_draw& draw, fill_lists* lists) {
  const cell_block& block = draw.block;
  const std::vector<mapped>& points = lists->points;
  std::vector<int_point>& cells = lists->cells;  // the points to the nearest cell
  cells.clear();
  cells.reserve(points.size());
  qz_rect r = kEmptyRect;
  bool any_hidden = false;
  for (const mapped& m : points) {
    if (m.weight != -1.0f) grow(&r, m.x, m.y);
    any_hidden |= m.weight < 0;
    cells.push_back(qz2i_point(m.x, m.y));
  }
  if (draw.horizon != nullptr && any_hidden) return padding_on_globe(object, draw, points);
  std::int64_t w = 0, h = 0;
  if (!fill_window(&r, block, &w, &h)) return 0;
  const std::size_t n = points.size();
  if (n < 3) return 0;

  parity_fill& fill = lists->fill;
  fill.reset(r, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
  fill.reserve(n);
  // Each ring ends at a point with the ring-end bit (or at the last
  // visible point, or before a point that cannot be mapped) and closes
  // back to its first point; the point after a ring end starts the next.
  if (points[0].weight < 0) return -1;
  std::size_t start = 0, end = n;
  for (std::size_t i = 1; i < n; ++i) {
    if (points[i].weight < 0) {
      end = i;
      break;
    }
    if (!points[i].ring_end) continue;
    fill_ring(&fill, cells.data() + start, i + 1 - start);
    start = end = i + 1;
    if (start == n) break;
    if (points[start].weight < 0) return -1;
    i = start;
    end = n;
  }
  fill_ring(&fill, cells.data() + start, end - start);
  int painted = 0;
  paint_mask(fill, block, r, object->padding_color, &painted);
  return painted;
}

// The outline and label request of the mapped points (see
// `draw_polygon2d`).
int outline_mapped(vector_object* object, const polygon_draw& draw, const std::vector<mapped>& points) {
  const std::size_t count = points.size();
  if (count < 2) return 0;
  const bool cells = draw.block.cells != nullptr;
  const qz_rect b = block_rect(draw.block);
  const bool any_block = !rect_is_empty(b);
  auto in_block = [&](float x, float y) { return !any_block || in_rect(b, x, y); };

  std::size_t first = 0;
  // The closing line of a closed ring is drawn only when both its ends
  // show.
  bool end_shown = true;
  if (draw.horizon != nullptr) {
    // On a globe the line starts at its first point in front of the globe.
    while (first < count && points[first].weight < 0) {
      ++first;
      if (object->kind == kPolygonClosed) end_shown = false;
    }
    if (first == count) return 0;
  } else if (points[first].weight < 0) {
    return -1;
  }
  float px = points[first].x, py = points[first].y;
  bool p_end = points[first].ring_end;
  float ex = px, ey = py;
  if (object->kind != kPolygonClosed) {
    const mapped& last = points[count - 1];
    ex = last.x;
    ey = last.y;
    if (last.weight < 0) {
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
  for (std::size_t i = first + 1; i < count; ++i) {
    const mapped& g = points[i];
    if (g.weight < 0) {
      if (draw.horizon == nullptr) return -1;
      pen_up = true;
      continue;
    }
    const float gx = g.x, gy = g.y;
    grow(&box, gx, gy);
    const bool g_in = in_block(gx, gy);
    if (g_in) {
      sx += gx;
      sy += gy;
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
    const bool g_end = g.ring_end;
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
  if (static_cast<std::int64_t>((box.x1 - box.x0) + (box.y1 - box.y0)) <= 60) return 0;
  object->drawn_resolution = draw.resolution;
  if ((object->flags & 3u) != 1u) object->flags |= kLabelWanted;
  if (draw.ask_label != nullptr)
    draw.ask_label(draw.label_context, object, static_cast<float>(sx / n), static_cast<float>(sy / n));
  return 0;
}

}  // namespace

int padding(const vector_object* object, const polygon_draw& draw) {
  held_lists lists;
  map_points(object, draw, &lists->points);
  return fill_mapped(object, draw, &*lists);
}

int draw_polygon2d(vector_object* object, const polygon_draw& draw) {
  if (draw.mode == 0) return 0;
  const bool fill = draw.block.cells != nullptr && object->kind == kPolygonClosed &&
                    object->padding_color.weight != 0.0f;
  const bool line = object->line_color.weight != 0.0f;
  if (!fill && !line) return 0;
  // Each point is mapped once for both the fill and the outline.
  held_lists lists;
  map_points(object, draw, &lists->points);
  if (fill) fill_mapped(object, draw, &*lists);
  if (!line) return 0;
  return outline_mapped(object, draw, lists->points);
}

int check_ptr(float x0, float y0, float x1, float y1, bool include_start, bool include_end, float qx, float qy) {
  float ax = x0, ay = y0, bx = x1, by = y1;
  bool inc_a = include_start, inc_b = include_end;
  if (ay > by) {
    std::swap(ax, bx);
    std::swap(ay, by);
    std::swap(inc_a, inc_b);
  }
  if (ay == by) return 0;
  if (qy == ay) return inc_a && qx >= ax;
  if (qy == by) return inc_b && qx >= bx;
  if (ay < qy && qy < by) return qx >= ax + (qy - ay) * (bx - ax) / (by - ay);
  return 0;
}

int get_point_polygon2d(const vector_object* object, float qx, float qy) {
  if (object->kind != kPolygonClosed) return 0;
  const object_point* head = &object->ring;
  const object_point* first = head->next;
  if (first == head) return 0;
  qz_rect box = kEmptyRect;
  for (const object_point* p = first; p != head; p = p->next) grow_box(&box, p->x, p->y);
  if (!in_rect(box, qx, qy)) return 0;
  std::size_t n = 0;
  std::vector<const object_point*> points;
  for (const object_point* p = first; p != head; p = p->next) points.push_back(p);
  n = points.size();
  int last = ring_entry_direction(n, [&](std::size_t i) { return points[i]->y; });
  int count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const object_point* a = points[i];
    const object_point* b = points[(i + 1) % n];
    const double dy = double(b->y) - a->y;
    const bool start = last * dy <= 0;
    if (dy != 0) last = dy > 0 ? 1 : -1;
    count += check_ptr(a->x, a->y, b->x, b->y, start, true, qx, qy);
  }
  return count & 1;
}

int select_polygon2d(const vector_object* object, const point_map& map, const object_color& highlight,
                     std::int32_t frame_width, std::int32_t frame_height, select_overlay* overlay) {
  const object_point* head = &object->ring;
  qz_rect box = kEmptyRect;
  for (const object_point* p = head->next; p != head; p = p->next) {
    float x, y;
    if (map(p->x, p->y, &x, &y) < 0) continue;
    grow_box(&box, x, y);
  }
  box.x0 = std::max(box.x0, 0.0f);
  box.y0 = std::max(box.y0, 0.0f);
  box.x1 = std::min(box.x1, static_cast<float>(frame_width));
  box.y1 = std::min(box.y1, static_cast<float>(frame_height));
  if (!(box.x0 < box.x1 && box.y0 < box.y1)) return 1;
  overlay->x = static_cast<std::int32_t>(box.x0);
  overlay->y = static_cast<std::int32_t>(box.y0);
  overlay->width = std::max<std::int32_t>(1, static_cast<std::int32_t>(box.x1 - box.x0));
  overlay->height = std::max<std::int32_t>(1, static_cast<std::int32_t>(box.y1 - box.y0));
  const std::size_t n = std::size_t(overlay->width) * overlay->height;
  overlay->cells = new std::uint32_t[n];
  std::fill(overlay->cells, overlay->cells + n, kNoColor);
  const cell_block block{overlay->cells, overlay->x, overlay->y, overlay->width, overlay->height, overlay->width};
  if (object->kind == kPolygonClosed && object->padding_color.weight != 0.0f) {
    // The same parity fill over the overlay, through every ring point.
    const qz_rect r = {float(block.x), float(block.y), float(block.x + block.width), float(block.y + block.height)};
    parity_fill fill(r, block.width, block.height);
    std::vector<int_point> ring;
    for (const object_point* p = head->next; p != head; p = p->next) {
      float x, y;
      if (map(p->x, p->y, &x, &y) < 0) break;
      ring.push_back(qz2i_point(x, y));
    }
    if (!ring.empty()) {
      fill_ring(&fill, ring);
      int painted = 0;
      paint_mask(fill, block, r, highlight, &painted);
    }
  }
  const object_point* p = head->next;
  float lx, ly, tx, ty;
  if (p == head || map(p->x, p->y, &lx, &ly) < 0) return 1;
  tx = lx;
  ty = ly;
  if (object->kind != kPolygonClosed && map(head->prev->x, head->prev->y, &tx, &ty) < 0) return 1;
  float wx = lx, wy = ly;
  for (p = p->next; p != head; p = p->next) {
    float x, y;
    if (map(p->x, p->y, &x, &y) == -1.0f) return 1;
    wx = x;
    wy = y;
    if (std::fabs(x - lx) + std::fabs(y - ly) < 2.0f) continue;
    if (std::fabs(x - tx) + std::fabs(y - ty) < 2.0f) {
      x = tx;
      y = ty;
    }
    line_to(block, lx, ly, x, y, highlight);
    if (x == tx && y == ty) return 1;
    lx = x;
    ly = y;
  }
  if (wx != tx || wy != ty) line_to(block, wx, wy, tx, ty, highlight);
  return 1;
}
