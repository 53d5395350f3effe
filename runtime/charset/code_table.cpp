// Finding a code's table and walking its ring: conversion into another
// set, equality of characters and the list of a character's codes.
#include "runtime/charset/charset_data.h"

#include "runtime/memory/d_alloc.h"

#include <array>

const code_table* const ct_root = &charset_tables[0];

namespace {

constexpr std::uint32_t kNone = 0xDFFFFFFFu;
constexpr std::uint32_t kUnicodeBmp = 0xC0120000u;
constexpr std::uint32_t kComposite = 0xC0150000u;

// Tables by block: two-byte sets by bits 16-23 of a 0xC0xxxxxx code,
// single-byte sets by bits 8-15 of a 0xE000xxxx code.
struct table_index {
  std::array<const code_table*, 256> two_byte{};
  std::array<const code_table*, 256> single_byte{};
};

// Built from the table list on first use and shared afterwards. Blocks without a table keep a null
// slot, which get_code_table_by_char returns as it is.
const table_index& tables() {
  static const table_index index = [] {
    table_index t;
    for (const code_table* ct = ct_root; ct != nullptr; ct = ct->next) {
      const std::uint32_t block = static_cast<std::uint32_t>(ct->block);
      if ((block >> 24) == 0xC0) {
        t.two_byte[(block >> 16) & 0xFF] = ct;
      } else {
        t.single_byte[(block >> 8) & 0xFF] = ct;
      }
    }
    return t;
  }();
  return index;
}

std::uint32_t block_mask(std::uint32_t code) { return static_cast<std::uint32_t>(get_lc_mask(static_cast<l_char>(code))); }

// The generation of a Unicode block (1-3, the scalar block 3), 0 for none.
int unicode_generation(std::uint32_t code) {
  // Codes below 0x80000000 are plain Unicode scalar values.
  if (code < 0x80000000u) return 3;
  const std::uint32_t block = code >> 16;
  if (block >= 0xC006 && block <= 0xC009) return 1;
  if (block >= 0xC00A && block <= 0xC00D) return 2;
  if (block >= 0xC00E && block <= 0xC011) return 3;
  // 0xC012 gives 1 and 0xC014 gives 3.
  if (block >= 0xC012 && block <= 0xC014) return static_cast<int>(block - 0xC011);
  return 0;
}

int composite_generation(std::uint32_t code) {
  const std::uint32_t block = code >> 16;
  return block >= 0xC015 && block <= 0xC017 ? static_cast<int>(block - 0xC014) : 0;
}

// Only the first generation's blocks have tables, so every Unicode block
// and every composite block resolves to them.
std::uint32_t effective_block(std::uint32_t code) {
  if (unicode_generation(code) != 0) return kUnicodeBmp;
  if (composite_generation(code) != 0) return kComposite;
  return code & block_mask(code);
}

// The code whose ring stands for this one: Unicode and composite codes move
// into the tabled blocks; kNone when that is impossible.
std::uint32_t effective_source(std::uint32_t code) {
  if (unicode_generation(code) != 0) {
    const std::uint32_t offset = code < 0x80000000u ? code : code & 0xFFFFu;
    // Only values up to 0xFFFF have a place in the tabled block: 0x3042 becomes 0xC0123042, while
    // 0x1F600 gives kNone.
    return offset > 0xFFFF ? kNone : kUnicodeBmp | offset;
  }
  if (composite_generation(code) != 0) return kComposite | (code & 0xFFFFu);
  return code;
}

const ct_entry* entry_of(std::uint32_t code) {
  const code_table* ct = get_code_table_by_char(static_cast<l_char>(code));
  if (ct == nullptr) return nullptr;
  // The bits outside the mask are the index: 0xC0012422 in a two-byte set reads entry 0x2422 of
  // its table.
  return &ct->entries[code & ~static_cast<std::uint32_t>(ct->mask)];
}

}  // namespace

const code_table* get_code_table_by_char(l_char code) {
  const std::uint32_t c = static_cast<std::uint32_t>(code);
  if ((c >> 24) == 0xC0) return tables().two_byte[(c >> 16) & 0xFF];
  if ((c >> 16) == 0xE000) return tables().single_byte[(c >> 8) & 0xFF];
  return nullptr;
}

// Walks the ring of equal characters until a member lies in the target's tabled block, then moves
// that member into the block really asked for. For 0xC0012422 and target 0 the walk looks for
// block 0xC012, meets 0xC0123042 and returns 0x3042.
l_char code_convert(l_char code, l_char target) {
  const std::uint32_t a = static_cast<std::uint32_t>(code);
  const std::uint32_t b = static_cast<std::uint32_t>(target);
  // A code already in the target's block is returned unchanged, even when it has no table.
  if (((a ^ b) & block_mask(a)) == 0) return code;
  const std::uint32_t e = effective_block(b);
  const std::uint32_t source = effective_source(a);
  if (source == kNone) return LC_NONE;
  const ct_entry* start = entry_of(source);
  if (start == nullptr) return LC_NONE;
  const std::uint32_t e_mask = block_mask(e);
  const ct_entry* p = start;
  do {
    if ((p->code & e_mask) == e) {
      const std::uint32_t target_block = b & block_mask(b);
      if (target_block == e) return static_cast<l_char>(p->code);
      // The tabled block only stood in for the target's, so its block bits are replaced and the
      // offset is kept.
      return static_cast<l_char>(target_block | (p->code & ~e_mask));
    }
    p = &charset_entries[p->next];
  } while (p != start);
  return LC_NONE;
}

l_char code_convert_set(l_char code, const code_range* ranges, const code_range* extra) {
  if (ranges == nullptr && extra == nullptr) return code;
  for (const code_range* list : {ranges, extra}) {
    if (list == nullptr) continue;
    for (; list->code != LC_NONE; ++list) {
      const l_char r = code_convert(code, list->code);
      if (r == LC_NONE) continue;
      const std::uint32_t bits = static_cast<std::uint32_t>(get_lc_mask(list->code) | list->mask);
      // code_convert only promises the right block, and a range may be narrower. For the ASCII
      // range {0, 0xFFFFFF80} a result of 0x3042 has bits outside it, so the search goes on with
      // the next range.
      if (((static_cast<std::uint32_t>(r) ^ static_cast<std::uint32_t>(list->code)) & bits) == 0) return r;
    }
  }
  return LC_NONE;
}

// Both codes are looked up as given, without effective_source. A plain Unicode value therefore has
// no table and gives -1, even against itself; its 0xC012 form is the one to pass.
int cmp_l_code(l_char a, l_char b) {
  const ct_entry* start = entry_of(static_cast<std::uint32_t>(a));
  if (start == nullptr || entry_of(static_cast<std::uint32_t>(b)) == nullptr) return -1;
  const ct_entry* p = start;
  do {
    if (p->code == static_cast<std::uint32_t>(b)) return 0;
    p = &charset_entries[p->next];
  } while (p != start);
  return -1;
}

// Walks the ring twice, first to count the members and then to copy them. The count is zeroed at
// the start, so it is also right when null is returned, and out_count must not be null.
l_char* get_all_l_char(int* out_count, l_char code) {
  *out_count = 0;
  const ct_entry* start = entry_of(static_cast<std::uint32_t>(code));
  if (start == nullptr) return nullptr;
  int n = 0;
  const ct_entry* p = start;
  do {
    ++n;
    p = &charset_entries[p->next];
  } while (p != start);
  auto* out = static_cast<l_char*>(d_alloc(n * static_cast<int>(sizeof(l_char))));
  // The counting loop left p at the start again, which puts the asked code first.
  for (int i = 0; i < n; ++i, p = &charset_entries[p->next]) out[i] = static_cast<l_char>(p->code);
  *out_count = n;
  return out;
}
