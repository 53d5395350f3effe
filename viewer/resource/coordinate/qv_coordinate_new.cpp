// The coordinate creator: geometry, class ids, overlay and visible range
// from the meta form.
#include "viewer/resource/coordinate/qv_coordinate.h"

#include "lang/builtin/support.h"
#include "lang/ops/ops_numeric.h"
#include "runtime/memory/d_alloc.h"
#include "viewer/resource/coordinate/geometry_words.h"
#include "viewer/resource/maps/map.h"
#include "viewer/resource/overlay/overlay.h"

namespace {

constexpr std::uint32_t kErrCoordinate = 0x80040503;
constexpr const char* kCreator = "qv-new-resource(coordinate)";

qn_sexp* meta_error(qn_sexp* meta, const char* what, const char* which, qn_sexp* value) {
  return error_at(meta, kErrCoordinate, kCreator,
                  List(n_get_string(what), n_get_string(which), n_get_string("argument"), value, kListEnd));
}

bool headed(qn_sexp* element, const char* name) {
  return get_type(element) == SEXP_PAIR && get_type(car(element)) == SEXP_SYMBOL &&
         l_strcmp(as_symbol(car(element))->name, LIT(name)) == 0;
}

void free_text(l_char** text) {
  if (*text != nullptr) d_f_ree(*text);
  *text = nullptr;
}

// A resolution in the reciprocal of the coordinate's unit, from a number
// with its own unit; false for a value that is no number.
bool resolution_value(resource_entry* entry, qn_sexp* value, float* out) {
  int type = get_type(value);
  if (type != SEXP_INTEGER && type != SEXP_FLOATING) return false;
  double number = number_value(value);
  const l_char* own = number_unit(value);
  // A plain number is taken as already in the reciprocal of the coordinate's unit; only one that
  // carries a unit text is converted.
  if (own != nullptr && own[0] != 0) {
    int status = 0;
    number = conv_unit(&status, entry->unit.unit_env, number, own, reso_c_unit(&entry->unit));
  }
  *out = static_cast<float>(number);
  return true;
}

// Releases the links of both rings, and the matching links on loaded
// other ends.
void release_links(resource_entry* entry) {
  c_link* children = &entry->coordinate.children;
  while (children->next != children) {
    c_link* first = children->next;
    free_mapping_from_sd(first->source, entry);
    // The call above may already have unlinked and freed this link, so only its address is
    // compared, never its content. The link is released here just when it is still the first;
    // either way the loop restarts from the head, since a saved next pointer could dangle.
    if (children->next == first) {
      c_link_unlink(first);
      free_c_link(first);
    }
  }
  c_link* parents = &entry->coordinate.parents;
  while (parents->next != parents) {
    c_link* first = parents->next;
    // In the parents ring this entry is the source and the far end is the destination, so the
    // arguments are the other way round.
    free_mapping_from_sd(entry, first->destination);
    if (parents->next == first) {
      c_link_unlink(first);
      free_c_link(first);
    }
  }
}

}  // namespace

// Ignores a unit the number carries, unlike resolution_value, and leaves *out untouched when it
// answers -1.
int get_fi(float* out, qn_sexp* value) {
  int type = get_type(value);
  if (type != SEXP_INTEGER && type != SEXP_FLOATING) return -1;
  *out = static_cast<float>(number_value(value));
  return 0;
}

int get_cid_from_sexp(resource_entry* entry, qn_sexp* element) {
  coordinate_data& data = entry->coordinate;
  // The old ids go before any check, so a failure leaves class_ids null rather than stale; body
  // and pri are replaced only once every id has been read.
  if (data.class_ids != nullptr) d_f_ree(data.class_ids);
  data.class_ids = nullptr;
  if (get_type(element) != SEXP_PAIR || get_type(car(element)) != SEXP_SYMBOL) return -1;
  int length = list_length(element);
  if (length < 1) return -1;
  auto* ids = static_cast<std::int32_t*>(d_alloc(static_cast<std::int32_t>(sizeof(std::int32_t) * length)));
  // The length counts the head symbol, and the head's slot holds the length itself: (cid 4 9) has
  // length 3 and becomes {3, 4, 9}, so ids[0] is one more than the number of ids.
  ids[0] = length;
  int n = 1;
  for (qn_sexp* cell = cdr(element); get_type(cell) == SEXP_PAIR; cell = cdr(cell), ++n) {
    qn_sexp* value = car(cell);
    if (get_type(value) != SEXP_INTEGER) {
      d_f_ree(ids);
      return -1;
    }
    ids[n] = static_cast<std::int32_t>(as_integer(value)->value);
  }
  data.class_ids = ids;
  qn_sym_field* fields = as_symbol(car(element))->fields;
  free_text(&data.body);
  free_text(&data.pri);
  if (const l_char* body = get_sf_attribute(fields, LIT("body"))) data.body = ll_copy_str(body);
  if (const l_char* pri = get_sf_attribute(fields, LIT("pri"))) data.pri = ll_copy_str(pri);
  return 0;
}

void free_coordinate_texts(coordinate_data* data) {
  if (data->distance_parameters != nullptr) d_f_ree(data->distance_parameters);
  data->distance_parameters = nullptr;
  if (data->class_ids != nullptr) d_f_ree(data->class_ids);
  data->class_ids = nullptr;
  free_text(&data->mode);
  free_text(&data->body);
  free_text(&data->pri);
  free_text(&data->master);
  free_text(&data->slave);
}

void gc_qv_coordinate(resource_entry* entry) {
  gc_qz_sexp(entry->coordinate.initial_forms);
  gc_qz_sexp(entry->coordinate.button_action_forms);
  gc_qz_sexp(entry->coordinate.clips);
  const c_link* ring = &entry->coordinate.children;
  // A zero-filled entry whose rings were not initialised has a null next, which the walk would
  // dereference.
  if (ring->next != nullptr)
    for (const c_link* link = ring->next; link != ring; link = link->next) gc_qz_sexp(link->clips);
}

qn_sexp* qv_new_coordinate(resource_entry* entry, qn_sexp* meta, int mode) {
  coordinate_data& data = entry->coordinate;
  // A zero-filled entry has no ring heads yet.
  if (data.children.next == nullptr) c_link_ring_init(&data.children);
  if (data.parents.next == nullptr) c_link_ring_init(&data.parents);

  qn_sexp* v_element = get_el_by_symbol(meta, LIT("v"));
  qn_sexp* cid = get_el_by_symbol(meta, LIT("cid"));
  qn_sexp* file = get_el_by_symbol(meta, LIT("file"));
  if (v_element == nullptr || get_type(cdr(v_element)) != SEXP_PAIR)
    return meta_error(meta, "invalid subtype in the meta info", "v", nullptr);
  if (file == nullptr) return meta_error(meta, "invalid subtype in the meta info", "file", nullptr);
  qn_sexp* v = car(cdr(v_element));
  const l_char* geometry_text = get_sf_attribute(as_symbol(car(file))->fields, LIT("type"));

  // The geometry must name a topology and a distance kind; refused before
  // anything of the entry changes.
  const gt_entry* topology = nullptr;
  const gt_entry* distance = nullptr;
  double* parameters = nullptr;
  std::uint32_t axis = 0;
  get_geometory_type(&topology, &distance, &parameters, &axis, nullptr, geometry_text);
  if (topology == nullptr || distance == nullptr) {
    if (parameters != nullptr) d_f_ree(parameters);
    qn_sexp* shown = geometry_text != nullptr ? get_string(geometry_text) : nullptr;
    return meta_error(meta, "invalid parameter in the meta info", "geometry type", shown);
  }

  data.flags = 0;
  data.weight = 0;
  // The forms are collector values, kept alive by gc_qv_coordinate, so dropping the pointers is
  // enough; the texts around them are heap copies and must be freed.
  data.initial_forms = nullptr;
  data.button_action_forms = nullptr;
  free_text(&data.mode);
  data.mode = ll_copy_str(LIT("initial"));
  if (data.class_ids != nullptr) d_f_ree(data.class_ids);
  data.class_ids = nullptr;
  free_text(&data.body);
  free_text(&data.pri);
  free_text(&data.master);
  free_text(&data.slave);
  data.geometry = topology->value | distance->value | axis;

  // Keep mode takes over the new geometry word but not the new numbers: the array just parsed is
  // freed because the entry goes on using its old one. Returning here also leaves the links and
  // the overlay as they are, and cid is not read.
  if (mode == 2) {
    if (parameters != nullptr) d_f_ree(parameters);
    return nullptr;
  }
  if (mode == 1) release_links(entry);

  if (data.distance_parameters != nullptr) d_f_ree(data.distance_parameters);
  // The entry now owns the parsed array, which is null when the geometry brought no numbers;
  // free_coordinate_texts or the next creation that is not in keep mode frees it.
  data.distance_parameters = parameters;
  data.overlay = overlay_for(&entry->entry_url);
  // The answer is not needed: a missing or malformed cid does not fail the creation, it just
  // leaves class_ids null.
  get_cid_from_sexp(entry, cid);

  if (!headed(v, "resolution"))
    return meta_error(meta, "invalid parameter in the meta info", "non support visible for coordinate", nullptr);
  float low = 0;
  qn_sexp* low_item = get_el(v, 1);
  if (!resolution_value(entry, low_item, &low))
    return meta_error(meta, "invalid parameter in the meta info", "resolution data-type error", low_item);
  entry->visible_low = low;
  // The length includes the head word: (resolution 2 8) has length 3, so 8 is the upper bound,
  // while (resolution 2) has length 2 and leaves the range without one.
  if (list_length(v) == 3) {
    data.flags |= kCoordinateHasVisibleHigh;
    float high = 0;
    if (resolution_value(entry, get_el(v, 2), &high)) entry->visible_high = high;
  }
  // Both rings start empty (a new entry's are; a cleared one's were
  // released above).
  release_links(entry);
  return nullptr;
}
