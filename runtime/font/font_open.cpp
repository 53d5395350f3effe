// Opening a font of a writing style: the family of that name, its script's
// ranges and an any-size entry for each.
#include "runtime/font/font_internal.h"

#include "runtime/charset/charset.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"

#include <cstdio>
#include <string>

// Registers the platform's font engine and opens fonts for it. v_get_font turns the font's name
// into UTF-16 units, splits off a trailing size, finds the family in v_font_list and takes the
// code ranges from the sc_tbl row of its script. The table must be filled first, since an empty
// slot makes the open fail.
font_engine main_font_engine = {nullptr, "Main", &platform_font_engine_type, nullptr};

const font_engine_type platform_font_engine_type = {"QuickDraw", v_get_font, v_get_string_pic, nullptr};

void init_platform_font_engine() {
  // The engine is one static node, so a repeated call must find it in fe_list and leave without
  // inserting it again.
  for (font_engine* e = fe_list; e != nullptr; e = e->next) {
    if (e == &main_font_engine) return;
  }
  main_font_engine.data = &main_font_engine;
  insert_font_engine(&main_font_engine);
}

namespace {

std::string ascii_of(const std::u16string& s) {
  std::string out;
  // A non-ASCII unit becomes '?', which ends the number atoi reads in v_get_font.
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string utf8_of(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool same_units(const l_char* a, const std::u16string& b) {
  std::size_t i = 0;
  for (; a[i] != 0; ++i) {
    if (i >= b.size() || static_cast<char16_t>(a[i]) != b[i]) return false;
  }
  // Reaching the end of a is not enough: "Gene" must not match "Geneva".
  return i == b.size();
}

}  // namespace

int v_get_font(wfont* font, font_engine* engine) {
  force_scheduling();
  v_font_make_list();
  // The name as Unicode code units.
  const code_range unicode[] = {{0, static_cast<l_char>(0xFFFF0000u)}, {LC_NONE, -1}};
  l_char* codes = code_convert_with_combine(font->name, l_strlen(font->name), unicode, CC_KEEP);
  std::u16string name;
  for (l_char* p = codes; *p != 0; ++p) name += static_cast<char16_t>(*p);
  d_f_ree(codes);
  if (font_engine_chatter) std::fprintf(stderr, "***** v_get_font ; %s\n", utf8_of(name).c_str());

  // "Name 120": a default size in tenths of a point after the last space.
  int default_size = 0;
  const std::size_t space = name.rfind(u' ');
  if (space != std::u16string::npos && space > 0) {
    const std::string digits = ascii_of(name.substr(space + 1));
    const int n = std::atoi(digits.c_str());
    // A last word that is no number, as in "Times New Roman", gives 0 and stays in the name. The
    // upper limit is what the family's int16_t can hold.
    if (n != 0 && n <= 0x7FFF) {
      default_size = n;
      name = name.substr(0, space);
    }
  }
  v_font_family* family = nullptr;
  for (v_font_node* node = v_font_list; node != nullptr; node = node->next) {
    if (same_units(node->unicode_name, name)) {
      family = node->family;
      break;
    }
  }
  if (family == nullptr) return -1;
  // Kept in the family, not the font: a later open without a size leaves the earlier value in
  // place.
  if (default_size != 0) family->default_size = static_cast<std::int16_t>(default_size);
  const mac_script_row* row = family->script >= 0 && family->script < 256 ? sc_tbl[family->script] : nullptr;
  // Scripts such as 2 or 12 have a row without ranges, so their families fail here, before the
  // font is changed.
  if (row == nullptr || row->lcz0 == LC_NONE) return -1;

  const bool no_first = font->mask0 == 0 || font->mask0 == -1 || font->lcz0 == LC_NONE;
  // For script 0, a font start of 0xE0004A41 masks to 0xE0004A00, the row's own start, so the
  // row's range replaces it. A start outside the row's range is kept.
  const bool inside = !no_first && ((static_cast<std::uint32_t>(font->lcz0) & static_cast<std::uint32_t>(row->mask0)) ==
                                    static_cast<std::uint32_t>(row->lcz0));
  if (no_first || inside) {
    font->lcz0 = row->lcz0;
    font->mask0 = row->mask0;
  }
  font->lcz1 = row->lcz1;
  font->mask1 = row->mask1;
  // For script 0 with the row's range this covers 0xE0004A00 to 0xE0004AFF.
  _insert_lc_font_size_list(font, -1, static_cast<l_char>(static_cast<std::uint32_t>(font->lcz0) + row->lowest),
                            static_cast<l_char>(static_cast<std::uint32_t>(font->lcz0) + row->highest));
  if (font->lcz1 != LC_NONE) {
    _insert_lc_font_size_list(font, -1, static_cast<l_char>(static_cast<std::uint32_t>(font->lcz1) + row->lowest),
                              static_cast<l_char>(static_cast<std::uint32_t>(font->lcz1) + row->highest));
  }
  if (font_engine_chatter) std::fprintf(stderr, "FONT = ID:%d  Script:%d  Name:%s\n", family->family_id, family->script, family->name.c_str());
  insert_font_work(font, engine, family);
  return 0;
}
