/*
 * Turns a colon-separated specification into a 32-bit image and a rectangle text into coordinates.
 * get_image_from_lchar splits the specification, fetches the bytes from a file or from a symbol's
 * raw value, and passes them to vobj_decode_image, which repacks the decoded pixels through
 * filled. The get_elr functions need only the size of a finished image; get_elr_spot does the cell
 * arithmetic for single cells and whole grids alike. No state is kept between calls.
 */
#include "toolkit/bindings/vobj_image.h"

#include "builtins/registry/support.h"
#include "lang/reader/read_context.h"
#include "matrix/codec/gif_codec.h"
#include "matrix/codec/jpeg_codec.h"
#include "runtime/memory/d_alloc.h"
#include "toolkit/bindings/vobj_env.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// The decoded rows: four bytes to a pixel (colour), or one (grey).
struct jpeg_rows {
  std::uint32_t width = 0, height = 0;
  int bytes_per_pixel = 0;
  std::vector<unsigned char> data;
};

// Checks the size and allocates the buffer into which jpeg_row later hands out pointers, so it
// must run before the first row; returning 0 refuses the picture.
int jpeg_header(jpeg_image_info* info, void* user) {
  auto* rows = static_cast<jpeg_rows*>(user);
  // The side limits alone are not enough: 16000 by 16000 passes them but has 256000000 pixels,
  // over the limit of 16777216. The product is taken in 64 bits.
  if (info->width == 0 || info->height == 0 || info->width > kVobjImageMaxSide || info->height > kVobjImageMaxSide ||
      static_cast<std::int64_t>(info->width) * info->height > kVobjImagePixelLimit)
    return 0;
  if (info->bits_per_pixel != 24 && info->bits_per_pixel != 8) return 0;
  rows->width = info->width;
  rows->height = info->height;
  rows->bytes_per_pixel = info->bits_per_pixel == 24 ? 4 : 1;
  rows->data.assign(static_cast<std::size_t>(info->width) * info->height * rows->bytes_per_pixel, 0);
  return 1;
}

unsigned char* jpeg_row(std::uint32_t row, void* user) {
  auto* rows = static_cast<jpeg_rows*>(user);
  if (row >= rows->height) return nullptr;
  return rows->data.data() + static_cast<std::size_t>(row) * rows->width * rows->bytes_per_pixel;
}

// Pixel writes stay between draw_start and draw_end, and rows are stepped by row_length, which
// need not equal the width.
VImage* filled(int width, int height, const std::function<std::uint32_t(int x, int y)>& pixel) {
  VImage* image = v_image_new(width, height, 32);
  if (image == nullptr) return nullptr;
  v_image_draw_start(image, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image->pixels[y * image->row_length + x] = pixel(x, y);
  v_image_draw_end(image);
  return image;
}

// Nothing is masked, so each argument must be 0 to 255: argb(255, 16, 32, 48) is 0xFF102030.
std::uint32_t argb(unsigned a, unsigned r, unsigned g, unsigned b) { return (a << 24) | (r << 16) | (g << 8) | b; }

bool read_file(const std::string& path, std::vector<unsigned char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  // A failed tellg gives -1, which the length test refuses too. An empty file passes with no bytes
  // and is left to the decoder.
  std::streamoff length = in.tellg();
  // A picture larger than any image the limits admit is not read at all.
  if (length < 0 || length > kVobjImagePixelLimit * 4) return false;
  in.seekg(0);
  bytes->resize(static_cast<std::size_t>(length));
  in.read(reinterpret_cast<char*>(bytes->data()), length);
  return static_cast<bool>(in) || in.gcount() == length;
}

// Keeps the slash so that a name can be appended directly: "ui/main" gives "ui/".
std::string folder_of(const std::string& file) {
  std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// Counts and indices of "hNvM" up to a full stop; a stray character sets
// both to 1 (counts) as the text's readers always did.
void read_grid_part(const std::string& text, std::size_t* at, int* h, int* v, int missing) {
  *h = missing;
  *v = missing;
  while (*at < text.size() && text[*at] != '.') {
    char c = text[*at];
    if (c != 'h' && c != 'v') {
      *h = *v = 1;
      while (*at < text.size() && text[*at] != '.') ++*at;
      return;
    }
    ++*at;
    // A letter without digits yields 0, while a letter left out keeps `missing`: "hv3" has 0
    // columns, which the callers refuse, but "v3" has 1.
    int n = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
      // The cap of 1048576 keeps n * 10 + 9 inside an int for any number of digits.
      n = std::min(n * 10 + (text[*at] - '0'), 1 << 20);
      ++*at;
    }
    (c == 'h' ? *h : *v) = n;
  }
}

}  // namespace

int get_image_type(const std::string& text) { return text == "raw" ? 0 : text == "file" ? 1 : -1; }
int get_format_type(const std::string& text) {
  return text == "jpg" || text == "jpeg" ? 1 : text == "gif" ? 2 : -1;
}

VImage* vobj_decode_image(int format, const unsigned char* bytes, std::size_t length) {
  if (format == 1) {
    jpeg_rows rows;
    if (LoadJPGFromMemory(bytes, length, &jpeg_header, &jpeg_row, &rows) != 1) return nullptr;
    const unsigned char* d = rows.data.data();
    int bpp = rows.bytes_per_pixel;
    int w = static_cast<int>(rows.width);
    return filled(w, static_cast<int>(rows.height), [&](int x, int y) {
      const unsigned char* p = d + (static_cast<std::size_t>(y) * w + x) * bpp;
      return bpp == 4 ? argb(255, p[0], p[1], p[2]) : argb(255, p[0], p[0], p[0]);
    });
  }
  if (format == 2) {
    int w = 0;
    int h = 0;
    gif_palette palette;
    std::uint32_t* pixels = gif_uncompress_within(&w, &h, &palette, bytes, length, kVobjImagePixelLimit);
    if (pixels == nullptr) return nullptr;
    VImage* image = nullptr;
    // The decoder was given only the pixel limit, so the sides are tested here: 20000 by 100 is
    // just 2000000 pixels but too wide. Either way the decoded buffer is freed below, after filled
    // has copied from it.
    if (w <= kVobjImageMaxSide && h <= kVobjImageMaxSide)
      image = filled(w, h, [&](int x, int y) {
        const auto* p = reinterpret_cast<const unsigned char*>(&pixels[static_cast<std::size_t>(y) * w + x]);
        return argb(p[3], p[0], p[1], p[2]);
      });
    d_f_ree(pixels);
    return image;
  }
  return nullptr;
}

VImage* get_image_from_lchar(qn_sexp** error, qnisp_env* env, const std::string& script_file, const l_char* text) {
  *error = nullptr;
  if (text == nullptr) return nullptr;
  std::vector<std::vector<l_char>> parts(1);
  for (const l_char* c = text; *c != 0; ++c) {
    if (*c == ':') parts.emplace_back();
    else parts.back().push_back(*c);
  }
  // Each part gets its own terminating 0, because the readers below take zero-ended texts.
  for (auto& p : parts) p.push_back(0);
  if (parts.size() != 2 && parts.size() != 3) return nullptr;
  int kind = get_image_type(vobj_bytes(parts[0].data()));
  const l_char* name = parts.back().data();
  int format = -1;
  if (parts.size() == 3) {
    format = get_format_type(vobj_bytes(parts[1].data()));
  } else {
    // With two parts the format comes from the ending after the last full stop, so "raw:logo"
    // gives null and needs the form "raw:gif:logo".
    std::string n = vobj_bytes(name);
    std::size_t dot = n.rfind('.');
    if (dot == std::string::npos) return nullptr;
    format = get_format_type(n.substr(dot + 1));
  }
  // Tested before any file is opened or symbol evaluated, so a malformed text has no side effects.
  if (kind < 0 || format < 0) return nullptr;
  std::vector<unsigned char> bytes;
  if (kind == 1) {
    std::string path = n_string(&utf8_cm, name);
    // The path is tried as written first, then, if relative, beside the script: "a.gif" called
    // from "/ui/main" is next sought as "/ui/a.gif".
    if (!read_file(path, &bytes) && (path.empty() || path[0] == '/' || !read_file(folder_of(script_file) + path, &bytes)))
      return nullptr;
    return vobj_decode_image(format, bytes.data(), bytes.size());
  }
  qn_sexp* value = eval(env, get_symbol(name));
  if (is_error(value)) {
    *error = value;
    return nullptr;
  }
  // A value of another type gives null with *error still null, unlike a failed evaluation.
  if (get_type(value) != SEXP_RAW) return nullptr;
  return vobj_decode_image(format, as_raw(value)->data, static_cast<std::size_t>(as_raw(value)->length));
}

VImage* get_image_from_sf(qn_sexp** error, qnisp_env* env, const std::string& script_file,
                          const qn_sym_field* attributes) {
  *error = nullptr;
  const l_char* text = vobj_attr(attributes, "image");
  return text != nullptr ? get_image_from_lchar(error, env, script_file, text) : nullptr;
}

// `size` holds the width in its high 16 bits and the height in the low 16. For 100 by 60 with 2
// rows and 3 columns, cells are 33 by 30, and row 1, column 2 is (66, 30, 99, 60); the remainder
// of the division falls outside the grid. Callers must rule out counts of 0, which would divide by
// zero.
void get_elr_spot(s_rect* out, std::uint32_t size, int rows, int columns, int row, int column) {
  int w = static_cast<std::int16_t>(size >> 16);
  int h = static_cast<std::int16_t>(size & 0xffff);
  int cw = w / columns;
  int ch = h / rows;
  // An index past the end selects the last row or column instead of failing.
  row = std::min(row, rows - 1);
  column = std::min(column, columns - 1);
  *out = {static_cast<std::int16_t>(cw * column), static_cast<std::int16_t>(ch * row),
          static_cast<std::int16_t>(cw * (column + 1)), static_cast<std::int16_t>(ch * (row + 1))};
}

bool get_elr(s_rect* out, const std::string& text, const VImage* image) {
  int w = image->width;
  int h = image->height;
  if (!text.empty() && (text[0] == 'h' || text[0] == 'v')) {
    std::size_t at = 0;
    int columns = 1, rows = 1, column = 0, row = 0;
    // "h4v3.h1v2" on a 400 by 300 image reads 4 columns and 3 rows, then column 1 and row 2,
    // giving (100, 200, 200, 300). Without the second part the first cell is taken.
    read_grid_part(text, &at, &columns, &rows, 1);
    if (at < text.size() && text[at] == '.') {
      ++at;
      read_grid_part(text, &at, &column, &row, 0);
    }
    if (columns <= 0 || rows <= 0) return false;
    std::uint32_t size = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(w)) << 16) | static_cast<std::uint16_t>(h);
    get_elr_spot(out, size, rows, columns, row, column);
    return true;
  }
  long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (std::sscanf(text.c_str(), "%ld,%ld,%ld,%ld", &x0, &y0, &x1, &y1) != 4) return false;
  // Tested before clipping, which could otherwise turn a reversed rectangle into an empty one.
  // Equal edges are accepted.
  if (x1 < x0 || y1 < y0) return false;
  // Clipped to the picture: an element never reaches outside it.
  auto clip = [](long v, int hi) { return static_cast<std::int16_t>(std::clamp<long>(v, 0, hi)); };
  *out = {clip(x0, w), clip(y0, h), clip(x1, w), clip(y1, h)};
  return true;
}

bool get_elr_ary(s_rect* out, int room, const std::string& text, const VImage* image) {
  std::size_t at = 0;
  int columns = 1, rows = 1;
  read_grid_part(text, &at, &columns, &rows, 1);
  // Multiplied in 64 bits, since two capped counts can reach 2^40. Nothing is written to `out` on
  // refusal, and afterwards k stays below `room`.
  if (columns <= 0 || rows <= 0 || static_cast<std::int64_t>(columns) * rows > room) return false;
  std::uint32_t size = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(image->width)) << 16) |
                       static_cast<std::uint16_t>(image->height);
  // The first letter sets only the order: out[1] is row 1, column 0 for "v2h3", but row 0, column
  // 1 for "h3v2".
  bool by_column = !text.empty() && text[0] == 'v';
  int k = 0;
  if (by_column) {
    for (int c = 0; c < columns; ++c)
      for (int r = 0; r < rows; ++r) get_elr_spot(&out[k++], size, rows, columns, r, c);
  } else {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) get_elr_spot(&out[k++], size, rows, columns, r, c);
  }
  return true;
}
