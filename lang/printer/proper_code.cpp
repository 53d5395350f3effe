#include "lang/printer/proper_code.h"

#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/code_space.h"
#include "runtime/system/panic.h"

#include <cstddef>
#include <cstdint>

namespace {

// Longer names are no encoding's.
constexpr std::size_t kMaxEncodingName = 64;

bool same_text(const l_char* text, const char* ascii) {
  if (text == nullptr) return false;
  for (; *ascii != 0; ++text, ++ascii)
    if (*text != static_cast<unsigned char>(*ascii)) return false;
  return *text == 0;
}

// The encoding an opening "?qn" or "?xml" declaration names, or LC_NONE.
l_char declared_encoding(qn_sexp* form, bool complete) {
  qn_sexp* v = form;
  while ((complete ? get_type(v) : raw_type(v)) == SEXP_PAIR) v = as_pair(v)->car;
  if (raw_type(v) != SEXP_SYMBOL) return LC_NONE;
  const l_char* name = as_symbol(v)->name;
  if (!same_text(name, "?qn") && !same_text(name, "?xml")) return LC_NONE;
  static const l_char kEncoding[] = {'e', 'n', 'c', 'o', 'd', 'i', 'n', 'g', 0};
  const l_char* value = get_sf_attribute(as_symbol(v)->fields, kEncoding);
  if (value == nullptr) return LC_NONE;
  char bytes[kMaxEncodingName + 1];
  std::size_t n = 0;
  for (; value[n] != 0; ++n) {
    if (n == kMaxEncodingName || value[n] <= 0 || value[n] > 0x7E) return LC_NONE;
    bytes[n] = static_cast<char>(value[n]);
  }
  bytes[n] = 0;
  return search_lccode(bytes);
}

// The set with the highest count; among equal counts the one seen latest
// (the census lists the newest first).
l_char winning_set(const cs_work& work) {
  const cs_entry* best = nullptr;
  for (const cs_entry* e = work.entries; e != nullptr; e = e->next)
    if (best == nullptr || e->count > best->count) best = e;
  return best != nullptr ? best->block : LC_NONE;
}

// True when every code of the set (the codes whose block is `set`) is in
// the range. A Unicode set is block 0, which a range such as ASCII's holds
// as a code but does not carry as a set.
bool range_carries_set(const code_range& range, l_char set) {
  const auto mask = static_cast<std::uint32_t>(range.mask);
  const auto set_mask = static_cast<std::uint32_t>(get_lc_mask(set));
  return (mask & ~set_mask) == 0 && (static_cast<std::uint32_t>(set) & mask) == static_cast<std::uint32_t>(range.code);
}

// The first registered code manager whose main codes carry the set; when
// none carries it whole, the first whose main codes hold its block code.
code_manager* manager_for_set(l_char set) {
  for (code_manager* cm = code_list_head; cm != nullptr; cm = cm->next) {
    for (const code_range* r = cm->main_code; r != nullptr && r->code != LC_NONE; ++r)
      if (range_carries_set(*r, set)) return cm;
  }
  return search_cm_by_main_code(set);
}

}  // namespace

l_char get_proper_code(qn_sexp* form, std::int32_t budget) {
  const bool complete = budget == kProperCodeWholeForm;
  const l_char declared = declared_encoding(form, complete);
  if (declared != LC_NONE) return declared;
  cs_work work{nullptr, complete ? -1 : budget};
  if (complete) {
    cs_sexp(&work, form);
  } else {
    cs_sexp_on_mem(&work, form);
  }
  const l_char set = winning_set(work);
  free_cs_work(&work);
  if (set == LC_NONE) return ascii_cm.lccode;
  code_manager* cm = manager_for_set(set);
  if (cm == nullptr) er_panic("get_code(1)");
  return cm->lccode;
}
