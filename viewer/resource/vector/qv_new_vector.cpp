// The vector type's creator: the kind from the target file name and, for
// the tiled kinds, the tile pyramid from the meta form.
#include "viewer/resource/vector/draw_qz.h"
#include "viewer/resource/vector/vector_env.h"

#include "runtime/fields/get_field.h"
#include "runtime/system/report.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/vector/pdb_lock.h"

#include <cstring>
#include <vector>

namespace {

std::vector<l_char> ltext(const char* text) {
  std::vector<l_char> out;
  for (; *text != 0; ++text) out.push_back(static_cast<unsigned char>(*text));
  out.push_back(0);
  return out;
}

qn_sexp* meta_error(qn_sexp* meta) {
  qn_sexp* detail = list(n_get_string("invalid subtype in the meta info"), n_get_string("resolution or level error"),
                         n_get_string("argument"), meta);
  return error_at(meta, kErrInvalidParameter, "qv-new-resource(draw_qz)", detail);
}

// A value with its unit in the unit `to` (unchanged without a unit, a unit
// environment or a target unit).
double in_unit(const resource_entry* entry, double value, const l_char* from, const l_char* to) {
  if (from == nullptr || from[0] == 0 || to == nullptr) return value;
  int status = 0;
  return conv_unit(&status, entry->unit.unit_env, value, from, to);
}

double resolution_in_unit(const resource_entry* entry, double value, const l_char* from) {
  return in_unit(entry, value, from, reso_c_unit(&entry->unit));
}

// What every creation ends with: the frames set up the indicate queue and
// the information schemes once they exist.
void common_end(draw_qz* data) { data->float_parameter = 60.0f; }

// The parts every kind starts from; the error-sensitive word belongs to the
// frames and stays.
void clear_for_creation(draw_qz* data, vector_kind kind) {
  data->kind = kind;
  data->changed = 0;
  data->drawing_level = 0;
  data->drawing_companion = 0;
  data->levels = 0;
  data->resolution = 0.0f;
  data->tile_word = 0;
  if (data->tile_query == 0) data->tile_query = 'c';
}

}  // namespace

qn_sexp* qv_new_vector(resource_entry* entry, qn_sexp* meta, int mode) {
  if (mode == 2) return nullptr;
  draw_qz* data = &entry->vector;
  const vector_kind kind = vector_kind_of_file(entry->target_url.file);
  if (kind == kVectorPlain) {
    clear_for_creation(data, kind);
    // A new or cleared resource starts without objects (an entry made
    // where a discarded one lay must not see that one's objects).
    drop_vector_objects(entry);
    reset_pdb_lock(entry);
    common_end(data);
    return nullptr;
  }
  std::vector<l_char> resolution_name = ltext("resolution");
  double resolution = 0.0;
  l_char* resolution_unit = nullptr;
  int resolution_status = FIELD_ABSENT;
  // Nothing of the entry changes before the meta has passed its checks.
  draw_qz next = *data;
  clear_for_creation(&next, kind);
  if (kind == kVectorPp) {
    std::vector<l_char> level_name = ltext("level");
    std::int32_t levels = 0;
    l_char* level_unit = nullptr;
    int level_status = FIELD_ABSENT;
    get_field(meta, level_name.data(), "i", &levels, &level_status, &level_unit, resolution_name.data(), "lf",
              &resolution, &resolution_status, &resolution_unit, nullptr);
    if (level_status != FIELD_STORED || resolution_status != FIELD_STORED) return meta_error(meta);
    resolution = resolution_in_unit(entry, resolution, resolution_unit);
    if (set_pp_tiles(&next, levels, resolution, entry->minrect) != nullptr) return meta_error(meta);
  } else {
    std::vector<l_char> pitch_x_name = ltext("pitch-x"), pitch_y_name = ltext("pitch-y");
    double pitch_x = 0.0, pitch_y = 0.0;
    l_char* pitch_x_unit = nullptr;
    l_char* pitch_y_unit = nullptr;
    int pitch_x_status = FIELD_ABSENT, pitch_y_status = FIELD_ABSENT;
    get_field(meta, pitch_x_name.data(), "lf", &pitch_x, &pitch_x_status, &pitch_x_unit, pitch_y_name.data(), "lf",
              &pitch_y, &pitch_y_status, &pitch_y_unit, resolution_name.data(), "lf", &resolution,
              &resolution_status, &resolution_unit, nullptr);
    // Without both pitches the doubling could not end.
    if (resolution_status != FIELD_STORED || pitch_x_status != FIELD_STORED || pitch_y_status != FIELD_STORED) {
      return meta_error(meta);
    }
    resolution = resolution_in_unit(entry, resolution, resolution_unit);
    pitch_x = in_unit(entry, pitch_x, pitch_x_unit, entry->unit.unit);
    pitch_y = in_unit(entry, pitch_y, pitch_y_unit, entry->unit.unit);
    bool fine_x = false, fine_y = false;
    if (set_til_tiles(&next, pitch_x, pitch_y, resolution, entry->minrect, &fine_x, &fine_y) != nullptr) {
      return meta_error(meta);
    }
    const double bound = kDefaultDqzPixel / resolution;
    if (fine_x) log_printf(LOG_ERROR, LOG_QZ, nullptr, "TILE VECTOR pitch.x = %f resolution= %f\n", double{next.pitches[0].x}, bound);
    if (fine_y) log_printf(LOG_ERROR, LOG_QZ, nullptr, "TILE VECTOR pitch.y = %f resolution= %f\n", double{next.pitches[0].y}, bound);
  }
  *data = next;
  drop_vector_objects(entry);
  reset_pdb_lock(entry);
  common_end(data);
  return nullptr;
}
