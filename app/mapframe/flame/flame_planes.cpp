// Planes of the frame into the widget's picture, and the preview's remap
// of the saved picture through an index.
#include "app/mapframe/flame/flame_internal.h"

#include "runtime/system/panic.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/image/vimage.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

bool plane_usable(const daviri_plane* plane) {
  if (plane == nullptr || plane->x1 <= plane->x0 || plane->y1 <= plane->y0) return false;
  std::size_t cells = std::size_t(plane->x1 - plane->x0) * std::size_t(plane->y1 - plane->y0);
  return plane->kind == kPlanePixels && plane->pixels.size() == cells;
}

template <bool kTrans>
void copy_cells(VImage* target, const daviri_plane* plane) {
  const int width = plane->x1 - plane->x0;
  for (int y = plane->y0; y < plane->y1; ++y) {
    if (y < 0 || y >= target->height) continue;
    const std::uint32_t* row = plane->pixels.data() + std::size_t(y - plane->y0) * width;
    std::uint32_t* out = target->pixels + std::size_t(y) * target->row_length;
    for (int x = plane->x0; x < plane->x1; ++x) {
      if (x < 0 || x >= target->width) continue;
      std::uint32_t cell = row[x - plane->x0];
      if (cell & kPlaneNoColor) {
        if (!kTrans) out[x] = kWhite;
      } else {
        out[x] = plane_cell_word(cell);
      }
    }
  }
}

template <bool kTrans>
int plane_into_picture(flame_work* work, const daviri_plane* plane) {
  // A plane that is empty, of another kind or of the wrong size leaves the
  // last good picture.
  if (!plane_usable(plane)) return -1;
  i_lock_task(flame_interface_lock);
  int answer = -1;
  if (work->preview != nullptr) {
    v_image_draw_start(work->preview, 0);
    copy_cells<kTrans>(work->preview, plane);
    v_image_draw_end(work->preview);
    answer = 1;
  } else if (work->area != nullptr) {
    if (VImage* image = work->area->draw_start(true)) {
      copy_cells<kTrans>(image, plane);
      work->area->draw_end(true);
      answer = 0;
    }
  }
  i_unlock_task(flame_interface_lock, "set_plane");
  return answer;
}

}  // namespace

void set_plane_32(VImage* target, const daviri_plane* plane) {
  if (plane_usable(plane)) copy_cells<false>(target, plane);
}
void set_plane_trans_32(VImage* target, const daviri_plane* plane) {
  if (plane_usable(plane)) copy_cells<true>(target, plane);
}

int set_plane(flame_work* work, const daviri_plane* plane) { return plane_into_picture<false>(work, plane); }
int set_plane_trans(flame_work* work, const daviri_plane* plane) { return plane_into_picture<true>(work, plane); }

std::uint32_t border_average(const VImage* image) {
  const int w = image->width, h = image->height;
  if (w <= 0 || h <= 0) return 0xFF000000u;
  std::uint64_t sum[3] = {};
  auto add = [&](int x, int y) {
    std::uint32_t p = image->pixels[std::size_t(y) * image->row_length + x];
    sum[0] += (p >> 16) & 0xFF;
    sum[1] += (p >> 8) & 0xFF;
    sum[2] += p & 0xFF;
  };
  for (int x = 0; x < w; ++x) add(x, 0), add(x, h - 1);
  for (int y = 0; y < h; ++y) add(0, y), add(w - 1, y);
  const std::uint64_t n = 2 * std::uint64_t(w + h);
  return 0xFF000000u + std::uint32_t(sum[0] / n) * 0x10000 + std::uint32_t(sum[1] / n) * 0x100 +
         std::uint32_t(sum[2] / n);
}

namespace {

// The remap runs on every pointer move of a drag. Its rows are loops
// without branches: an index value is taken as unsigned, so that -1 and
// every value past the side fail one comparison; the source is read at the
// cell or, for a cell without source, at cell 0 (the offset masked) and
// the read not used; offsets are 32-bit. The loops run on vector registers (gathers).
__attribute__((target_clones("avx2", "default"))) void remap_pairs_row(
    std::uint32_t* __restrict out, const std::int32_t* __restrict pair, const std::uint32_t* __restrict source,
    int w, std::uint32_t sw, std::uint32_t sh, std::uint32_t row_length, std::uint32_t background) {
  for (int x = 0; x < w; ++x) {
    const std::uint32_t sx = static_cast<std::uint32_t>(pair[2 * x]), sy = static_cast<std::uint32_t>(pair[2 * x + 1]);
    const std::uint32_t ok = (sx < sw) & (sy < sh);
    const std::uint32_t cell = source[(sy * row_length + sx) & (0u - ok)];
    out[x] = ok ? cell : background;
  }
}

__attribute__((target_clones("avx2", "default"))) void remap_columns_row(std::uint32_t* __restrict out,
                                                                          const std::int32_t* __restrict columns,
                                                                          const std::uint32_t* __restrict row, int w,
                                                                          std::uint32_t sw,
                                                                          std::uint32_t background) {
  for (int x = 0; x < w; ++x) {
    const std::uint32_t sx = static_cast<std::uint32_t>(columns[x]);
    const std::uint32_t ok = sx < sw;
    const std::uint32_t cell = row[sx & (0u - ok)];
    out[x] = ok ? cell : background;
  }
}

}  // namespace

void convert_image_32(flame_work* work) {
  if (work->preview == nullptr || work->area == nullptr) return;
  if (work->index_kind != 1 && work->index_kind != 2) er_panic("_conveert_image_32");
  VImage* target = work->area->draw_start(true);
  if (target == nullptr) return;
  VImage* source = work->preview;
  v_image_draw_start(source, 0);
  const int w = std::min(target->width, source->width), h = std::min(target->height, source->height);
  const std::uint32_t background = border_average(source);
  const std::uint32_t sw = static_cast<std::uint32_t>(source->width), sh = static_cast<std::uint32_t>(source->height);
  const std::uint32_t row_length = static_cast<std::uint32_t>(source->row_length);
  // 32-bit offsets reach every source cell of any picture a screen shows;
  // a larger one is left as it is rather than read at wrapped offsets.
  if (std::uint64_t(sh) * row_length >= (std::uint64_t(1) << 31)) {
    v_image_draw_end(source);
    work->area->draw_end(true);
    return;
  }
  for (int y = 0; y < h; ++y) {
    std::uint32_t* out = target->pixels + std::size_t(y) * target->row_length;
    if (work->index_kind == 1) {
      const std::uint32_t sy = static_cast<std::uint32_t>(work->index_b[y]);
      if (sy >= sh) {
        std::fill_n(out, w, background);
        continue;
      }
      remap_columns_row(out, work->index_a, source->pixels + std::size_t(sy) * row_length, w, sw, background);
    } else {
      remap_pairs_row(out, work->index_a + 2 * std::size_t(y) * target->width, source->pixels, w, sw, sh, row_length,
                      background);
    }
  }
  v_image_draw_end(source);
  work->area->draw_end(true);
}

void redraw_area(flame_work* work, const s_rect* rect) {
  if (!area_alive(work)) return;
  s_rect copy;
  if (rect != nullptr) copy = *rect;
  work->area->redraw(rect != nullptr ? &copy : nullptr);
}
