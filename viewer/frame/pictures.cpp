// On-map pictures: cells (with optional alpha) that a layer paints over
// the composed frame, kept per layer and shifted with it.
#include "viewer/frame/planes.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/layer.h"

#include "runtime/memory/d_alloc.h"

#include <algorithm>
#include <cmath>

// The node owns its three buffers, so cells and alpha given to wf_insert_si must come from the
// d_alloc family. The node must be off its list, or about to leave it, when this is called.
void free_si_node(si_node* node) {
  if (node->cells != nullptr) d_f_ree(node->cells);
  if (node->alpha != nullptr) d_f_ree(node->alpha);
  if (node->reference != nullptr) d_f_ree(node->reference);
  d_f_ree(node);
}

void wf_free_si(win_flame* layer) {
  while (layer->pictures != nullptr) {
    si_node* next = layer->pictures->next;
    free_si_node(layer->pictures);
    layer->pictures = next;
  }
}

// Adds the layer's move to pictures not yet shifted, once each. With move_x 5, an x0 of 10 becomes
// 15, and the cleared flag keeps the next call from making it 20.
void regulate_si(win_flame* layer) {
  for (si_node* p = layer->pictures; p != nullptr; p = p->next) {
    if ((p->flags & kSiUnshifted) == 0) continue;
    p->x0 += static_cast<float>(layer->move_x);
    p->x1 += static_cast<float>(layer->move_x);
    p->y0 += static_cast<float>(layer->move_y);
    p->y1 += static_cast<float>(layer->move_y);
    p->flags &= ~kSiUnshifted;
  }
}

namespace {

bool same_keys(const si_node* p, const std::int32_t key[3]) {
  return p->key[0] == key[0] && p->key[1] == key[1] && p->key[2] == key[2];
}

// Blends the three 10-bit channels, with a as the weight of the frame's colour d, not of the
// picture's b. For channels b = 1000 and d = 200 with a = 64, the result is (1000 * 192 + 64 *
// 200) >> 8 = 800.
std::uint32_t mix(std::uint32_t b, std::uint32_t d, std::uint32_t a) {
  // A frame cell without a colour is blended as white.
  if ((d & kCellNone) != 0) d = kCellWhite;
  std::uint32_t out = 0;
  for (int shift : {0, 10, 20}) {
    const std::uint32_t bc = (b >> shift) & 0x3ff, dc = (d >> shift) & 0x3ff;
    out |= (((bc * (256 - a) + a * dc) >> 8) & 0x3ff) << shift;
  }
  return out;
}

}  // namespace

// Mode 2 only asks: it copies the stored rectangle out and changes nothing. Other modes update the
// picture with this key or add a new one. The answer is 1 when the key was there already,
// otherwise 0, also for layer 0, an unknown layer or a closing frame. Stored cells and alpha
// belong to the layer from then on; the reference is copied.
int wf_insert_si(daviri_flame* frame, int mode, std::int32_t layer_id, const std::int32_t key[3], qz_rect* rect,
                 std::uint32_t* cells, std::int32_t cells_width, std::int32_t cells_height, std::uint8_t* alpha,
                 std::int32_t extra_flags, const l_char* reference) {
  if (layer_id == 0) return 0;
  wf_lock(frame);
  win_flame* layer = frame_closing(frame) ? nullptr : _get_wf_ptr(frame, layer_id);
  if (layer == nullptr) {
    wf_unlock(frame);
    return 0;
  }
  si_node* found = layer->pictures;
  while (found != nullptr && !same_keys(found, key)) found = found->next;
  int answer = 0;
  if (found != nullptr) {
    answer = 1;
    if (mode == 2) {
      if (rect != nullptr) *rect = qz_rect{found->x0, found->y0, found->x1, found->y1};
    } else {
      if (rect != nullptr &&
          (rect->x0 != found->x0 || rect->y0 != found->y0 || rect->x1 != found->x1 || rect->y1 != found->y1)) {
        found->x0 = rect->x0;
        found->y0 = rect->y0;
        found->x1 = rect->x1;
        found->y1 = rect->y1;
        set_redraw_rect(frame, *rect);
      }
      // Null cells keep the present ones, so a picture can be moved without sending its cells
      // again.
      if (cells != nullptr) {
        if (found->cells != nullptr) d_f_ree(found->cells);
        found->cells = cells;
        found->cells_width = cells_width;
        found->cells_height = cells_height;
      }
      if (alpha != nullptr) {
        if (found->alpha != nullptr) d_f_ree(found->alpha);
        found->alpha = alpha;
      }
      // An update can add extra flags but clears none. The rectangle counts as unshifted again, so
      // the next regulate_si adds the layer's move to it.
      found->flags |= extra_flags | kSiUnpainted | kSiUnshifted;
    }
  } else if (mode != 2) {
    auto* p = static_cast<si_node*>(d_calloc(1, sizeof(si_node)));
    p->key[0] = key[0];
    p->key[1] = key[1];
    p->key[2] = key[2];
    p->flags = extra_flags | kSiUnpainted | kSiUnshifted;
    if (rect != nullptr) {
      p->x0 = rect->x0;
      p->y0 = rect->y0;
      p->x1 = rect->x1;
      p->y1 = rect->y1;
    }
    p->cells = cells;
    p->cells_width = cells != nullptr ? cells_width : 0;
    p->cells_height = cells != nullptr ? cells_height : 0;
    p->alpha = alpha;
    p->reference = reference != nullptr ? ll_copy_str(reference) : nullptr;
    // New pictures go to the head and painting starts there, so where two pictures of a layer
    // overlap, the older one is painted later and lies on top.
    p->next = layer->pictures;
    layer->pictures = p;
    if (rect != nullptr) set_redraw_rect(frame, *rect);
  }
  wf_unlock(frame);
  return answer;
}

// Answers 0 when the rectangle is free and -1 on a collision, an unknown layer or a closing frame.
// The picture with exactly this key is passed over, so it does not collide with itself.
int wf_space_check_si(daviri_flame* frame, std::int32_t layer_id, const std::int32_t key[3], const qz_rect& r,
                      float percent) {
  wf_lock(frame);
  win_flame* layer = frame_closing(frame) ? nullptr : _get_wf_ptr(frame, layer_id);
  int answer = layer == nullptr ? -1 : 0;
  const float area = (r.x1 - r.x0) * (r.y1 - r.y0);
  for (si_node* p = layer != nullptr ? layer->pictures : nullptr; p != nullptr && answer == 0; p = p->next) {
    if (same_keys(p, key)) continue;
    // Rectangles that merely touch pass this test with an overlap of 0, which stays below the
    // limit as long as both have an area.
    if (!(r.x0 <= p->x1 && r.x1 >= p->x0 && r.y0 <= p->y1 && r.y1 >= p->y0)) continue;
    const float ow = std::min(r.x1, p->x1) - std::max(r.x0, p->x0);
    const float oh = std::min(r.y1, p->y1) - std::max(r.y0, p->y0);
    const float overlap = ow * oh * 100.0f;
    const float p_area = (p->x1 - p->x0) * (p->y1 - p->y0);
    // Comparing with either area catches a small picture lying inside a large one. At 10 percent,
    // a 100 by 20 rectangle collides from 200 shared cells on: 200 * 100 reaches 10 * 2000.
    // Multiplying instead of dividing also copes with an empty rectangle.
    if (overlap >= percent * area || overlap >= percent * p_area) answer = -1;
  }
  wf_unlock(frame);
  return answer;
}

void _wf_redraw_si(daviri_flame* f, win_flame* layer, int width, int height, int x0, int y0, int x1, int y1) {
  for (si_node* p = layer->pictures; p != nullptr; p = p->next) {
    if (p->cells == nullptr || p->x1 == p->x0 || p->y1 == p->y0) continue;
    if (!(p->x0 < x1 && p->y0 < y1 && p->x1 >= x0 && p->y1 >= y0)) continue;
    p->flags &= ~kSiUnpainted;
    // Rounding down puts a picture at x0 = -0.5 in column -1, which is then clipped; a plain cast
    // would move it to column 0.
    const int px = static_cast<int>(std::floor(p->x0)), py = static_cast<int>(std::floor(p->y0));
    // The walk never leaves the picture's own cells, whatever its
    // rectangle says.
    for (int row = 0; row < p->cells_height && static_cast<float>(py + row) < p->y1; ++row) {
      const int y = py + row;
      if (y < y0 || y >= y1 || y < 0 || y >= height) continue;
      for (int col = 0; col < p->cells_width && static_cast<float>(px + col) < p->x1; ++col) {
        const int x = px + col;
        if (x < x0 || x >= x1 || x < 0 || x >= width) continue;
        // The indices are computed in 64 bits so that large widths and rows do not overflow the
        // product.
        const std::int64_t i = static_cast<std::int64_t>(row) * p->cells_width + col;
        const std::uint32_t b = p->cells[i];
        const std::int64_t at = static_cast<std::int64_t>(y) * width + x;
        // Painting is confined to frame cells with one of the two low dirty bits set, and picture
        // cells without a colour leave the frame showing.
        if (b == kCellNone || (f->dirty[at] & 3) == 0) continue;
        if (p->alpha == nullptr) {
          f->colours[at] = b;
          continue;
        }
        // Alpha here is transparency: 0 paints the cell fully and 255 leaves the frame as it is.
        // 255 is left out of mix because the blend divides by 256 and would still let 1/256 of the
        // picture in.
        const std::uint32_t a = p->alpha[i];
        if (a == 0)
          f->colours[at] = b;
        else if (a != 255)
          f->colours[at] = mix(b, f->colours[at], a);
      }
    }
  }
}

// Layers are painted in list order, so pictures of a layer with a greater sort key cover those of
// a lower one. Hidden and marked layers are left out. No lock is taken here.
void wf_redraw_si(daviri_flame* f, int x0, int y0, int x1, int y1) {
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next)
    if ((layer->flags & (kLayerRemoving | kLayerHidden)) == 0)
      _wf_redraw_si(f, layer, f->width, f->height, x0, y0, x1, y1);
}
