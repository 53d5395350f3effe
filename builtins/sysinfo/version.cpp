// GetVersion and convert_to_version: module version records as lists
// (name module notice version date), and back.
#include "builtins/sysinfo/registrars.h"

#include "builtins/file/file_text.h"
#include "builtins/registry/support.h"
#include "runtime/lstring.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/util/version_list.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

qn_sexp* text_or_empty(const char* text) { return bytes_value(text == nullptr ? "" : text); }

// A zero month or day means that the part is absent, and without a month the day is not written
// either. Numbers are not padded: 2004, 5, 9 gives "2004-5-9", and 2004, 5, 0 gives "2004-5".
std::string date_format(const version_date& date) {
  char text[48];
  if (date.month == 0)
    std::snprintf(text, sizeof text, "%i", date.year);
  else if (date.day != 0)
    std::snprintf(text, sizeof text, "%i-%i-%i", date.year, date.month, date.day);
  else
    std::snprintf(text, sizeof text, "%i-%i", date.year, date.month);
  return text;
}

qn_sexp* version_format(const version_record* record) {
  return List(text_or_empty(record->name), text_or_empty(record->module), text_or_empty(record->notice),
              text_or_empty(record->version), bytes_value(date_format(record->date)), kListEnd);
}

// "%i" of formatted input: decimal, 0x hexadecimal or leading-0 octal; the
// position after the number, or null when none is there.
const char* read_int(const char* text, int* value) {
  char* end = nullptr;
  long number = std::strtol(text, &end, 0);
  if (end == text) return nullptr;
  *value = static_cast<int>(number);
  return end;
}

}  // namespace

QN_NATIVE(qn_GetVersion) {
  if (const l_char* layer = get_sf_attribute(attributes, LIT("layer")); layer != nullptr) {
    // With a layer attribute the result is that one record's list, or null when get_version finds
    // none; without it, a list of such lists.
    version_record* record = get_version(n_string(std_cm, layer));
    return record == nullptr ? nullptr : version_format(record);
  }
  // Each record is put in front of the list, so the result runs in the reverse order of
  // version_list.
  qn_sexp* all = nullptr;
  for (version_record* record = version_list; record != nullptr; record = record->next)
    all = cons(version_format(record), all);
  return all;
}

version_record* convert_to_version(qn_sexp* list) {
  qn_sexp* fields[6] = {};
  int count = 0;
  // Stops after six elements; later ones are not looked at.
  for (qn_sexp* cell = list; get_type(cell) == SEXP_PAIR && count < 6; cell = as_pair(cell)->cdr)
    fields[count++] = as_pair(cell)->car;
  if (count < 5) return nullptr;
  for (int i = 0; i < 5; ++i)
    if (get_type(fields[i]) != SEXP_STRING) return nullptr;
  if (count == 6 && get_type(fields[5]) != SEXP_STRING) return nullptr;

  // The fifth element is the date and the sixth, when there is one, the
  // description.
  std::string date = n_string(std_cm, as_string(fields[4])->text);
  // A dash left in place would be read as a minus sign. As a blank it is skipped by strtol, so
  // "2004-5-9" becomes "2004 5 9" and reads as 2004, 5 and 9.
  for (char& c : date)
    if (c == '-') c = ' ';
  int parts[3] = {0, 0, 0};
  const char* at = date.c_str();
  // Stops at the first part that is no number and leaves the rest 0, the mark date_format takes
  // for an absent part: "2004" gives 2004, 0, 0.
  for (int& part : parts) {
    if (at == nullptr) break;
    at = read_int(at, &part);
  }

  // The memory starts zeroed, so description stays null for a list of five. The record is returned
  // to the caller and not linked into version_list here.
  auto* record = static_cast<version_record*>(d_calloc(1, sizeof(version_record)));
  record->name = ln_copy_str(std_cm, as_string(fields[0])->text);
  record->module = ln_copy_str(std_cm, as_string(fields[1])->text);
  record->notice = ln_copy_str(std_cm, as_string(fields[2])->text);
  record->version = ln_copy_str(std_cm, as_string(fields[3])->text);
  record->date = version_date{static_cast<std::uint16_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
                              static_cast<std::uint8_t>(parts[2])};
  if (count == 6) record->description = ln_copy_str(std_cm, as_string(fields[5])->text);
  return record;
}

void init_GetVersion(qnisp_env* env) { register_native(env, "GetVersion", &qn_GetVersion, 1, nullptr, 1, 1); }
