// The VDraw form of the text widget: the picture back end's read-out
// composited source-over in 10-bit arithmetic into a white image that a
// drawing area shows. The image is never larger than kVerIvodMaxImage each
// way: larger content is drawn clipped.
#include "runtime/system/report.h"
#include "text/sequence/tr_sequence.h"
#include "text/widget/ver_ivod.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/image/vimage.h"
#include "toolkit/layout.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kNoColour = 0x40000000u;
// While layout work is pending the picture is made again at most this
// often: each read-out walks the whole text.
constexpr std::uint32_t kPictureIntervalMs = 200;
constexpr int kGrowingPicture = 2048;

std::uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void fill_white(VImage* image) {
  if (v_image_draw_start(image, 0) != 0) return;
  for (int y = 0; y < image->height; ++y)
    std::fill_n(image->pixels + static_cast<std::ptrdiff_t>(y) * image->row_length, image->width, 0xffffffffu);
  v_image_draw_end(image);
}

void text_cb(tr_sequence*, void* data) { static_cast<VerIvod*>(data)->picture_changed(); }

bool pending(tr_sequence* s) { return s->unmapped != nullptr || s->dirty != nullptr; }

}  // namespace

std::uint32_t VerIvod_source_over(std::uint32_t pixel, std::uint32_t colour, unsigned coverage) {
  const std::int64_t h = coverage == 0 ? 1023 : (255 - static_cast<std::int64_t>(coverage)) * 4;
  const std::int64_t a = pixel >> 24;
  const std::int64_t f = a == 255 ? 1023 : a * 4;
  const std::int64_t denominator = (f + h) * 1023 - f * h;
  if (denominator <= 0) return pixel;  // nothing over nothing
  const std::int64_t alpha = f + h - f * h / 1023;
  std::uint32_t out = static_cast<std::uint32_t>(std::min<std::int64_t>(alpha / 4, 255)) << 24;
  for (int channel = 0; channel < 3; ++channel) {
    const std::int64_t s = (colour >> (10 * channel)) & 0x3ff;  // red, green, blue
    const int shift = 16 - 8 * channel;                         // R, G, B bytes of the pixel
    const std::int64_t d = static_cast<std::int64_t>((pixel >> shift) & 0xff) * 4;
    const std::int64_t c = (h * s * 1023 + (1023 - h) * f * d) / denominator;
    out |= static_cast<std::uint32_t>(std::min<std::int64_t>(c / 4, 255)) << shift;
  }
  return out;
}

namespace {

std::uint32_t opaque_of(std::uint32_t colour) {
  return 0xff000000u | ((colour & 0x3ff) >> 2) << 16 | ((colour >> 10 & 0x3ff) >> 2) << 8 |
         ((colour >> 20 & 0x3ff) >> 2);
}

// The source-over of a colour over an opaque pixel. With the pixel's alpha
// full the formula's denominator is 1023 * 1023 and its alpha full, so each
// channel is (h s + (1023 - h) d) / 1023 exactly: the same result as
// VerIvod_source_over without its 64-bit divisions.
std::uint32_t over_opaque(std::uint32_t pixel, std::uint32_t colour, unsigned coverage) {
  const std::uint32_t h = coverage == 0 ? 1023 : (255 - coverage) * 4;
  std::uint32_t out = 0xff000000u;
  for (int channel = 0; channel < 3; ++channel) {
    const std::uint32_t s = (colour >> (10 * channel)) & 0x3ff;
    const int shift = 16 - 8 * channel;
    const std::uint32_t d = ((pixel >> shift) & 0xff) * 4;
    const std::uint32_t c = (h * s + (1023 - h) * d) / 1023;
    out |= std::min<std::uint32_t>(c / 4, 255) << shift;
  }
  return out;
}

// Text lands mostly on the white background in one ink: the results over
// white for every coverage of the last ink seen.
struct over_white_table {
  std::uint32_t colour = kNoColour;
  std::uint32_t result[256];
  const std::uint32_t* for_colour(std::uint32_t c) {
    if (c != colour) {
      for (unsigned k = 0; k < 256; ++k) result[k] = over_opaque(0xffffffffu, c, k);
      colour = c;
    }
    return result;
  }
};

// One coverage pixel of a colour onto the image: what VerIvod_source_over
// gives, by the cheapest exact path.
inline void over_pixel(std::uint32_t& target, std::uint32_t colour, unsigned k, over_white_table& white) {
  // No ink leaves the pixel as it is, and full ink gives the colour
  // itself: both are what the formula gives, without its divisions.
  if (k == 255) return;
  if (k == 0) {
    target = opaque_of(colour);
  } else if (target == 0xffffffffu) {
    target = white.for_colour(colour)[k];
  } else if ((target >> 24) == 255) {
    target = over_opaque(target, colour, k);
  } else {
    target = VerIvod_source_over(target, colour, k);
  }
}

over_white_table& white_table() {
  static over_white_table white;
  return white;
}

// The image being made, white row by row as pieces reach it: a row is
// filled just before its first piece, while it is in the cache, and the
// rows no piece reached are filled at the end.
struct image_target {
  std::uint32_t* pixels;
  int width, height, row_length, x0, y0;
  std::vector<bool> white_rows;
  std::uint32_t* row(int y) {
    std::uint32_t* r = pixels + static_cast<std::ptrdiff_t>(y) * row_length;
    if (!white_rows[static_cast<std::size_t>(y)]) {
      std::fill_n(r, width, 0xffffffffu);
      white_rows[static_cast<std::size_t>(y)] = true;
    }
    return r;
  }
};

// A piece as the read-out lies, straight into the image: the coverage with
// the underline drawn, in one ink, as make_piece and VerIvod_copyin would
// give it.
void composite_view(const sp_piece_view& v, void* data) {
  auto* t = static_cast<image_target*>(data);
  if (v.ink == kNoColour) return;
  over_white_table& white = white_table();
  const int pw = v.x1 - v.x0, ph = v.y1 - v.y0;
  const int left = v.x0 - t->x0, top = v.y0 - t->y0;
  const int x_first = std::max(0, -left), x_end = std::min(pw, t->width - left);
  for (int y = std::max(0, -top); y < ph && top + y < t->height; ++y) {
    std::uint32_t* row = t->row(top + y) + left;
    const unsigned char* coverage = v.coverage + static_cast<std::size_t>(y) * pw;
    if (v.underline == SP_UNDERLINE_BOTTOM && y == ph - 1) {
      for (int x = x_first; x < x_end; ++x) row[x] = opaque_of(v.ink);
      continue;
    }
    const int line_x = v.underline == SP_UNDERLINE_LEFT ? 0 : v.underline == SP_UNDERLINE_RIGHT ? pw - 1 : -1;
    int x = x_first;
    while (x < x_end) {
      // Rows are mostly no ink: step over it eight pixels at a time.
      if (x + 8 <= x_end && (line_x < x || line_x >= x + 8)) {
        std::uint64_t eight;
        std::memcpy(&eight, coverage + x, 8);
        if (eight == ~std::uint64_t{0}) {
          x += 8;
          continue;
        }
      }
      over_pixel(row[x], v.ink, x == line_x ? 0 : coverage[x], white);
      ++x;
    }
  }
}

}  // namespace

void VerIvod_copyin(std::uint32_t* pixels, int width, int height, int row_length, const string_pic_piece* piece,
                    int x0, int y0) {
  over_white_table& white = white_table();
  const int pw = piece->x1 - piece->x0;
  const int ph = piece->y1 - piece->y0;
  const int left = piece->x0 - x0, top = piece->y0 - y0;
  const int x_first = std::max(0, -left), x_end = std::min(pw, width - left);
  for (int y = std::max(0, -top); y < ph && top + y < height; ++y) {
    std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(top + y) * row_length + left;
    const std::uint32_t* colours = piece->colours + static_cast<std::size_t>(y) * pw;
    if (piece->coverage == nullptr) {
      for (int x = x_first; x < x_end; ++x)
        if (colours[x] != kNoColour) row[x] = opaque_of(colours[x]);
      continue;
    }
    const unsigned char* coverage = piece->coverage + static_cast<std::size_t>(y) * pw;
    for (int x = x_first; x < x_end; ++x)
      if (colours[x] != kNoColour) over_pixel(row[x], colours[x], coverage[x], white);
  }
}

VExError VerIvod::create_do_VDraw() {
  const VSize size = creation_status.size;
  VImage* image = v_image_new(std::max<int>(size.w, 1), std::max<int>(size.h, 1), 32);
  if (image == nullptr) return {VERR_CANT_SET, 0, 0};
  fill_white(image);
  VObjectStatus st;
  st.parent = this;
  st.attr = 1;
  st.min_size = size;
  st.size = size;
  st.visible = 1;
  VExError error;
  VObject* made = VObject::create_tmp(&VDraw::internal_new, VT_DRAW, &st,
                                      VSF_PARENT | VSF_ATTR | VSF_MIN_SIZE | VSF_SIZE | VSF_VISIBLE, &error, nullptr);
  auto* draw = dynamic_cast<VDraw*>(made);
  if (error.code == 0 && draw != nullptr) {
    VError set = draw->set_image(image, size);
    if (set != 0) error = {set, 0, 0};
  }
  if (error.code != 0) {
    if (made != nullptr) made->destroy();
    v_image_unref(image);
    return error;
  }
  v_image_unref(image);
  inner = draw;
  sequence = tr_new_sequence(&string_pic_op, 3, nullptr);
  last_picture_time_ = now_ms();
  tr_set_callback(sequence, &text_cb, this);
  append_box();
  inner->redraw(nullptr);
  open_stream();
  return {};
}

void VerIvod::picture_changed() {
  VOBJ_LOCK(this);
  auto* draw = dynamic_cast<VDraw*>(inner);
  if (!alive() || draw == nullptr || sequence == nullptr) {
    unlock(this);
    return;
  }
  // Content arriving in many layout units is shown at intervals, and at
  // once when the last unit is done.
  const std::uint32_t now = now_ms();
  if (pending(sequence) && now - last_picture_time_ < picture_interval_) {
    unlock(this);
    return;
  }
  sp_string_pic picture{};
  int full_w = 0, full_h = 0;
  // While the text still grows only its first screens are drawn; the
  // whole picture (up to the limit) once it is stable.
  const bool growing = pending(sequence);
  const int clipped = sp_sequence_pic_bounds(&picture, sequence, growing ? kGrowingPicture : kVerIvodMaxImage,
                                             &full_w, &full_h);
  const int w = picture.x1 - picture.x0, h = picture.y1 - picture.y0;
  if (clipped > 0 && !growing)
    log_printf(LOG_WARNING, LOG_UI, nullptr, "VerIvod: picture of %d x %d drawn clipped to %d x %d\n",
               full_w, full_h, w, h);
  if (w > 0 && h > 0) {
    VImage* image = v_image_new(w, h, 32);
    if (image != nullptr) {
      if (v_image_draw_start(image, 0) == 0) {
        // The pieces straight from the sequence, without copying them out.
        image_target target{image->pixels, w, h, image->row_length, picture.x0, picture.y0,
                            std::vector<bool>(static_cast<std::size_t>(h), false)};
        sp_visit_pieces(sequence, picture, &composite_view, &target);
        for (int y = 0; y < h; ++y) target.row(y);
        v_image_draw_end(image);
      }
      const VSize size{static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)};
      draw->set_image(image, size);
      v_image_unref(image);
      VObjectStatus st;
      st.size = size;
      draw->set_status(&st, VSF_SIZE);
      draw->redraw(nullptr);
    }
  }
  // A picture that takes long to make is made less often while the text
  // still grows: making pictures never takes more than a tenth of the time.
  last_picture_time_ = now_ms();
  picture_interval_ = std::max<std::uint32_t>(kPictureIntervalMs, 10 * (last_picture_time_ - now));
  unlock(this);
}
