// Choosing a font for one character: the variant's list for the block,
// then the first candidate whose ranges, sizes and character check admit
// the character.
#include "runtime/style/style_internal.h"

#include "runtime/system/panic.h"

#include <cstdlib>
#include <cstring>

namespace {

std::uint32_t u(l_char c) { return static_cast<std::uint32_t>(c); }

// A range's mask, or the block mask of its code when it is not given.
std::uint32_t range_mask(l_char code, std::int32_t mask) {
  return u(mask == -1 || mask == 0 ? get_lc_mask(code) : mask);
}

bool in_range(l_char code, l_char range, std::int32_t mask) {
  // The XOR leaves the differing bits, and only those under the mask count: with mask 0xFFFF0000,
  // 0x00120034 lies in range 0x00120000.
  return range != LC_NONE && ((u(code) ^ u(range)) & range_mask(range, mask)) == 0;
}

std::uint32_t offset_in_block(l_char code) { return u(code) & ~u(get_lc_mask(code)); }

int locale_list() {
  const char* l = ws_locale();
  if (std::strcmp(l, "ja") == 0) return WS_JA;
  if (std::strcmp(l, "tw") == 0) return WS_TW;
  if (std::strcmp(l, "cn") == 0) return WS_CN;
  if (std::strcmp(l, "kr") == 0) return WS_KR;
  return WS_DEFAULT;
}

}  // namespace

const cws_font* fitting_font_pri(const cws* variant, l_char block) {
  const std::uint32_t b = u(block) >> 16;
  // These twelve blocks repeat in the order ja, tw, cn, kr: 0xC007 gives 1 % 4, the tw list, and
  // 0xC00A gives 4 % 4, ja again. Their list is returned even when null, without falling back to
  // the default.
  if (b >= 0xC006 && b <= 0xC011) return variant->lists[WS_JA + (b - 0xC006) % 4];
  const int list = locale_list();
  if (list != WS_DEFAULT && variant->lists[list] != nullptr) return variant->lists[list];
  return variant->lists[WS_DEFAULT];
}

lc_font_size* _get_lc_font_size_list(wfont* font, int method, int size) {
  if (method < WS_JUST || method > WS_LARGE) er_panic("get_lc_font_size_list");
  lc_font_size* best = nullptr;
  int best_distance = 0;
  for (lc_font_size* e = font->sizes; e != nullptr; e = e->next) {
    // An exact match is required here, so an any-size entry does not serve an ordinary size.
    if (method == WS_JUST) {
      if (e->size == size) return e;
      continue;
    }
    const bool any = e->size == -1;
    if (!any && method == WS_SMALL && e->size > size) continue;
    if (!any && method == WS_LARGE && e->size < size) continue;
    // An any-size entry counts as distance 1: it loses to an exact size but beats one 10 away. On
    // a tie the earlier entry stays.
    const int distance = any ? 1 : std::abs(e->size - size);
    if (best == nullptr || distance < best_distance) {
      best = e;
      best_distance = distance;
    }
  }
  return best;
}

lc_entry _search_ws_font(const cws_font* candidates, l_char code, int size) {
  for (const cws_font* c = candidates; c != nullptr && c->font != nullptr; ++c) {
    wfont* font = c->font;
    l_char converted = font->lcz0 != LC_NONE ? code_convert(code, font->lcz0) : LC_NONE;
    // The second range is tried only when the first yields no code.
    if (converted == LC_NONE && font->lcz1 != LC_NONE) converted = code_convert(code, font->lcz1);
    if (converted == LC_NONE) continue;
    if (!in_range(converted, font->lcz0, font->mask0) && !in_range(converted, font->lcz1, font->mask1)) continue;
    lc_font_size* entry = _get_lc_font_size_list(font, c->method, size);
    if (entry == nullptr) continue;
    // Only offsets within the block are compared, so the block bits of lowest and highest play no
    // part.
    const std::uint32_t at = offset_in_block(converted);
    if (at < offset_in_block(entry->lowest) || at > offset_in_block(entry->highest)) continue;
    // A fixed-size entry is drawn at its own size, which may differ from the one asked for.
    const int drawn_size = entry->size == -1 ? size : entry->size;
    // Only the first item's engine is asked, and a font without items skips the check.
    if (font->item_count > 0) {
      const font_engine_type* type = font->items[0].engine->type;
      if (type->check_char != nullptr && type->check_char(font, drawn_size, converted)) continue;
    }
    return {converted, font, drawn_size};
  }
  return {LC_NONE, nullptr, 0};
}
