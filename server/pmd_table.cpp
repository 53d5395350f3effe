/*
 * Builds the in-memory table of lumps and their resources from the catalogue text, and looks lumps
 * up by path. load takes the forms in order, has each one read into a fresh record, and stores the
 * record only when it is complete. It uses find itself, to refuse a repeated lump and to attach
 * each resource to its lump. The readers return an error text, empty for success, which load
 * prefixes with the file name and passes on.
 */
#include "server/pmd_table.h"

#include "builtins/registry/support.h"
#include "lang/heap/gc.h"
#include "server/catalogue_forms.h"
#include "server/texts.h"

namespace {

bool number_of(qn_sexp* value, double* out) {
  if (get_type(value) == SEXP_INTEGER) *out = static_cast<double>(as_integer(value)->value);
  else if (get_type(value) == SEXP_FLOATING) *out = as_floating(value)->value;
  else return false;
  return true;
}

// Null for a form that is not a list, which load skips.
const l_char* head_name(qn_sexp* form) {
  return get_type(form) == SEXP_PAIR ? symbol_name(as_pair(form)->car) : nullptr;
}

// (mr ((X0 Y0) (X1 Y1))) of a form.
bool rect_of(qn_sexp* form, pmd_rect* out) {
  qn_sexp* corners = item(get_el_by_symbol(form, LIT("mr")), 1);
  qn_sexp* a = item(corners, 0);
  qn_sexp* b = item(corners, 1);
  // Corners must come in ascending order, because the overlap test in pmd-query relies on it.
  // Equal ones pass, so a point or a line is a valid rectangle.
  return number_of(item(a, 0), &out->x0) && number_of(item(a, 1), &out->y0) && number_of(item(b, 0), &out->x1) &&
         number_of(item(b, 1), &out->y1) && out->x0 <= out->x1 && out->y0 <= out->y1;
}

// (v LO HI) of a form.
bool range_of(qn_sexp* form, double* lo, double* hi) {
  qn_sexp* v = get_el_by_symbol(form, LIT("v"));
  return number_of(item(v, 1), lo) && number_of(item(v, 2), hi) && *lo <= *hi;
}

// index counts the field's name as 0, so 1 is the first value: in (db "/lumps/world/") it is the
// path.
bool text_field(qn_sexp* form, const char* name, int index, std::string* out) {
  return string_value_text(item(get_el_by_symbol(form, LIT(name)), index), out);
}

std::string read_lump(qn_sexp* form, pmd_lump* lump) {
  if (!text_field(form, "db", 1, &lump->db_path) || !text_field(form, "unit", 1, &lump->unit) ||
      !rect_of(form, &lump->rect) || !range_of(form, &lump->reso_lo, &lump->reso_hi))
    return "a lump without db, unit, mr or v: " + printed_form(form).substr(0, 200);
  return std::string();
}

// The lump's name is handed back separately because pmd_resource does not keep it; load uses it to
// find the owner.
std::string read_resource(qn_sexp* form, pmd_resource* resource, std::string* lump) {
  if (!text_field(form, "lump", 1, lump) || !text_field(form, "path", 1, &resource->path) ||
      !text_field(form, "crd", 1, &resource->crd) || !rect_of(form, &resource->rect) ||
      !range_of(form, &resource->reso_lo, &resource->reso_hi) ||
      !text_field(form, "property", 1, &resource->property))
    return "a resource without lump, path, crd, mr, v or property: " + printed_form(form).substr(0, 200);
  qn_sexp* period = get_el_by_symbol(form, LIT("period"));
  // The period is optional and its texts are not checked here. A resource left with both ends
  // empty meets no asked period.
  if (period != nullptr) {
    string_value_text(item(period, 1), &resource->period_start);
    string_value_text(item(period, 2), &resource->period_end);
  }
  return std::string();
}

}  // namespace

std::string pmd_table::load(const std::string& text) {
  GcScope scope("pmd_table::load");
  // A repeated load replaces the table. After an error it keeps the entries read before the bad
  // form, so the returned text must be checked.
  lumps_.clear();
  std::size_t resources = 0;
  for (qn_sexp* cell = forms_of_text(text, "pmd.qn"); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* form = as_pair(cell)->car;
    if (get_type(form) == SEXP_ERROR) return "pmd.qn: " + printed_form(form);
    const l_char* head = head_name(form);
    if (head == nullptr) continue;
    const std::string kind = utf8_text(head);
    if (kind == "lump") {
      // Tested before each insertion, so the 64th lump is taken and the 65th refused.
      if (lumps_.size() == kMaxPmdLumps) return "pmd.qn: more than " + std::to_string(kMaxPmdLumps) + " lumps";
      pmd_lump lump;
      std::string problem = read_lump(form, &lump);
      if (!problem.empty()) return "pmd.qn: " + problem;
      // find returns the first match, so a second lump of the same name could never be reached.
      if (find(lump.db_path) != nullptr) return "pmd.qn: the lump " + lump.db_path + " twice";
      lumps_.push_back(std::move(lump));
    } else if (kind == "resource") {
      // Counts over all lumps together, not for each one.
      if (++resources > kMaxPmdResources) return "pmd.qn: more than " + std::to_string(kMaxPmdResources) + " resources";
      pmd_resource resource;
      std::string lump_name;
      std::string problem = read_resource(form, &resource, &lump_name);
      if (!problem.empty()) return "pmd.qn: " + problem;
      // Resources follow their lump in the file.
      auto* lump = const_cast<pmd_lump*>(find(lump_name));
      if (lump == nullptr) return "pmd.qn: a resource of the unknown lump " + lump_name;
      // The pointer from find is used at once: a later push_back on lumps_ may move the lumps and
      // leave it dangling.
      lump->resources.push_back(std::move(resource));
    }
  }
  return std::string();
}

// Compares the whole text, so "/lumps/world" does not find "/lumps/world/". The result points into
// lumps_ and is valid only until the table is loaded again or destroyed.
const pmd_lump* pmd_table::find(const std::string& db_path) const {
  for (const pmd_lump& lump : lumps_)
    if (lump.db_path == db_path) return &lump;
  return nullptr;
}
