// The map type's creator: a map entry's ends and units from its meta form.
#include "viewer/resource/maps/map.h"

#include "lang/values/env.h"
#include "runtime/fields/get_field.h"
#include "runtime/memory/d_alloc.h"

#include <vector>

// While this is null, setup_end skips the text-based set-up and both ends get the default unit.
map_unit_setup_fn map_unit_setup = nullptr;

namespace {

// Widening goes through unsigned char, so a byte above 0x7F stays positive. The trailing zero lets
// data() serve as a terminated string.
std::vector<l_char> ltext(const char* text) {
  std::vector<l_char> out;
  for (; *text != 0; ++text) out.push_back(static_cast<unsigned char>(*text));
  out.push_back(0);
  return out;
}

qn_sexp* subtype_error(qn_sexp* meta, const char* text) {
  qn_sexp* detail = list(n_get_string("invalid subtype in the meta info"), n_get_string(text), n_get_string("argument"));
  return error_at(meta, kErrInvalidParameter, "qv-new-resource(coordinate)", detail);
}

// Rebuilds one end's unit from its URL and falls back to "base"/"m" with Env0's unit environment.
// The flag is set on the entry, so it doesn't tell which end was defaulted.
void setup_end(resource_entry* entry, c_unit* unit, const url_t& url) {
  free_c_unit(unit);
  zero_c_unit(unit);
  const l_char* text = get_url_str2(&url);
  if (map_unit_setup != nullptr && text != nullptr) map_unit_setup(unit, text);
  // The unit was zeroed above, so a non-null base_url can only come from the hook and marks its
  // success.
  if (unit->base_url != nullptr) return;
  free_c_unit(unit);
  unit->url = text != nullptr ? ll_copy_str(text) : nullptr;
  unit->base_url = ll_copy_str(ltext("base").data());
  unit->unit = ll_copy_str(ltext("m").data());
  unit->unit_env = get_uenv(Env0);
  entry->flags |= kEntryUnitDefaulted;
}

}  // namespace

// Runs map_setup before setup_end, because the units are derived from the URLs held in the entry.
// Null means success, but also a mode other than 0 or 1, which leaves the entry untouched.
qn_sexp* qv_new_map(resource_entry* entry, qn_sexp* meta, int mode) {
  if (mode != 0 && mode != 1) return nullptr;
  l_char* source = nullptr;
  l_char* destination = nullptr;
  int source_status = FIELD_ABSENT, destination_status = FIELD_ABSENT;
  std::vector<l_char> src = ltext("src"), dest = ltext("dest");
  get_field(meta, src.data(), "s", &source, &source_status, dest.data(), "s", &destination, &destination_status,
            nullptr);
  if (source_status != FIELD_STORED || destination_status != FIELD_STORED) {
    // A reload still drops what the old document built.
    if (mode == 1) map_setup(entry, 1, nullptr, nullptr);
    return subtype_error(meta, "src/dest");
  }
  if (const char* failure = map_setup(entry, mode, source, destination)) return subtype_error(meta, failure);
  setup_end(entry, &entry->map.source_unit, entry->map.source_url);
  setup_end(entry, &entry->map.destination_unit, entry->map.destination_url);
  if (entry->map.source_unit.unit_env == nullptr) return subtype_error(meta, "src/uenv cannot read");
  if (entry->map.destination_unit.unit_env == nullptr) return subtype_error(meta, "dest/uenv cannot read");
  return nullptr;
}
