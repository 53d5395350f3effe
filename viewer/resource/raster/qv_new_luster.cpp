// The raster type's creator: resolution, tile format and level sizes from
// the meta form.
#include "viewer/resource/raster/pixel_map_r64.h"

#include "lang/eval/eval.h"
#include "lang/eval/eval_budget.h"
#include "lang/values/env.h"
#include "runtime/fields/get_field.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/sandbox/data_env.h"

#include <cmath>
#include <vector>

luster_option_fn qv_new_luster_option = nullptr;

namespace {

constexpr const char* kFunction = "qv-new-resource(r64)";

// get_field takes its names as zero-terminated l_char text, so each ASCII name is widened into a
// vector that has to outlive the call. Going through unsigned char keeps bytes above 127 from
// being sign-extended.
std::vector<l_char> ltext(const char* text) {
  std::vector<l_char> out;
  for (; *text != 0; ++text) out.push_back(static_cast<unsigned char>(*text));
  out.push_back(0);
  return out;
}

qn_sexp* meta_error(qn_sexp* meta, const char* kind, const char* message, qn_sexp* element) {
  qn_sexp* detail = list(n_get_string(kind), n_get_string(message), n_get_string("argument"), element);
  return error_at(meta, kErrInvalidParameter, kFunction, detail);
}

qn_sexp* subtype_error(qn_sexp* meta, const char* message, qn_sexp* element) {
  return meta_error(meta, "invalid subtype in the meta info", message, element);
}

qn_sexp* parameter_error(qn_sexp* meta, const char* message, qn_sexp* element) {
  return meta_error(meta, "invalid parameter in the meta info", message, element);
}

// A text shorter than the name fails at its own closing zero, so nothing is read past its end; the
// last test refuses a longer text.
bool is_name(const l_char* text, const char* ascii) {
  for (; *ascii != 0; ++text, ++ascii) {
    if (*text != static_cast<l_char>(*ascii)) return false;
  }
  return *text == 0;
}

// Items that are not pairs, or whose head is not a symbol, are passed over, and a tail that is not
// a pair ends the walk. With several matching elements the first one wins.
qn_sexp* element_headed(qn_sexp* meta, const char* name) {
  for (qn_sexp* rest = meta; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    qn_sexp* item = as_pair(rest)->car;
    if (get_type(item) != SEXP_PAIR) continue;
    qn_sexp* head = as_pair(item)->car;
    if (get_type(head) == SEXP_SYMBOL && is_name(as_symbol(head)->name, name)) return item;
  }
  return nullptr;
}

bool ends_with_r64(const l_char* file) {
  if (file == nullptr) return false;
  std::size_t length = 0;
  while (file[length] != 0) ++length;
  // The length test keeps the start of the comparison inside the text: "a.r64" has length 5 and is
  // compared from index 1. The match is case-sensitive.
  return length >= 4 && is_name(file + length - 4, ".r64");
}

// The first two items of rect as integers.
bool rect_size(qn_sexp* rect, std::int32_t* width, std::int32_t* height) {
  qn_sexp* items[2];
  // Both items are checked before either output is written, so a false answer leaves width and
  // height as they were. Items after the second are ignored.
  for (qn_sexp*& item : items) {
    if (get_type(rect) != SEXP_PAIR) return false;
    item = as_pair(rect)->car;
    rect = as_pair(rect)->cdr;
    if (get_type(item) != SEXP_INTEGER) return false;
  }
  *width = static_cast<std::int32_t>(as_integer(items[0])->value);
  *height = static_cast<std::int32_t>(as_integer(items[1])->value);
  return true;
}

}  // namespace

qn_sexp* get_r64_meta(qn_sexp* meta) { return element_headed(meta, "r64"); }
qn_sexp* get_cr_meta(qn_sexp* meta) { return element_headed(meta, "cr"); }

// Every check comes before the first write to entry->luster, so an error return leaves the raster
// data of an earlier creation unchanged.
qn_sexp* qv_new_luster(resource_entry* entry, qn_sexp* meta, int mode) {
  // Keeping means the meta form is not even read, so it cannot cause an error in this mode.
  if (mode == 2) return nullptr;
  std::vector<l_char> scale_name = ltext("scale"), scan_name = ltext("scan-resolution");
  std::vector<l_char> type_name = ltext("type"), rect_name = ltext("rect"), level_name = ltext("level");
  qn_sexp* scale_form = nullptr;
  double scan = 0.0;
  l_char* scan_unit = nullptr;
  int scale_status = FIELD_ABSENT, scan_status = FIELD_ABSENT;
  // Each field is a name, a type code, a destination and a status; a numeric code also takes a
  // pointer for the unit text after the status. The null ends the list. Leaving one pointer out
  // would shift all the arguments behind it.
  get_field(meta, scale_name.data(), "sexp", &scale_form, &scale_status, scan_name.data(), "lf", &scan, &scan_status,
            &scan_unit, nullptr);
  if (scale_status != FIELD_STORED || scan_status != FIELD_STORED) {
    return subtype_error(meta, "resource subtype error (resolution or scale)", meta);
  }

  // The ending of the target URL, not the meta form, decides which element is required, so the
  // target has to be set before this runs.
  const bool r64 = ends_with_r64(entry->target_url.file);
  qn_sexp* format = r64 ? get_r64_meta(meta) : get_cr_meta(meta);
  const char* format_error = r64 ? "resource r64 subtype error" : "resource CR subtype error";
  qn_sexp* rect = nullptr;
  l_char* type_text = nullptr;
  std::int32_t cr_type = 0;
  std::int32_t levels = 0;
  l_char* unit = nullptr;
  int type_status = FIELD_ABSENT, rect_status = FIELD_ABSENT, level_status = FIELD_ABSENT;
  if (format != nullptr) {
    if (r64) {
      get_field(format, type_name.data(), "s", &type_text, &type_status, rect_name.data(), "sexp", &rect,
                &rect_status, level_name.data(), "i", &levels, &level_status, &unit, nullptr);
    } else {
      // The CR type is a number where the R64 type is a text, hence the extra unit pointer after
      // its status. The units of type and level are not used.
      get_field(format, type_name.data(), "i", &cr_type, &type_status, &unit, rect_name.data(), "sexp", &rect,
                &rect_status, level_name.data(), "i", &levels, &level_status, &unit, nullptr);
    }
  }
  // The level tables hold 32 entries: other counts are the format
  // element's error too.
  if (format == nullptr || type_status != FIELD_STORED || rect_status != FIELD_STORED ||
      level_status != FIELD_STORED || levels < 1 || levels > kMaxLusterLevels) {
    return subtype_error(meta, format_error, format != nullptr ? format : meta);
  }

  // The scale has to be a form to evaluate: a bare number is refused here, although an evaluated
  // form may well yield one.
  if (get_type(scale_form) != SEXP_PAIR) {
    return parameter_error(meta, "resource shukushaku error\n", list(n_get_symbol("element")));
  }
  // The scale form comes from the server with the meta: it is evaluated in
  // the data environment, which reaches no file, process, setting or
  // interpreter and keeps its definitions to itself, within the budget of
  // a data form.
  qn_sexp* scale_value = nullptr;
  {
    // The inner block limits the budget object's lifetime to this one evaluation.
    EvalBudget budget;
    scale_value = eval(data_env_for(entry), scale_form);
  }
  double scale = 0.0;
  if (get_type(scale_value) == SEXP_INTEGER) {
    scale = static_cast<double>(as_integer(scale_value)->value);
  } else if (get_type(scale_value) == SEXP_FLOATING) {
    scale = as_floating(scale_value)->value;
  } else {
    return parameter_error(meta, "shukushaku eval error\n", scale_form);
  }
  int status = 0;
  // A scan resolution with a unit is converted to the entry's own resolution unit; without one the
  // number is used as it stands.
  if (scan_unit != nullptr && scan_unit[0] != 0) {
    scan = conv_unit(&status, entry->unit.unit_env, scan, scan_unit, reso_c_unit(&entry->unit));
  }
  std::int32_t width = 0, height = 0;
  if (!rect_size(rect, &width, &height)) return parameter_error(meta, "r64 rect : integer is required", rect);
  // A scale of 0.5 and a scan resolution of 300 give 150. A product too large for float becomes
  // infinite and is caught by the next test.
  const float resolution = static_cast<float>(scale) * static_cast<float>(scan);
  // A resolution of 0, below 0 or not finite sizes no level and divides
  // nothing the frames can draw.
  if (!std::isfinite(resolution) || !(resolution > 0.0f)) {
    return subtype_error(meta, "resource subtype error (resolution or scale)", meta);
  }

  pixel_map_r64* data = &entry->luster;
  data->resolution = resolution;
  // For R64 the low byte of the first character is kept, so an empty type text gives a zero
  // character.
  data->layer_kind = r64 ? static_cast<char>(type_text[0] & 0xff) : cr_layer_kind(cr_type);
  // The result needs no test, as levels was already held to 1 to 32 above.
  set_luster_levels(data, width, height, levels);
  data->request_word = 0;
  // Called last, so the hook finds resolution, layer kind and level sizes filled in. Clearing
  // (mode 1) refills these but does not call it, and tile_matrix is left alone here.
  if (mode == 0 && qv_new_luster_option != nullptr) qv_new_luster_option(entry, levels);
  return nullptr;
}
