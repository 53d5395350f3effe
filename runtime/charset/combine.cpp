// Composite codes: sequences of codes (a character and a variant tag, or a
// byte pair of an Indic set) replaced by the one code that stands for them,
// and expanded back; and conversion of whole texts into target sets.
#include "runtime/charset/charset.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>

namespace {

// The sets whose sequences have composite codes, by their composite block.
const cn_entry cn_lcz_sort[] = {
    {static_cast<l_char>(0xC0120000u), static_cast<l_char>(0xC0150000u), 5},
    {static_cast<l_char>(0xE0003800u), static_cast<l_char>(0xE0003900u), 2},
    {static_cast<l_char>(0xE0004000u), static_cast<l_char>(0xE0004100u), 2},
    {static_cast<l_char>(0xE0004200u), static_cast<l_char>(0xE0004300u), 2},
};

std::uint32_t u(l_char c) { return static_cast<std::uint32_t>(c); }

int leaf_length(const l_char* leaf) {
  int n = 0;
  while (leaf[n] != 0) ++n;
  return n;
}

// The longest leaf sequence is at most this long.
constexpr int kMaxLeaf = 8;

l_char* new_codes(int count) {
  return static_cast<l_char*>(d_alloc((count + 1) * static_cast<int>(sizeof(l_char))));
}

}  // namespace

const cn_entry* cn_mutch(l_char code) {
  for (const cn_entry& e : cn_lcz_sort) {
    if (((u(code) ^ u(e.composite)) & u(get_lc_mask(e.composite))) == 0) return &e;
  }
  return nullptr;
}

const cb_pair* cb_mutch_node(l_char code) {
  int lo = 0, hi = node_count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (u(node_to_leaf[mid].code) < u(code)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < node_count && node_to_leaf[lo].code == code ? &node_to_leaf[lo] : nullptr;
}

// The pairs are sorted by leaf sequence, a sequence before its extensions,
// so those that share the first k codes with the text form one run; the run
// is narrowed one code at a time, and its first pair is a whole match when
// its sequence ends there.
const cb_pair* cb_mutch(int* out_length, const l_char* text, int count) {
  int lo = 0, hi = node_count;
  const cb_pair* best = nullptr;
  *out_length = 0;
  for (int k = 0; k < count && k < kMaxLeaf && lo < hi; ++k) {
    const std::uint32_t c = u(text[k]);
    int a = lo, b = hi;
    while (a < b) {  // first pair of the run whose k-th code is not below c
      const int mid = (a + b) / 2;
      if (u(leaf_to_node[mid].leaf[k]) < c) a = mid + 1; else b = mid;
    }
    int z = a, y = hi;
    while (z < y) {  // first pair past the codes equal to c
      const int mid = (z + y) / 2;
      if (u(leaf_to_node[mid].leaf[k]) <= c) z = mid + 1; else y = mid;
    }
    lo = a;
    hi = z;
    if (lo < hi && leaf_to_node[lo].leaf[k + 1] == 0 && k >= 1) {
      best = &leaf_to_node[lo];
      *out_length = k + 1;
    }
  }
  return best;
}

l_char* combine(const l_char* text, int count) {
  l_char* out = new_codes(count);
  int n = 0;
  for (int i = 0; i < count;) {
    int length;
    if (const cb_pair* pair = cb_mutch(&length, text + i, count - i)) {
      out[n++] = pair->code;
      i += length;
    } else {
      out[n++] = text[i++];
    }
  }
  out[n] = 0;
  return out;
}

l_char* uncombine(const l_char* text, int count) {
  int total = 0;
  for (int i = 0; i < count; ++i) {
    const cb_pair* pair = cn_mutch(text[i]) != nullptr ? cb_mutch_node(text[i]) : nullptr;
    total += pair != nullptr ? leaf_length(pair->leaf) : 1;
  }
  l_char* out = new_codes(total);
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const cb_pair* pair = cn_mutch(text[i]) != nullptr ? cb_mutch_node(text[i]) : nullptr;
    if (pair != nullptr) {
      for (const l_char* p = pair->leaf; *p != 0; ++p) out[n++] = *p;
    } else {
      out[n++] = text[i];
    }
  }
  out[n] = 0;
  return out;
}

lcf* uncombine_lcf(const lcf* items, int count) {
  int total = 0;
  for (int i = 0; i < count && items[i].code != 0; ++i) {
    const cb_pair* pair = cn_mutch(items[i].code) != nullptr ? cb_mutch_node(items[i].code) : nullptr;
    total += pair != nullptr ? leaf_length(pair->leaf) : 1;
  }
  auto* out = static_cast<lcf*>(d_alloc((total + 1) * static_cast<int>(sizeof(lcf))));
  int n = 0;
  for (int i = 0; i < count && items[i].code != 0; ++i) {
    const cb_pair* pair = cn_mutch(items[i].code) != nullptr ? cb_mutch_node(items[i].code) : nullptr;
    if (pair != nullptr) {
      for (const l_char* p = pair->leaf; *p != 0; ++p) out[n++] = {*p, items[i].font, items[i].value};
    } else {
      out[n++] = items[i];
    }
  }
  out[n] = {0, nullptr, 0};
  return out;
}

lcf* str2lcf(const l_char* codes, int count, wfont* font, std::int32_t value) {
  auto* out = static_cast<lcf*>(d_alloc((count + 1) * static_cast<int>(sizeof(lcf))));
  for (int i = 0; i < count; ++i) out[i] = {codes[i], font, value};
  out[count] = {0, nullptr, 0};
  return out;
}

l_char* code_convert_with_combine(const l_char* text, int count, const code_range* ranges,
                                  std::int32_t flags) {
  // Targets in a composite block take the whole block as a fallback.
  int targets = 0;
  if (ranges != nullptr) {
    while (ranges[targets].code != LC_NONE) ++targets;
  }
  code_range extra[5];
  int n_extra = 0;
  for (int i = 0; i < targets && n_extra < 4; ++i) {
    if (const cn_entry* e = cn_mutch(ranges[i].code)) {
      extra[n_extra++] = {e->composite, get_lc_mask(e->composite)};
    }
  }
  extra[n_extra] = {LC_NONE, -1};

  l_char* work = (flags & CC_NO_COMBINE) ? nullptr : combine(text, count);
  const l_char* in = work != nullptr ? work : text;
  const int n = work != nullptr ? l_strlen(work) : count;
  l_char* out = new_codes(n);
  for (int i = 0; i < n; ++i) {
    const l_char r = code_convert_set(in[i], ranges, extra);
    out[i] = r != LC_NONE ? r : (flags & CC_KEEP) ? in[i] : LC_NONE;
  }
  out[n] = 0;
  if (work != nullptr) d_f_ree(work);
  if (flags & CC_NO_UNCOMBINE) return out;
  l_char* expanded = uncombine(out, n);
  d_f_ree(out);
  return expanded;
}
