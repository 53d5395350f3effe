// Writing an entry as its description file's record list.
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "store/rcache/rs_records.h"
#include "viewer/resource/serialise/rs_forms.h"
#include "viewer/resource/serialise/rs_serialise.h"
#include "viewer/resource/serialise/rs_types.h"

namespace {

void save_rect(recordlist* r, int at, const qz_rect& rect) { rs_set_rect(r, at, rect); }
void save_point(recordlist* r, int at, const qz_point& p) {
  rs_set_f32(r, at, p.x);
  rs_set_f32(r, at + 4, p.y);
}
// Uses 24 bytes from `at`; affen_at reads them back in the same order, so the two must change
// together.
void save_affen(recordlist* r, int at, const affen2d& a) {
  save_point(r, at, a.offset);
  rs_set_f32(r, at + 8, a.m00);
  rs_set_f32(r, at + 12, a.m01);
  rs_set_f32(r, at + 16, a.m10);
  rs_set_f32(r, at + 20, a.m11);
}

// A URL without a scheme counts as unset and becomes a null piece. The piece is still written, so
// the numbers of those after it do not shift.
void save_url(recordlist* r, const url_t* url) {
  rs_save_text(r, url->scheme != nullptr ? get_url_str2(url) : nullptr);
}
// The printed text belongs to this function and is released once the piece has been saved.
void save_form(recordlist* r, qn_sexp* value) {
  l_char* text = rs_form_text(value);
  rs_save_text(r, text);
  d_f_ree(text);
}
// Writes three pieces even when texts are null, because the loader finds them by position.
void save_unit(recordlist* r, const c_unit& unit) {
  rs_save_text(r, unit.url);
  rs_save_text(r, unit.base_url);
  rs_save_text(r, unit.unit);
}

// The status record, the resource record's common part with its six
// pieces, and the bibliography items and notes behind it. The resource
// record, which the type goes on filling.
recordlist* save_res_header(const resource_entry* entry, rs_record_type type, int fixed, recordlist** first) {
  *first = rs_status_record();
  recordlist* record = rs_append(*first, new_rs_record(type, fixed));
  // Repeats the type that the record type already implies; check_list refuses the file if they
  // differ.
  rs_set_i32(record, 4, entry->type);
  // The flags are stored unmasked. rebuild_header clears and sets the bits that depend on the run.
  rs_set_u32(record, 8, entry->flags);
  rs_set_i32(record, 12, entry->modify);
  save_rect(record, 16, entry->minrect);
  rs_set_f32(record, 32, entry->visible_low);
  rs_set_f32(record, 36, entry->visible_high);
  // The order of these calls fixes the piece numbers: 0 and 1 the URLs, 2 the meta form, 3 to 5
  // the unit. Pieces of a single type start at 6.
  save_url(record, &entry->entry_url);
  save_url(record, &entry->target_url);
  save_form(record, entry->meta);
  save_unit(record, entry->unit);
  // Items must precede the notes, as check_list skips the two groups in that order. It also
  // requires all four pieces of an item, so null texts are saved too.
  for (const bib_entry* bib = entry->bib_list; bib != nullptr; bib = bib->next) {
    recordlist* item = rs_append(record, new_rs_record(kRsBib, kRsBibSize));
    rs_set_i32(item, 4, bib->level);
    rs_save_text(item, bib->name_space);
    rs_save_text(item, bib->name);
    rs_save_text(item, bib->type);
    rs_save_text(item, bib->data);
  }
  for (const resource_note* note = entry->notes; note != nullptr; note = note->next) {
    recordlist* item = rs_append(record, new_rs_record(kRsNote, kRsNoteSize));
    rs_set_i32(item, 4, note->kind);
    rs_set_u32(item, 8, note->fill);
    rs_set_u32(item, 12, note->line);
    rs_save_text(item, note->image);
    rs_save_text(item, note->data);
    rs_save_text(item, note->url);
  }
  return record;
}

recordlist* save_luster(const resource_entry* entry) {
  recordlist* first;
  recordlist* record = save_res_header(entry, kRsLuster, kRsLusterSize, &first);
  const pixel_map_r64& data = entry->luster;
  rs_set_f32(record, 40, data.resolution);
  record->data[44] = static_cast<unsigned char>(data.layer_kind);
  // Writes every slot of both tables, not just those below data.levels; rebuild_luster reads them
  // all back.
  for (int level = 0; level < kRsMaxLevels; ++level) {
    rs_set_i32(record, 48 + 4 * level, data.widths[level]);
    rs_set_i32(record, 176 + 4 * level, data.heights[level]);
  }
  rs_set_i32(record, 304, data.levels);
  return first;
}

recordlist* save_vector(const resource_entry* entry) {
  recordlist* first;
  recordlist* record = save_res_header(entry, kRsVector, kRsVectorSize, &first);
  const draw_qz& data = entry->vector;
  // The creator refuses level counts outside 1 to 32; a table cannot hold
  // more pitches than it has room for.
  const int levels = data.levels < 0 ? 0 : data.levels > kRsMaxLevels ? kRsMaxLevels : data.levels;
  rs_set_i32(record, 40, data.kind);
  // Stores the limited count, not data.levels, so that the loader reads exactly the pitches
  // written below. A count of -1, for example, is stored as 0.
  rs_set_i16(record, 44, static_cast<std::int16_t>(levels));
  rs_set_u32(record, 48, data.changed);
  rs_set_f32(record, 52, data.resolution);
  save_point(record, 56, data.tile_origin);
  for (int level = 0; level < levels; ++level) save_point(record, 64 + 8 * level, data.pitches[level]);
  rs_set_i32(record, 320, data.tile_word);
  rs_set_f32(record, 324, data.float_parameter);
  rs_set_i16(record, 328, data.drawing_level);
  rs_set_i16(record, 330, data.drawing_companion);
  record->data[332] = static_cast<unsigned char>(data.tile_query);
  // One information scheme per entry of the scheme list, in list order.
  recordlist* last = record;
  while (last->next != nullptr) last = last->next;
  // Starts behind the bibliography items and notes, where check_type_part expects the schemes.
  for (const scheme_entry* scheme = data.schemes; scheme != nullptr; scheme = scheme->next) {
    recordlist* r = rs_append(last, new_rs_record(kRsScheme, kRsSchemeSize));
    rs_set_i16(r, 4, scheme->card_type);
    rs_set_i16(r, 6, scheme->onmap_type);
    rs_save_text(r, scheme->name);
    rs_save_text(r, scheme->card_url);
    rs_save_text(r, scheme->onmap_url);
    // Moving `last` along keeps the list order and gives the next scheme its place.
    last = r;
  }
  return first;
}

// Writes the kind at `at` and then just the fields that kind uses. A triangle set fills 60 bytes,
// the last field being at +56; its triangles are not in here but follow as records of their own.
void save_map_parameter(recordlist* r, int at, const map_parameter& p) {
  rs_set_i32(r, at, p.kind);
  switch (p.kind) {
    case kMapNone: return;
    case kMapTranslation:
      rs_set_f32(r, at + 4, p.linear.resolution_factor);
      // Only the offset is kept for a translation; rebuild_map_parameter supplies the identity
      // matrix.
      save_point(r, at + 8, p.linear.transform.offset);
      return;
    case kMapSimilarity:
    case kMapAffine:
      rs_set_f32(r, at + 4, p.linear.resolution_factor);
      save_affen(r, at + 8, p.linear.transform);
      return;
    case kMapTriangles:
      rs_set_i32(r, at + 4, p.triangle.unused);
      rs_set_i32(r, at + 8, p.triangle.outside_mode);
      rs_set_i32(r, at + 12, p.triangle.unused2);
      save_affen(r, at + 16, p.triangle.outside);
      save_rect(r, at + 40, p.triangle.bounds);
      rs_set_f32(r, at + 56, p.triangle.outside_resolution_factor);
      return;
    // An unknown kind stops the program, since there is no layout to write it in.
    default: er_panic("_save_rs_map_parameter");
  }
}

// The fixed part holds vertices at 4, 12 and 20, the transform at 28, the factor at 52 and the
// bounds at 56. Returns the new record so that the next one can be put behind it.
recordlist* save_triangle(recordlist* last, const map_triangle* t) {
  recordlist* record = rs_append(last, new_rs_record(kRsTriangle, kRsTriangleSize));
  for (int i = 0; i < 3; ++i) save_point(record, 4 + 8 * i, t->vertices[i]);
  save_affen(record, 28, t->transform);
  rs_set_f32(record, 52, t->resolution_factor);
  save_rect(record, 56, t->bounds);
  // Corners are written as point ids because pointers mean nothing in a later run; point_named
  // turns them back into points.
  for (const map_point* p : t->points) rs_save_text(record, p != nullptr ? p->id : nullptr);
  return record;
}

recordlist* save_map(const resource_entry* entry) {
  recordlist* first;
  recordlist* record = save_res_header(entry, kRsMap, kRsMapSize, &first);
  const map_data& data = entry->map;
  save_map_parameter(record, kRsForwardAt, data.forward);
  save_map_parameter(record, kRsReverseAt, data.reverse);
  // These become pieces 6 and 7, with the source unit at 8 to 10 and the destination unit at 11 to
  // 13, the numbers rebuild_map reads.
  save_url(record, &data.source_url);
  save_url(record, &data.destination_url);
  save_unit(record, data.source_unit);
  save_unit(record, data.destination_unit);
  // Points come before the triangles, as the loader needs the ids when it reaches a triangle. The
  // walk ends at the ring's head.
  for (const map_point* p = data.points.next; p != &data.points; p = p->next) {
    recordlist* point = rs_append(record, new_rs_record(kRsMapPoint, kRsMapPointSize));
    save_point(point, 4, p->source);
    save_point(point, 12, p->destination);
    rs_save_text(point, p->id);
  }
  // Only the forward list is walked; the reverse triangles are reached through their partners.
  if (data.forward.kind == kMapTriangles) {
    // Triangles are rebuilt in pairs: a set with a triangle that has no
    // partner is not written at all rather than rebuilt without it.
    for (const map_triangle* t = data.forward.triangle.triangles; t != nullptr; t = t->next) {
      if (t->partner == nullptr) {
        // Frees from the status record on, so the whole list goes, including the points already
        // added.
        free_recordlist(first);
        return nullptr;
      }
    }
    recordlist* last = record;
    // Writes forward, then partner, for each pair: two forward triangles T and U give T, T's
    // partner, U, U's partner. The loader tells the directions apart by this order alone.
    for (const map_triangle* t = data.forward.triangle.triangles; t != nullptr; t = t->next) {
      last = save_triangle(last, t);
      last = save_triangle(last, t->partner);
    }
  }
  return first;
}

// Only the common part is written here; rs_save_coordinate adds the coordinate's own fields,
// pieces and records to the same list.
recordlist* save_coordinate(const resource_entry* entry) {
  recordlist* first;
  recordlist* record = save_res_header(entry, kRsCoordinate, kRsCoordinateSize, &first);
  rs_save_coordinate(entry, record);
  return first;
}

}  // namespace

recordlist* rs_entry_records(const resource_entry* entry) {
  switch (entry->type) {
    case kResourceCoordinate: return save_coordinate(entry);
    case kResourceMap: return save_map(entry);
    case kResourceVector: return save_vector(entry);
    case kResourceLuster: return save_luster(entry);
    default: er_panic("_save_resource_to_cache");
  }
}

// Gives -1 both when the entry has no list and when the list cannot be turned into bytes. The list
// is freed in either outcome of the conversion.
int _save_resource_to_cache(const resource_entry* entry, std::string* bytes) {
  recordlist* first = rs_entry_records(entry);
  if (first == nullptr) return -1;
  const bool ok = rs_list_bytes(first, bytes);
  free_recordlist(first);
  return ok ? 0 : -1;
}
