// The record by which a resource refers to its unit environment.
#include "lang/units/units.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/memory/thread_area.h"

#include <cstring>

// Frees the texts but not the record itself. The fields are nulled, so a second call finds nothing
// to free.
void free_c_unit(c_unit* record) {
  if (record == nullptr) return;
  if (record->url != nullptr) d_f_ree(record->url);
  if (record->base_url != nullptr) d_f_ree(record->base_url);
  if (record->unit != nullptr) d_f_ree(record->unit);
  record->url = nullptr;
  record->base_url = nullptr;
  record->unit = nullptr;
}

l_char* reso_c_unit(const c_unit* record) {
  if (record == nullptr || record->unit == nullptr) return nullptr;
  static const l_char kReciprocal[] = {'^', '-', '1', 0};
  int length = l_strlen(record->unit);
  // Room for the three characters of ^-1 and the closing zero: the unit "m" takes 1 + 4 = 5
  // characters and gives "m^-1".
  auto* text = static_cast<l_char*>(d_alloc(static_cast<std::int32_t>((length + 4) * sizeof(l_char))));
  std::memcpy(text, record->unit, static_cast<std::size_t>(length) * sizeof(l_char));
  std::memcpy(text + length, kReciprocal, sizeof kReciprocal);
  set_buffer(text);
  return text;
}

// Unlike free_c_unit this frees nothing, so texts the record still owns must be released first.
void zero_c_unit(c_unit* record) {
  if (record != nullptr) *record = c_unit{};
}
