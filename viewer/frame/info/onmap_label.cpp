/*
 * Puts a laid-out label picture onto a layer. choose_onmap_label_rect tries three rows around the
 * anchor against the layer's other pictures, and place_onmap_label shifts every piece by the
 * offset the chosen rectangle gives and inserts it through wf_insert_si. The caller's picture is
 * emptied whether or not a place is found.
 */
#include "viewer/frame/info/onmap_label.h"

#include "runtime/memory/d_alloc.h"
#include "viewer/frame/info/onmap_pic.h"
#include "viewer/frame/planes.h"

#include <cmath>
#include <cstring>

namespace {

// Overlap, in percent of either rectangle, that counts as a collision.
constexpr float kLabelOverlapPercent = 10.0f;

qz_rect moved(const sp_string_pic& p, float dx, float dy) {
  return qz_rect{static_cast<float>(p.x0) + dx, static_cast<float>(p.y0) + dy, static_cast<float>(p.x1) + dx,
                 static_cast<float>(p.y1) + dy};
}

}  // namespace

void onmap_label_key(std::int32_t key[3], std::int32_t rid, std::uint32_t code, std::int32_t sub) {
  key[0] = rid;
  key[1] = static_cast<std::int32_t>(code);
  key[2] = kLabelPictureMark | sub;
}

bool choose_onmap_label_rect(daviri_flame* frame, std::int32_t layer_id, const std::int32_t key[3],
                             const sp_string_pic& picture, float x, float y, qz_rect* rect) {
  const float ax = std::trunc(x), ay = std::trunc(y);
  const float height = static_cast<float>(picture.y1 - picture.y0);
  // At the anchor, one height higher, one height below the anchor.
  const float rows[3] = {ay, ay - height, ay + height};
  // The order of the rows is the order of preference. For a picture with y0 = 0 and y1 = 20 at
  // anchor y 100.7, the tops tried are 100, 80 and 120.
  for (float row : rows) {
    const qz_rect r = moved(picture, ax, row);
    // A closing frame or unknown layer also answers -1 here, so all three rows fail and the label
    // is not placed.
    if (wf_space_check_si(frame, layer_id, key, r, kLabelOverlapPercent) == 0) {
      *rect = r;
      return true;
    }
  }
  return false;
}

bool place_onmap_label(daviri_flame* frame, std::int32_t layer_id, std::int32_t rid, std::uint32_t code,
                       sp_string_pic* picture, float x, float y, qz_rect* placed_at) {
  std::int32_t key[3];
  onmap_label_key(key, rid, code, 0);
  qz_rect at{};
  if (picture->pieces == nullptr || !choose_onmap_label_rect(frame, layer_id, key, *picture, x, y, &at)) {
    free_pic(picture);
    return false;
  }
  if (placed_at != nullptr) *placed_at = at;
  const float dx = at.x0 - static_cast<float>(picture->x0), dy = at.y0 - static_cast<float>(picture->y0);
  std::int32_t sub = 0;
  // The number advances for skipped empty pieces too, so piece i keeps key number i.
  for (string_pic_piece* p = picture->pieces; p != nullptr; p = p->next, ++sub) {
    const std::int32_t w = p->x1 - p->x0, h = p->y1 - p->y0;
    if (w <= 0 || h <= 0) continue;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // The layer frees its pictures' buffers with the viewer's allocator.
    auto* cells = static_cast<std::uint32_t*>(d_alloc(static_cast<std::int32_t>(n * 4)));
    // The cells are copied because wf_insert_si keeps the pointer it is given, while free_pic
    // below frees the picture's own buffers.
    std::memcpy(cells, p->colours, n * 4);
    std::uint8_t* alpha = nullptr;
    if (p->coverage != nullptr) {
      alpha = static_cast<std::uint8_t*>(d_alloc(static_cast<std::int32_t>(n)));
      std::memcpy(alpha, p->coverage, n);
    }
    onmap_label_key(key, rid, code, sub);
    qz_rect r{static_cast<float>(p->x0) + dx, static_cast<float>(p->y0) + dy, static_cast<float>(p->x1) + dx,
              static_cast<float>(p->y1) + dy};
    const std::int32_t extra = (p->flags & SP_PIECE_LINK) != 0 ? kSiClickable : 0;
    wf_insert_si(frame, 1, layer_id, key, &r, cells, w, h, alpha, extra, p->link);
  }
  free_pic(picture);
  return true;
}
