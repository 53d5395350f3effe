// The platform's font families, listed once through fontconfig.
#include "runtime/font/font_internal.h"

#include "runtime/memory/d_alloc.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <set>

v_font_node* v_font_list = nullptr;

namespace {

// Set on entry to v_font_make_list and never cleared, so the list is built at most once, even when
// fontconfig returns no fonts.
bool g_made = false;

// The UTF-16 code units of a UTF-8 name (at most 1024 bytes of it).
l_char* utf16_units(const std::string& name) {
  std::u16string units;
  // The cut counts bytes and can fall inside a character, which is why the continuation loop below
  // also stops at the end of s.
  const std::string s = name.substr(0, 1024);
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    std::uint32_t c;
    int n;
    // The lead byte gives the length and the top bits, and each continuation byte adds six more:
    // E3 81 82 becomes 0x3042.
    if (b < 0x80) c = b, n = 1;
    else if (b < 0xE0) c = b & 0x1F, n = 2;
    else if (b < 0xF0) c = b & 0x0F, n = 3;
    else c = b & 0x07, n = 4;
    for (int k = 1; k < n && i + k < s.size(); ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    // Codes past 16 bits become a surrogate pair: 0x20000 less 0x10000 is 0x10000, which gives
    // D840 and DC00.
    if (c >= 0x10000) {
      c -= 0x10000;
      units += static_cast<char16_t>(0xD800 | (c >> 10));
      units += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  auto* out = static_cast<l_char*>(d_alloc(static_cast<int>((units.size() + 1) * sizeof(l_char))));
  for (std::size_t i = 0; i < units.size(); ++i) out[i] = units[i];
  out[units.size()] = 0;
  return out;
}

}  // namespace

bool font_engine_chatter = false;

void v_font_make_list() {
  if (g_made) return;
  g_made = true;
  if (font_engine_chatter) {
    std::fputs("Making Font Table...", stderr);
    std::fflush(stderr);
  }
  FcInit();
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_LANG, FC_FILE, FC_INDEX, FC_STYLE, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  std::set<std::string> seen;
  std::int16_t next_id = 1;
  for (int i = 0; set != nullptr && i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FcChar8* family = nullptr;
    FcChar8* file = nullptr;
    FcChar8* style = nullptr;
    int index = 0;
    // These strings belong to the pattern and go away with the font set, so they are copied into
    // std::string before it is destroyed. A face without a family or a file is skipped.
    if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch) continue;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    // A family draws with its regular face when it has one.
    const bool regular = FcPatternGetString(font, FC_STYLE, 0, &style) == FcResultMatch &&
                         (std::string(reinterpret_cast<char*>(style)) == "Regular" ||
                          std::string(reinterpret_cast<char*>(style)) == "Book");
    const std::string name = reinterpret_cast<char*>(family);
    std::string languages;
    FcLangSet* langs = nullptr;
    // The language set is borrowed from the pattern, but the string set made from it is owned here
    // and must be destroyed. Each language is followed by a bar, as in "en|ja|"; with no language
    // set the text stays empty.
    if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch) {
      FcStrSet* strings = FcLangSetGetLangs(langs);
      FcStrList* list = FcStrListCreate(strings);
      for (FcChar8* l; (l = FcStrListNext(list)) != nullptr;) {
        languages += reinterpret_cast<char*>(l);
        languages += '|';
      }
      FcStrListDone(list);
      FcStrSetDestroy(strings);
    }
    // Fontconfig lists faces, so a family can turn up many times. The first face creates the
    // record; a later regular one replaces only file and index, leaving script and id as they
    // were. If several are regular, the last listed wins.
    if (seen.count(name)) {
      if (regular) {
        for (v_font_node* n = v_font_list; n != nullptr; n = n->next) {
          if (n->family->name == name) {
            n->family->file = reinterpret_cast<char*>(file);
            n->family->face_index = index;
          }
        }
      }
      continue;
    }
    seen.insert(name);
    // Ids count up from 1 in the order families are first met; repeated faces use none.
    auto* record = new v_font_family{name, reinterpret_cast<char*>(file), index,
                                     static_cast<std::int16_t>(script_of_languages(languages)), next_id++, 0};
    // Nodes are put in front, so the list runs from the last family found to the first.
    v_font_list = new v_font_node{utf16_units(name), record, v_font_list};
  }
  if (set != nullptr) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  fill_script_table();
  if (font_engine_chatter) std::fputs("done\n", stderr);
}
