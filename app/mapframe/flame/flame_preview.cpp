// Previews of gestures: while a drag or a run of zoom clicks goes on, the
// picture saved at its start is redrawn through an index that maps each
// target pixel to a source pixel, and the frame itself is changed once,
// when the gesture is committed. The frame's new planes then replace the
// preview.
#include "app/mapframe/flame/flame_internal.h"

#include "runtime/memory/d_alloc.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/image/vimage.h"
#include "viewer/frame/gesture/gesture_index.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The index kind of a globe turn: no plane, the turn itself (the drag's
// points and the depths) draws the preview.
constexpr std::int32_t kIndexGlobe = 3;

struct ptr_param {
  std::int32_t x, y;
};
struct real_param {
  float value;
};

void* ptr_param_func(flame_work* work) { return new ptr_param{work->pointer.x, work->pointer.y}; }
void* real_param_func(flame_work* work) { return new real_param{work->zoom_value}; }
void free_ptr(void* p) { delete static_cast<ptr_param*>(p); }
void free_real(void* p) { delete static_cast<real_param*>(p); }

int ptr_cmp(const void* a, const void* b) {
  auto* p = static_cast<const ptr_param*>(a);
  auto* q = static_cast<const ptr_param*>(b);
  return p->x == q->x && p->y == q->y ? 0 : -1;
}
int real_cmp(const void* a, const void* b) {
  return static_cast<const real_param*>(a)->value == static_cast<const real_param*>(b)->value ? 0 : -1;
}

const ptr_param* start_ptr(flame_work* w) { return static_cast<const ptr_param*>(w->start_param); }
const ptr_param* current_ptr(flame_work* w) { return static_cast<const ptr_param*>(w->current_param); }

std::int32_t grab_flame_func(flame_work* w) {
  if (w->start_param == nullptr || w->current_param == nullptr) return 0;
  flame_trace("call_wf_move(%d, %d, %d, %d)", start_ptr(w)->x, start_ptr(w)->y, current_ptr(w)->x, current_ptr(w)->y);
  return call_wf_move(&w->sw, start_ptr(w)->x, start_ptr(w)->y, current_ptr(w)->x, current_ptr(w)->y);
}
std::int32_t rotate_flame_func(flame_work* w) {
  if (w->start_param == nullptr || w->current_param == nullptr) return 0;
  flame_trace("call_wf_rotate(%d, %d, %d, %d)", start_ptr(w)->x, start_ptr(w)->y, current_ptr(w)->x, current_ptr(w)->y);
  return call_wf_rotate(&w->sw, float(start_ptr(w)->x), float(start_ptr(w)->y), float(current_ptr(w)->x),
                        float(current_ptr(w)->y));
}
std::int32_t zoom_flame_func(flame_work* w) {
  if (w->start_param == nullptr || w->current_param == nullptr) return 0;
  float start = static_cast<const real_param*>(w->start_param)->value;
  float current = static_cast<const real_param*>(w->current_param)->value;
  flame_trace("call_wf_zoom(%.4f)", current / start);
  return call_wf_zoom(&w->sw, nullptr, current / start);
}

bool image_size(flame_work* w, int* width, int* height) {
  if (w->area == nullptr) return false;
  VImage* image = w->area->get_image();
  if (image == nullptr) return false;
  *width = image->width;
  *height = image->height;
  v_image_unref(image);
  return *width > 0 && *height > 0;
}

void free_index(flame_work* w) {
  delete[] w->index_a;
  delete[] w->index_b;
  w->index_a = w->index_b = nullptr;
  w->index_a_size = 0;
  w->index_kind = 0;
}
void set_index(flame_work* w, int kind, std::int32_t* a, std::size_t a_size, std::int32_t* b) {
  free_index(w);
  w->index_kind = kind;
  w->index_a = a;
  w->index_a_size = a_size;
  w->index_b = b;
}

// The pixel-pair plane of the last event when it has the size asked for
// (each event of a drag rewrites every cell of it), else null: a drag
// that allocated and faulted in a new plane per pointer move spent more
// on that than on the plane's values.
std::int32_t* reusable_pairs(flame_work* w, std::size_t size) {
  return w->index_kind == 2 && w->index_a != nullptr && w->index_a_size == size ? w->index_a : nullptr;
}

// Fills the pixel-pair plane with make (0 or -1, filling nothing on -1):
// in place when the last event's plane fits, else into a new one.
template <typename Make>
int fill_pairs(flame_work* w, std::size_t size, Make make) {
  if (std::int32_t* pairs = reusable_pairs(w, size)) return make(pairs);
  auto* pairs = new std::int32_t[size];
  if (make(pairs) != 0) {
    delete[] pairs;
    return -1;
  }
  set_index(w, 2, pairs, size, nullptr);
  return 0;
}

// The globe's depths for the radius and picture size, made once per drag.
const globe_depths* depths_for(flame_work* w, double r, int width, int height) {
  if (w->depths != nullptr && w->depths->fits(r, width, height)) return w->depths.get();
  auto depths = std::make_shared<globe_depths>();
  if (wf_make_globe_depths(depths.get(), r, width, height) != 0) return nullptr;
  w->depths = std::move(depths);
  return w->depths.get();
}

int grab_index_func(flame_work* w) {
  if (w->start_param == nullptr || w->current_param == nullptr) return 0;
  int width = 0, height = 0;
  if (!image_size(w, &width, &height)) return -1;
  frame_status fs;
  wf_init_status(&fs);
  if (call_wf_status(&w->sw, &fs, 1) != 0) {
    wf_free_status(&fs);
    return -1;
  }
  const ptr_param* s = start_ptr(w);
  const ptr_param* c = current_ptr(w);
  int answer = 0;
  if (fs.s.projection == 2) {
    // The globe's preview is drawn straight from the turn and the depths
    // (convert_globe_32): no plane is written and read back per move. A
    // drag point off the globe has no turn and fails here, as its plane did.
    const globe_depths* depths = depths_for(w, fs.s.pp_radius, width, height);
    float m[9];
    const int cw = width / 2, ch = height / 2;
    if (depths == nullptr ||
        get_gmatrix(m, double(s->x) - cw, double(s->y) - ch, double(c->x) - cw, double(c->y) - ch, depths->r) != 0)
      answer = -1;
    else
      set_index(w, kIndexGlobe, nullptr, 0, nullptr);
  } else {
    auto* columns = new std::int32_t[width];
    auto* rows = new std::int32_t[height];
    for (int i = 0; i < width; ++i) {
      int v = s->x + i - c->x;
      columns[i] = v >= 0 && v < width ? v : -1;
    }
    for (int j = 0; j < height; ++j) {
      int v = s->y + j - c->y;
      rows[j] = v >= 0 && v < height ? v : -1;
    }
    set_index(w, 1, columns, std::size_t(width), rows);
  }
  wf_free_status(&fs);
  return answer;
}

int rotate_index_func(flame_work* w) {
  if (w->start_param == nullptr || w->current_param == nullptr) return 0;
  int width = 0, height = 0;
  if (!image_size(w, &width, &height)) return -1;
  const ptr_param* s = start_ptr(w);
  const ptr_param* c = current_ptr(w);
  return fill_pairs(w, std::size_t(2) * width * height, [&](std::int32_t* pairs) {
    return wf_make_rotate_index(pairs, float(s->x), float(s->y), float(c->x), float(c->y), width, height);
  });
}

int zoom_index_func(flame_work* w) {
  if (w->start_param == nullptr || w->current_param == nullptr) return 0;
  int width = 0, height = 0;
  if (!image_size(w, &width, &height)) return -1;
  float ratio = static_cast<const real_param*>(w->current_param)->value /
                static_cast<const real_param*>(w->start_param)->value;
  auto* columns = new std::int32_t[width];
  auto* rows = new std::int32_t[height];
  if (wf_make_zoom_index(columns, rows, ratio, width, height) != 0) {
    delete[] columns;
    delete[] rows;
    return -1;
  }
  set_index(w, 1, columns, std::size_t(width), rows);
  return 0;
}

// The globe turn's preview: the saved picture through the turn from the
// drag's start to its newest point, the border average where the turn
// shows no cell of it.
void convert_globe_32(flame_work* w) {
  if (w->preview == nullptr || w->area == nullptr || w->depths == nullptr) return;
  VImage* target = w->area->draw_start(true);
  if (target == nullptr) return;
  VImage* source = w->preview;
  v_image_draw_start(source, 0);
  const int width = std::min(target->width, source->width), height = std::min(target->height, source->height);
  wf_gmatrix_remap(target->pixels, std::size_t(target->row_length), width, height, source->pixels,
                   std::size_t(source->row_length), source->width, source->height, border_average(source),
                   float(start_ptr(w)->x), float(start_ptr(w)->y), float(current_ptr(w)->x), float(current_ptr(w)->y),
                   *w->depths);
  v_image_draw_end(source);
  w->area->draw_end(true);
}

void free_param(flame_work* w, void** slot) {
  if (*slot != nullptr && w->moving != nullptr) w->moving->free_param(*slot);
  *slot = nullptr;
}

void _opac_move(flame_work* w) {
  const move_set* set = w->moving;
  if (set == nullptr) return;
  void* param = set->param(w);
  if (w->start_param == nullptr) {
    w->start_param = param;
    return;
  }
  if (set->compare(param, w->start_param) == 0 ||
      (w->current_param != nullptr && set->compare(param, w->current_param) == 0)) {
    set->free_param(param);
    return;
  }
  void* previous = w->current_param;
  w->current_param = param;
  SeqHold hold(w, kSeqExclusive);
  if (!area_alive(w)) return;
  if (set->index(w) != 0) {
    set->free_param(param);
    w->current_param = previous;
    return;
  }
  if (previous != nullptr) set->free_param(previous);
  if (w->preview == nullptr) {
    i_lock_task(flame_interface_lock);
    if (VImage* image = w->area->get_image()) {
      w->preview = v_image_copy(image);  // takes the image itself
      v_image_unref(image);
    }
    i_unlock_task(flame_interface_lock, "_opac_move");
  }
  if (w->preview == nullptr) return;
  if (w->index_kind == kIndexGlobe)
    convert_globe_32(w);
  else
    convert_image_32(w);
}

void _opac_stop(flame_work* w) {
  if (w->moving == nullptr || w->start_param == nullptr || w->index_kind == 0) return;
  _opac_move(w);
  std::int32_t n = w->moving->commit(w);
  SeqHold hold(w, n);
  if (n != 0 && area_alive(w)) {
    i_lock_task(flame_interface_lock);
    drop_preview(w);
    i_unlock_task(flame_interface_lock, "_opac_stop");
  }
}

void _set_opac_mode(flame_work* w, const move_set* set) {
  if (set != w->moving) _opac_stop(w);
  if (set != nullptr && set != w->moving) {
    // The old set's parameters go with it.
    free_param(w, &w->start_param);
    free_param(w, &w->current_param);
    w->moving = set;
  }
  if (w->moving == nullptr) return;
  free_param(w, &w->start_param);
  w->start_param = w->moving->param(w);
}

}  // namespace

const move_set ms_grab = {&ptr_param_func, &grab_flame_func, &grab_index_func, &ptr_cmp, &free_ptr};
const move_set ms_rotate = {&ptr_param_func, &rotate_flame_func, &rotate_index_func, &ptr_cmp, &free_ptr};
const move_set ms_zoom = {&real_param_func, &zoom_flame_func, &zoom_index_func, &real_cmp, &free_real};

void drop_preview(flame_work* w) {
  if (w->preview != nullptr) v_image_unref(w->preview);
  w->preview = nullptr;
  free_index(w);
  w->depths.reset();
  free_param(w, &w->start_param);
  free_param(w, &w->current_param);
}

void set_opac_mode(flame_work* w, const move_set* set) {
  i_lock_task(flame_opacity_lock);
  _set_opac_mode(w, set);
  i_unlock_task(flame_opacity_lock, "set_opac_mode");
}

void opac_move(flame_work* w) {
  i_lock_task(flame_opacity_lock);
  _opac_move(w);
  i_unlock_task(flame_opacity_lock, "opac_move");
}

void opac_stop(flame_work* w) {
  i_lock_task(flame_opacity_lock);
  _opac_stop(w);
  i_unlock_task(flame_opacity_lock, "opac_stop");
}
