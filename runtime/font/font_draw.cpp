// Drawing a run of characters into a string picture with FreeType, on the
// GUI event task through the main-sequence queue.
#include "runtime/font/font_internal.h"

#include "runtime/charset/charset.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/msequence.h"
#include "runtime/system/panic.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct draw_request {
  string_pic* picture;
  const v_font_family* family;
  int size;  // tenths of a point
  int value;
  std::vector<std::uint32_t> unicode;
};

FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) er_panic("FT_Init_FreeType");
    return l;
  }();
  return lib;
}

// Faces are opened once per file and kept; only the GUI task draws.
FT_Face face_of(const v_font_family* family) {
  static std::map<std::pair<std::string, int>, FT_Face> faces;
  const auto key = std::make_pair(family->file, family->face_index);
  auto it = faces.find(key);
  if (it != faces.end()) return it->second;
  FT_Face face = nullptr;
  if (FT_New_Face(library(), family->file.c_str(), family->face_index, &face) != 0) face = nullptr;
  faces[key] = face;
  return face;
}

void clear(string_pic* p, int value) {
  std::memset(p, 0, sizeof *p);
  p->value = static_cast<std::int16_t>(value);
}

// The font codes of a run as Unicode characters: sequences that stand for
// one character (an Indic byte pair) are combined first, and a composite
// code is drawn as the characters it stands for.
std::vector<std::uint32_t> unicode_of(const lcf* records, int count) {
  std::vector<l_char> codes;
  for (int i = 0; i < count && records[i].code != 0; ++i) codes.push_back(records[i].code);
  codes.push_back(0);
  l_char* joined = combine(codes.data(), static_cast<int>(codes.size()) - 1);
  std::vector<std::uint32_t> out;
  for (l_char* p = joined; *p != 0; ++p) {
    const std::uint32_t c = static_cast<std::uint32_t>(*p);
    if (c < 0x80000000u) {
      out.push_back(c);
      continue;
    }
    const l_char u = code_convert(*p, 0);
    if (u != LC_NONE) {
      out.push_back(static_cast<std::uint32_t>(u));
      continue;
    }
    const l_char composite = code_convert(*p, static_cast<l_char>(0xC0150000u));
    const cb_pair* pair = composite != LC_NONE ? cb_mutch_node(composite) : nullptr;
    if (pair == nullptr) {
      out.push_back(0);  // drawn as the font's missing-glyph box
      continue;
    }
    for (const l_char* leaf = pair->leaf; *leaf != 0; ++leaf) out.push_back(static_cast<std::uint32_t>(*leaf) & 0xFFFF);
  }
  d_f_ree(joined);
  return out;
}

// What drawing a run needs of one character of a face at one size: its
// unhinted advance and its rendered coverage. Loading and rendering an
// outline is the costly part of a run, and runs repeat their characters,
// so both are kept per face, size and character. The results are those of
// the same FreeType calls, so a run is drawn exactly as without the cache.
struct glyph_entry {
  bool outline_loaded = false;  // the advance pass's load succeeded
  FT_Fixed advance = 0;         // 16.16 pixels
  bool rendered = false;        // the drawing pass's load succeeded
  int left = 0, top = 0;        // bitmap_left, bitmap_top
  unsigned rows = 0, width = 0;
  std::vector<unsigned char> grey;  // rows x width, as the bitmap reads
};

struct glyph_key {
  FT_Face face;
  int points;
  std::uint32_t code;
  bool operator<(const glyph_key& o) const {
    return face != o.face ? face < o.face : points != o.points ? points < o.points : code < o.code;
  }
};

// Bounded: a run that would take the cache past this many glyphs, or that
// finds it holding more than this many coverage bytes (large sizes), starts
// it again (before the run holds any of its entries).
constexpr std::size_t kMaxCachedGlyphs = 20000;
constexpr std::size_t kMaxCachedBytes = std::size_t{32} << 20;
std::size_t cached_bytes = 0;

std::map<glyph_key, glyph_entry>& glyph_cache() {
  static std::map<glyph_key, glyph_entry> cache;
  return cache;
}

void make_room(std::size_t glyphs) {
  if (glyph_cache().size() + glyphs <= kMaxCachedGlyphs && cached_bytes <= kMaxCachedBytes) return;
  glyph_cache().clear();
  cached_bytes = 0;
}

const glyph_entry& glyph_of(FT_Face face, int points, std::uint32_t code) {
  std::map<glyph_key, glyph_entry>& cache = glyph_cache();
  const glyph_key key{face, points, code};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  glyph_entry g;
  if (FT_Load_Char(face, code, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
    g.outline_loaded = true;
    g.advance = face->glyph->linearHoriAdvance;
  }
  if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    g.rendered = true;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.rows = slot->bitmap.rows;
    g.width = slot->bitmap.width;
    g.grey.resize(static_cast<std::size_t>(g.rows) * g.width);
    for (unsigned row = 0; row < g.rows; ++row)
      for (unsigned col = 0; col < g.width; ++col)
        g.grey[static_cast<std::size_t>(row) * g.width + col] = slot->bitmap.buffer[row * slot->bitmap.pitch + col];
  }
  cached_bytes += g.grey.size() + sizeof(glyph_entry);
  return cache.emplace(key, std::move(g)).first->second;
}

std::intptr_t _v_get_string_pic(std::intptr_t argument) {
  auto* r = reinterpret_cast<draw_request*>(argument);
  string_pic* pic = r->picture;
  FT_Face face = face_of(r->family);
  const int points = r->size / 10;
  if (face == nullptr || points <= 0 ||
      FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(points) * 64, 72, 72) != 0) {
    clear(pic, r->value);
    return 0;
  }
  // One point is one pixel. Ascent and descent are the face's metrics at
  // this size on whole pixels (rounded outwards), the advance the unhinted
  // advances summed.
  const int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  const int descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
  make_room(r->unicode.size());
  std::vector<const glyph_entry*> glyphs;
  glyphs.reserve(r->unicode.size());
  std::vector<double> pen;
  pen.reserve(r->unicode.size());
  double x = 0;
  for (std::uint32_t c : r->unicode) {
    const glyph_entry& g = glyph_of(face, points, c);
    glyphs.push_back(&g);
    pen.push_back(x);
    if (g.outline_loaded) x += g.advance / 65536.0;
  }
  const int width = static_cast<int>(std::lround(x));
  const int height = ascent + descent;
  pic->left = 0;
  pic->top = -ascent;
  pic->right = width;
  pic->bottom = descent;
  pic->row_length = static_cast<std::int16_t>(width);
  pic->value = static_cast<std::int16_t>(r->value);
  const std::size_t bytes = static_cast<std::size_t>(width > 0 && height > 0 ? width * height : 1);
  pic->pixels = static_cast<unsigned char*>(std::malloc(bytes));
  std::memset(pic->pixels, 255, bytes);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const glyph_entry& g = *glyphs[i];
    if (!g.rendered) continue;
    const int ox = static_cast<int>(std::lround(pen[i])) + g.left;
    const int oy = ascent - g.top;
    // The glyph's columns and rows that fall inside the picture.
    const int col_first = std::max(0, -ox), col_end = std::min(static_cast<int>(g.width), width - ox);
    const int row_first = std::max(0, -oy), row_end = std::min(static_cast<int>(g.rows), height - oy);
    for (int row = row_first; row < row_end; ++row) {
      const unsigned char* grey = g.grey.data() + static_cast<std::size_t>(row) * g.width;
      unsigned char* dst = pic->pixels + static_cast<std::size_t>(oy + row) * width + ox;
      for (int col = col_first; col < col_end; ++col) {
        const unsigned char ink = static_cast<unsigned char>(255 - grey[col]);
        if (ink < dst[col]) dst[col] = ink;
      }
    }
  }
  return 0;
}

}  // namespace

void v_get_string_pic(string_pic* picture, int value, const lcf* records, int count) {
  if (count <= 0 || records[0].font == nullptr || records[0].font->item_count == 0 ||
      records[0].font->items[0].engine->type != &platform_font_engine_type) {
    clear(picture, 0);
    return;
  }
  const auto* family = static_cast<const v_font_family*>(records[0].font->items[0].record);
  draw_request r{picture, family, records[0].value >= 0 ? records[0].value : family->default_size, value,
                 unicode_of(records, count)};
  ms_do(_v_get_string_pic, reinterpret_cast<std::intptr_t>(&r), "v_get_string_pic");
}

void get_string_pic_font(string_pic* picture, wfont* font, int size, const l_char* codes, int count, int value) {
  for (int i = 0; i < font->item_count; ++i) {
    const font_engine_type* type = font->items[i].engine->type;
    if (type->string_pic == nullptr) continue;
    lcf* records = str2lcf(codes, count, font, size);
    type->string_pic(picture, value, records, count);
    d_f_ree(records);
    return;
  }
  er_panic("get_string_pic");
}
