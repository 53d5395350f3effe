/*
 * Draws, clicks, selects and checks vector resources, whose objects are polygons and marks. A draw
 * splits the request's sample into rectangles, picks a level, collects the objects under the
 * resource's lock and draws them with the lock released. Object points reach the frame through
 * map_request_point, which applies the link's map and then the request's chain; drawing and
 * selection share it. Marks take their pictures from the picture cache and fail for the moment
 * when one is not there yet. A selection paints into a temporary overlay that is then copied into
 * the frame's.
 */
#include "viewer/frame/coordinate/vector_row.h"

#include "viewer/frame/coordinate/picture_fetch.h"
#include "viewer/frame/coordinate/select_record.h"

#include "runtime/memory/d_alloc.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/click.h"
#include "viewer/frame/indicate_list.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/view_step.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/vector/pdb_lock.h"
#include "viewer/vector/draw_pass.h"
#include "viewer/vector/mark.h"
#include "viewer/vector/vector_resource.h"

#include <cstring>
#include <vector>

namespace {

// The layer has to start over (the frame moved or zoomed meanwhile).
bool layer_moving(daviri_flame* frame, std::int32_t layer_id) {
  // Without a frame there is nothing that could move. A closing frame or a vanished layer counts
  // as moving, so that drawing for it stops.
  if (frame == nullptr) return false;
  wf_lock(frame);
  win_flame* layer = frame_closing(frame) ? nullptr : _get_wf_ptr(frame, layer_id);
  const bool moving = layer == nullptr || (layer->flags & kLayerRestart) != 0;
  wf_unlock(frame);
  return moving;
}

resource_entry* link_map(const draw_request& request) {
  const auto* link = static_cast<const c_link*>(request.child_link);
  return link != nullptr ? link->map : nullptr;
}

// The block of the request's colour cells (null cells: nothing to paint).
cell_block block_of(const draw_request& request) {
  // The rectangle is given as two corners, and the block wants an origin and a size: {10, 20, 74,
  // 84} becomes origin (10, 20) with 64 by 64 cells. The width is passed again as the last value,
  // since the cells lie row after row without a gap.
  if (request.colours == nullptr || request.rect == nullptr) return cell_block{nullptr, 0, 0, 0, 0, 0};
  const std::int32_t x0 = static_cast<std::int32_t>(request.rect[0]), y0 = static_cast<std::int32_t>(request.rect[1]);
  const std::int32_t w = static_cast<std::int32_t>(request.rect[2]) - x0;
  const std::int32_t h = static_cast<std::int32_t>(request.rect[3]) - y0;
  return cell_block{request.colours, x0, y0, w, h, w};
}

// Edges are inclusive, so a box that only touches the rectangle still meets it, and so does a box
// of zero size, such as a single point.
bool box_meets(const qz_rect& box, const float* rect) {
  return box.x0 <= rect[2] && box.x1 >= rect[0] && box.y0 <= rect[3] && box.y1 >= rect[1];
}

// Asks the installed label service for the object's label.
struct label_context {
  daviri_flame* frame;
  std::int32_t layer_id;
  resource_entry* resource;
};

void ask_polygon_label(void* context, vector_object* object, float x, float y) {
  const auto* c = static_cast<const label_context*>(context);
  if (vector_onmap_label != nullptr) vector_onmap_label(c->frame, 1, c->layer_id, c->resource, object, x, y);
}

}  // namespace

onmap_label_fn vector_onmap_label = nullptr;

float view_resolution_dot_per_m(const draw_request& request) {
  // The centre of the nine sample points. On a globe the centre of a block
  // at the frame's edge may lie behind the horizon (weight -1) while the
  // objects drawn in it are seen: the block's largest resolution stands in,
  // or every label asked from that block would count as too coarse.
  float cells_per_unit = request.sample.resolutions[4];
  // Written as a negated comparison so that a NaN is replaced as well as a negative weight.
  if (!(cells_per_unit >= 0.0f)) cells_per_unit = surp_reso_max(request.sample.resolutions);
  const resource_entry* resource = request.resource;
  if (resource == nullptr || resource->unit.unit == nullptr || resource->unit.unit_env == nullptr) return cells_per_unit;
  int status = 0;
  static const l_char kMetre[] = {'m', 0};
  // Converts one unit of the resource into metres. With 50 cells per kilometre, metres is 1000 and
  // the result is 0.05 cells per metre. A resource without a unit, or a failed conversion, leaves
  // the value in cells per resource unit.
  const double metres = conv_unit(&status, resource->unit.unit_env, 1.0, resource->unit.unit, kMetre);
  if (status != 0 || !(metres > 0)) return cells_per_unit;
  return static_cast<float>(cells_per_unit / metres);
}

// Takes a resource point to the frame in two stages and returns the weight; a negative one means
// the point has no visible place. The second stage is skipped then, but the outputs are still
// written, so callers must test the weight before they use them. With neither map nor chain, (3,
// 4) comes out as (3, 4) with weight 1.
float map_request_point(const void* context, float x, float y, float* out_x, float* out_y) {
  const auto* m = static_cast<const request_point_map*>(context);
  qz_point p{x, y};
  float w = 1.0f;
  if (m->map != nullptr) map_conv_forward(m->map, &p, &w, 1);
  if (m->chain != nullptr && w >= 0) map_from_resource(m->chain, &p, &w, 1);
  *out_x = p.x - m->origin_x;
  *out_y = p.y - m->origin_y;
  return w;
}

request_point_map point_map_of(const draw_request& request) { return {link_map(request), request.chain, 0, 0}; }

int draw_mark(daviri_flame* frame, vector_object* object, draw_request* request) {
  return draw_mark(frame, object, request, view_resolution_dot_per_m(*request));
}

// Answers 0 when the mark was placed or the mode asks for nothing, and -1 when its point is not
// visible, it has no picture URL or the picture is not available yet. In the last case the frame
// and layer passed to the cache let the layer be marked dirty once the picture arrives.
int draw_mark(daviri_flame* frame, vector_object* object, draw_request* request, float resolution) {
  if (request->mode == 0) return 0;
  const request_point_map m = point_map_of(*request);
  float x, y;
  if (!(map_request_point(&m, object->mark_x, object->mark_y, &x, &y) >= 0)) return -1;
  if (object->image_url == nullptr) return -1;
  auto picture = picture_cache().get_ri(frame, request->layer_id, object->image_url);
  if (picture == nullptr || picture->width <= 0 || picture->height <= 0) return -1;
  const mark_placement p = place_mark(object->align, x, y, picture->width, picture->height);
  const std::vector<std::uint32_t> cells = mark_cells(picture->cells.data(), picture->cells.size(), object->transparent);
  // The cells vector ends with this function, so the inserted picture gets its own block from
  // d_alloc, which is not freed here.
  auto* copy = static_cast<std::uint32_t*>(d_alloc(static_cast<int>(cells.size() * sizeof(std::uint32_t))));
  std::memcpy(copy, cells.data(), cells.size() * sizeof(std::uint32_t));
  const resource_entry* resource = request->resource;
  // Resource id and object code form the key, so repeated draws of one mark, for instance from
  // neighbouring rectangles, use the same key.
  const std::int32_t key[3] = {resource != nullptr ? resource->rid : 0, static_cast<std::int32_t>(object->code), 0};
  qz_rect rect{static_cast<float>(p.x0), static_cast<float>(p.y0), static_cast<float>(p.x0 + p.width),
               static_cast<float>(p.y0 + p.height)};
  // Flag 4: the picture answers clicks.
  wf_insert_si(frame, 1, request->layer_id, key, &rect, copy, p.width, p.height, nullptr, 4, nullptr);
  // The label is shown only from its style's on-map resolution up: the
  // view's resolution is kept with the object.
  object->drawn_resolution = resolution;
  place_mark_label(object, p.label_x, p.label_y);
  if (vector_onmap_label != nullptr && request->resource != nullptr)
    vector_onmap_label(frame, 1, request->layer_id, request->resource, object, p.label_x, p.label_y);
  return 0;
}

// Gives the globe's outline in frame coordinates: an 800 by 600 frame has its centre at (400,
// 300). The result is null outside the projection view or without a positive radius; otherwise it
// points at out, which must live as long as the result is used.
const horizon_circle* frame_horizon(const daviri_flame* frame, horizon_circle* out) {
  if (frame == nullptr || frame->view.kind != kStepProjection) return nullptr;
  const float r = globe_radius(frame);
  if (!(r > 0.0f)) return nullptr;
  *out = {frame->width / 2.0f, frame->height / 2.0f, r};
  return out;
}

int draw_object(daviri_flame* frame, vector_object* object, draw_request* request, const horizon_circle* horizon) {
  return draw_object(frame, object, request, horizon, view_resolution_dot_per_m(*request));
}

// Expects current_rect to be set, in the same coordinates as the object's box, because objects
// outside it are dropped first. The caller passes the resolution so that a loop over many objects
// converts the unit once; the shorter overload computes it for each call.
int draw_object(daviri_flame* frame, vector_object* object, draw_request* request, const horizon_circle* horizon,
                float resolution) {
  if (!box_meets(object->box, request->current_rect)) return 0;
  // Marks are handled before the colour block is looked at, since they go in as separate pictures.
  // A polygon without cells to paint into is skipped further down.
  if (object->type == kObjectMark) return draw_mark(frame, object, request, resolution);
  if (object->type != kObjectPolygon) return 0;
  request_point_map m = point_map_of(*request);
  polygon_draw draw{};
  draw.block = block_of(*request);
  draw.map = point_map{&map_request_point, &m};
  draw.level = request->level;
  draw.mode = request->mode;
  draw.resolution = resolution;
  draw.horizon = horizon;
  // The draw record keeps pointers to this and to the point map, so both have to stay alive until
  // draw_polygon2d returns.
  label_context labels{frame, request->layer_id, request->resource};
  if (request->resource != nullptr) {
    draw.ask_label = &ask_polygon_label;
    draw.label_context = &labels;
  }
  if (draw.block.cells == nullptr) return 0;
  return draw_polygon2d(object, draw);
}

int draw_draw_qz(frame_context*, resource_entry* resource, draw_request* request, const resource_ops*) {
  daviri_flame* frame = request->frame;
  if (request->mode == 0 || layer_moving(frame, request->layer_id)) return 0;
  horizon_circle globe{};
  const horizon_circle* horizon = frame_horizon(frame, &globe);
  int count = 0;
  // The array belongs to this function and is freed after the loop, so leaving the loop must go
  // through break and not through return.
  qz_rect* rects = get_surp_rect_rate(&count, &request->sample, 0.1f, nullptr);
  draw_qz& data = resource->vector;
  vector_store* store = vector_store_of(resource);
  for (int i = 0; i < count; ++i) {
    const qz_rect rect = rects[i];
    request->current_rect[0] = rect.x0;
    request->current_rect[1] = rect.y0;
    request->current_rect[2] = rect.x1;
    request->current_rect[3] = rect.y1;
    request->level = 0;
    float met = data.resolution;
    // Caps the reported resolution at the upper visible limit: 8 with a limit of 5 reports 5. A
    // zero in either value means there is nothing to cap.
    if (met != 0 && resource->visible_high != 0 && met > resource->visible_high) met = resource->visible_high;
    request->resolution_met = met;
    request->resolution_point[0] = 0.5f * (rect.x0 + rect.x1);
    request->resolution_point[1] = 0.5f * (rect.y0 + rect.y1);
    // A non-zero answer means the lock was not taken, so this rectangle is passed over without an
    // unlock.
    if (lock_pdb_lock(resource, 1) != 0) continue;
    std::int32_t level = 0;
    bool draw = true;
    // Other kinds have no levels to choose from and are drawn at level 0. The choice has two
    // numbers: level selects the objects to collect, while tile_level goes into the request and to
    // the tile hook.
    if (data.kind == kVectorPp || data.kind == kVectorTil) {
      const level_choice choice =
          choose_draw_level(data.kind, get_surp_reso(&request->sample), data.resolution, data.levels, data.pitches, rect);
      // drawing_level keeps its former value when nothing suits this rectangle.
      if (choice.draw) data.drawing_level = static_cast<std::int16_t>(choice.level);
      draw = choice.draw;
      level = choice.level;
      request->level = choice.tile_level;
      if (draw && tile_want_hook != nullptr)
        tile_want_hook(resource, rect, choice.tile_level, request->layer_id, &request->missing);
    }
    if (draw) {
      request->resource = resource;
      // The lock covers the collecting and, further down, the release of the list, but not the
      // drawing between them, which may take long and calls out to the cache and the label
      // service. Every list collected here must be handed to release_draw_list, so the loop below
      // leaves by break.
      const std::vector<vector_object*> list = collect_draw_list(store, rect, level);
      unlock_pdb_lock(resource);
      // The clock is read every 32 objects: reading it costs more than
      // drawing a small polygon, and a second's check needs no finer step.
      std::uint32_t second = frame_clock();
      std::size_t drawn = 0;
      // One unit conversion for the rectangle, not one per object.
      const float resolution = view_resolution_dot_per_m(*request);
      for (vector_object* object : list) {
        // Tested before and after each object, so that a stop request is noticed without drawing
        // the rest of the list.
        if (test_pdb_err_sensitive(resource) != 0) break;
        // True at the 32nd, 64th and following objects, so a shorter list never reads the clock
        // again. The layer, whose test takes the frame's lock, is looked at only when the second
        // has changed.
        if ((++drawn & 31u) == 0) {
          const std::uint32_t now = frame_clock();
          if (now != second) {
            second = now;
            if (layer_moving(frame, request->layer_id)) break;
          }
        }
        draw_object(frame, object, request, horizon, resolution);
        request->content |= kDrawPutSomething;
        if (test_pdb_err_sensitive(resource) != 0) break;
      }
      // Taken again for the release, and also so that the unlock below is right for both paths:
      // with a list drawn and with none.
      lock_pdb_lock(resource, 0);
      release_draw_list(list);
    }
    unlock_pdb_lock(resource);
    if (test_pdb_err_sensitive(resource) != 0) break;
  }
  if (rects != nullptr) d_f_ree(rects);
  return 0;
}

int get_point_draw(point_context* context, resource_entry* resource, point_request* request, const resource_ops*) {
  // The query's 16 bytes hold the click as two floats (and the cell to its
  // right as two more).
  float pair[4];
  get_query_points(request, pair);
  const float px = pair[0], py = pair[1];
  // A frame's click (the context is the frame) makes a card of every
  // polygon hit; marks are found through their on-map pictures.
  auto* frame = reinterpret_cast<daviri_flame*>(context);
  lock_pdb_lock(resource, 0);
  vector_store* store = vector_store_of(resource);
  // A rectangle of zero size at the click. The tree search yields candidates by box only;
  // get_point_polygon2d then decides on the real outline.
  const float view[4] = {px, py, px, py};
  rt_entry* found = search_rect_view(&store->tree, store->minrect, view);
  bool hit = false;
  for (rt_entry* e = found; e != nullptr; e = e->next)
    if (e->object->type == kObjectPolygon && get_point_polygon2d(e->object, px, py) == 1) {
      hit = true;
      // The hook runs with the resource's lock held, and the loop goes on after a hit, so
      // overlapping polygons each get a card.
      if (frame != nullptr && vector_card_hook != nullptr) vector_card_hook(frame, resource, e->object);
    }
  free_rt_obj_list(found);
  unlock_pdb_lock(resource);
  if (hit) {
    // One entry stands for the resource however many polygons were hit. An old unit text is freed
    // before it is replaced by a fresh copy, so the entry owns its string.
    indicate_entry* entry = _insert_indicate(&request->indicate_list, &resource->entry_url);
    std::memcpy(entry->point, request->point, sizeof entry->point);
    if (entry->unit != nullptr) d_f_ree(entry->unit);
    entry->unit = resource->unit.unit != nullptr ? ll_copy_str(resource->unit.unit) : nullptr;
    entry->found = 1;
  }
  return 0;
}

// Takes over painted->cells in either case: they are released with delete[] and the pointer is
// cleared, so they must come from new[] and the caller must not free them again.
bool hand_over_overlay(select_record* select, select_overlay* painted) {
  if (painted->cells == nullptr || painted->width <= 0 || painted->height <= 0 || select->overlay == nullptr) {
    delete[] painted->cells;
    painted->cells = nullptr;
    return false;
  }
  // Asks the overlay for room at the painted place and size; the copy below fills exactly width
  // times height cells.
  std::uint32_t* cells = new_select_cells(select->overlay, painted->x, painted->y, painted->width, painted->height);
  std::memcpy(cells, painted->cells,
              static_cast<std::size_t>(painted->width) * static_cast<std::size_t>(painted->height) * sizeof(std::uint32_t));
  delete[] painted->cells;
  painted->cells = nullptr;
  return true;
}

// The answer steers select_coordinate: a non-zero one ends its walk over the children, while 0
// lets the next child try. An object that belongs to another resource is not found in this store
// and so gives 0.
int select_draw_qz(resource_entry* resource, void* argument, const resource_ops*) {
  auto* select = static_cast<select_record*>(argument);
  vector_object* selected = selected_object(select);
  if (selected == nullptr) return 0;
  vector_store* store = vector_store_of(resource);
  // Descending code order; the first object that takes the selection ends
  // the visit.
  for (auto it = store->codes.rbegin(); it != store->codes.rend(); ++it) {
    vector_object* object = it->second;
    // Compared by address, not by code, so an object with an equal code in another resource does
    // not match.
    if (object != selected) continue;
    c_link* link = selected_link(select);
    request_point_map m{link != nullptr ? link->map : nullptr, select->chain, 0, 0};
    const point_map map{&map_request_point, &m};
    if (object->type == kObjectPolygon) {
      select_overlay painted;
      const int answer = select_polygon2d(object, map, highlight_of(select), select->frame_width,
                                          select->frame_height, &painted);
      hand_over_overlay(select, &painted);
      return answer;
    }
    if (object->type == kObjectMark && object->image_url != nullptr) {
      // A selection never waits for a picture.
      auto picture = picture_cache().get_ri(nullptr, 0, object->image_url);
      // A picture that is not at hand leaves the mark unselected for this time.
      if (picture == nullptr) return 0;
      float x, y;
      if (!(map_request_point(&m, object->mark_x, object->mark_y, &x, &y) >= 0)) return 0;
      const mark_frame f = select_mark_frame(object->align, x, y, picture->width, picture->height, highlight_of(select));
      select_overlay painted;
      painted.x = f.x;
      painted.y = f.y;
      painted.width = f.width;
      painted.height = f.height;
      // Allocated with new[] because hand_over_overlay releases it with delete[]. The width and
      // height set above must describe exactly these cells, since the copy there is sized from
      // them.
      painted.cells = new std::uint32_t[f.cells.size()];
      std::memcpy(painted.cells, f.cells.data(), f.cells.size() * sizeof(std::uint32_t));
      hand_over_overlay(select, &painted);
      return 1;
    }
    return 0;
  }
  return 0;
}

int check_vector(resource_entry* resource, check_counters* counters, const resource_ops* row) {
  const int answer = check_default(resource, counters, row);
  // The store's flags are merged into the counters only when the default check answered 0; any
  // other answer is passed on and nothing is added.
  if (answer == 0) counters->content[kResourceVector] |= vector_store_of(resource)->data_flags;
  return answer;
}

int exit_lock_vector(resource_entry* resource, void* value, const resource_ops*) {
  // The pointer argument carries a plain integer, not an address, so it is converted back and
  // never dereferenced.
  pdb_err_sensitive(resource, static_cast<int>(reinterpret_cast<std::intptr_t>(value)));
  return 0;
}
