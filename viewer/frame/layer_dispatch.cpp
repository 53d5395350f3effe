// The layer-type tables and the dispatch of layer operations through them,
// and the insertion of a layer for a resource.
#include "viewer/frame/layer.h"

#include "viewer/frame/e2d_plot.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/std_e2d.h"

#include "viewer/resource/loader/loader.h"

// A table starts with its dimension and kind, and these must agree with its slot in
// wf_geo_type_list, because moves and changes of type look tables up by that pair.
const wf_geo_type std_e2d = {1, 1, &e2d_new, &e2d_move, &e2d_exit, &e2d_change, &e2d_redraw,
                             &e2d_dirty, &e2d_overlay, &e2d_zoom, &e2d_resize, &e2d_rotate};
// The null entry is the overlay operation; win_flame_overlay answers 0 for such a layer and does
// nothing.
const wf_geo_type e2d_plot = {1, 2, &e2d_new, &e2d_p_move, &e2d_p_exit, &e2d_p_change, &e2d_p_redraw,
                              &e2d_p_dirty, nullptr, &e2d_p_zoom, &e2d_p_zoom_etc, &e2d_p_rotate};
// Differs from std_e2d only in its dimension and its move operation.
const wf_geo_type std_globe = {2, 1, &e2d_new, &globe_move, &e2d_exit, &e2d_change, &e2d_redraw,
                               &e2d_dirty, &e2d_overlay, &e2d_zoom, &e2d_resize, &e2d_rotate};
// Differs from e2d_plot only in its dimension and its move operation.
const wf_geo_type globe_plot = {2, 2, &e2d_new, &globe_move_plot, &e2d_p_exit, &e2d_p_change, &e2d_p_redraw,
                                &e2d_p_dirty, nullptr, &e2d_p_zoom, &e2d_p_zoom_etc, &e2d_p_rotate};

const wf_geo_type* wf_geo_type_list[12] = {nullptr, nullptr, nullptr,    nullptr,     nullptr, &std_e2d,
                                           &e2d_plot, nullptr, nullptr, &std_globe, &globe_plot, nullptr};

namespace {

// Dimension 1 with kind 2 gives slot 6, e2d_plot; dimension 2 with kind 1 gives slot 9, std_globe.
// Kinds must stay below 4, or they run into the next dimension's slots. Empty slots and indices
// outside the list both give null.
const wf_geo_type* table_at(int dimension, int kind) {
  const int index = dimension * 4 + kind;
  return index >= 0 && index < 12 ? wf_geo_type_list[index] : nullptr;
}

bool removing(const win_flame* layer) { return (layer->flags & kLayerRemoving) != 0; }

}  // namespace

int (*frame_extension_loader)(resource_entry*, void (*)()) = &lr_extend;

std::int32_t new_win_flame(std::int32_t* out_id, daviri_flame* frame, float sort_key, resource_entry* resource,
                           const mh* chain, float cx, float cy, float angle, float resolution) {
  *out_id = 0;
  wf_lock(frame);
  // The closing state and the base layer are read under the lock, which is released before the
  // loader and the new operation run. The base layer's dimension goes before the resource's own,
  // so a layer added over a base takes the base's geometry.
  const bool closing = frame_closing(frame);
  const int dimension = frame->base != nullptr && frame->base->resource != nullptr
                            ? resource_dimension(frame->base->resource)
                            : resource_dimension(resource);
  wf_unlock(frame);
  // A closing frame answers 0 like a success may, but *out_id stays 0.
  if (closing) return 0;
  if (frame_extension_loader != nullptr) frame_extension_loader(resource, &nwf_assert);
  // A new layer gets the kind 1 table of its dimension; _change_win_flame can switch it to kind 2
  // later.
  const wf_geo_type* type = table_at(dimension, 1);
  if (type == nullptr) return -1;
  const int result = type->new_op(type, frame, out_id, sort_key, resource, chain, cx, cy, angle, resolution);
  // The redraw task is woken and the insert event raised whatever the new operation answered.
  wakeup_at_redraw_wp(frame);
  call_flame_insert_event(frame);
  return result;
}

int win_flame_move(daviri_flame* frame, win_flame* layer, int x0, int y0, int x1, int y1,
                   const globe_move_record* record) {
  if (removing(layer)) return -1;
  // The base layer's dimension picks the move operation, and the layer's own type gives only the
  // kind. A std_e2d layer over a base of dimension 2 is therefore moved by globe_move. Without a
  // base the layer's own dimension counts.
  const int dimension = frame->base != nullptr && frame->base->resource != nullptr
                            ? resource_dimension(frame->base->resource)
                            : (layer->type != nullptr ? layer->type->dimension : 1);
  const wf_geo_type* type = table_at(dimension, layer->type != nullptr ? layer->type->kind : 1);
  if (type == nullptr || type->move == nullptr) return 0;
  return type->move(frame, layer, x0, y0, x1, y1, record);
}

// The removal mark is not tested here, unlike in the other dispatchers, so a marked layer still
// reaches its exit operation.
int exit_win_flame(daviri_flame* frame, win_flame* layer) {
  if (layer->type == nullptr || layer->type->exit == nullptr) return 0;
  return layer->type->exit(frame, layer);
}

int _change_win_flame(daviri_flame* frame, win_flame* layer, int dimension, int kind) {
  if (removing(layer) || layer->type == nullptr) return -1;
  // A 0 keeps the present dimension or kind. For a std_e2d layer, dimension 0 with kind 2 leads to
  // e2d_plot, while 0 with 0 changes nothing and answers -1.
  const bool same_dimension = dimension == 0 || dimension == layer->type->dimension;
  const bool same_kind = kind == 0 || kind == layer->type->kind;
  if (same_dimension && same_kind) return -1;
  if (dimension == 0) dimension = layer->type->dimension;
  if (kind == 0) kind = layer->type->kind;
  const wf_geo_type* target = table_at(dimension, kind);
  if (target == nullptr || target->change == nullptr) return -1;
  // The change is carried out by the operation of the type being entered, not of the one being
  // left.
  return target->change(target, frame, layer);
}

int change_win_flame(daviri_flame* frame, win_flame* layer, int dimension, int kind) {
  wf_lock(frame);
  const int result = frame_closing(frame) ? -1 : _change_win_flame(frame, layer, dimension, kind);
  wf_unlock(frame);
  return result;
}

// Answers -1 for a layer that is marked or has no type, and 0 when its type lacks the operation.
// Overlay, zoom, resize and rotate differ: there a layer without a type also gives 0.
int win_flame_redraw(daviri_flame* frame, win_flame* layer) {
  if (removing(layer) || layer->type == nullptr) return -1;
  if (layer->type->redraw == nullptr) return 0;
  return layer->type->redraw(frame, layer);
}

int _win_flame_dirty(daviri_flame* frame, win_flame* layer, const qz_rect* rect, std::uint32_t mask, int flag) {
  if (removing(layer) || layer->type == nullptr) return -1;
  if (layer->type->dirty == nullptr) return 0;
  return layer->type->dirty(frame, layer, rect, mask, flag);
}

int win_flame_dirty(daviri_flame* frame, std::int32_t id, const qz_rect* rect, std::uint32_t mask, int flag) {
  wf_lock(frame);
  // The look-up and the operation share one hold of the frame lock, so the pointer is not carried
  // across an unlock.
  win_flame* layer = frame_closing(frame) ? nullptr : _get_wf_ptr(frame, id);
  const int result = layer == nullptr ? -1 : _win_flame_dirty(frame, layer, rect, mask, flag);
  wf_unlock(frame);
  return result;
}

int win_flame_overlay(daviri_flame* frame, win_flame* layer, overlay_work* work) {
  if (removing(layer)) return -1;
  if (layer->type == nullptr || layer->type->overlay == nullptr) return 0;
  return layer->type->overlay(frame, layer, work);
}

int win_flame_zoom(daviri_flame* frame, win_flame* layer, int width, int height, const std::int32_t* columns,
                   const std::int32_t* rows) {
  if (removing(layer)) return -1;
  if (layer->type == nullptr || layer->type->zoom == nullptr) return 0;
  return layer->type->zoom(frame, layer, width, height, columns, rows);
}

int win_flame_resize(daviri_flame* frame, win_flame* layer) {
  if (removing(layer)) return -1;
  if (layer->type == nullptr || layer->type->resize == nullptr) return 0;
  return layer->type->resize(frame, layer);
}

int win_flame_rotate(daviri_flame* frame, win_flame* layer, const std::int32_t* index) {
  if (removing(layer)) return -1;
  if (layer->type == nullptr || layer->type->rotate == nullptr) return 0;
  return layer->type->rotate(frame, layer, index);
}
