// Rebuilding an entry from its description file. The list is checked whole
// first (every record where it must be, with the pieces it must have, and
// every triangle's control points among the map's), so that an entry is
// registered only when it can be rebuilt completely.
#include "runtime/memory/d_alloc.h"
#include "store/rcache/rs_records.h"
#include "viewer/resource/raster/pixel_map_r64.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/serialise/rs_forms.h"
#include "viewer/resource/serialise/rs_serialise.h"
#include "viewer/resource/serialise/rs_types.h"
#include "viewer/resource/units/unit.h"
#include "viewer/resource/vector/vector_env.h"

#include <vector>

namespace {

// Null stays null, so a piece stored as absent is not turned into an empty text.
l_char* copy_or_null(const l_char* text) { return text != nullptr ? ll_copy_str(text) : nullptr; }

// Reads 24 bytes in the order save_affen writes them: the offset at +0 and +4, then m00, m01, m10
// and m11 from +8 to +20.
affen2d affen_at(const recordlist* r, int at) {
  return {rs_point_at(r, at), rs_f32(r, at + 8), rs_f32(r, at + 12), rs_f32(r, at + 16), rs_f32(r, at + 20)};
}

// Gives 0 for any other record. If such a record also stores type 0, it passes the comparison in
// check_list, but the default case of check_type_part still refuses it.
int type_of_record(int record_type) {
  switch (record_type) {
    case kRsCoordinate: return kResourceCoordinate;
    case kRsMap: return kResourceMap;
    case kRsVector: return kResourceVector;
    case kRsLuster: return kResourceLuster;
    default: return 0;
  }
}

// ---- The check ----

// Records of the type with at least `pieces` pieces from *r on; *r moves
// past them.
bool skip_records(const recordlist** r, int type, int pieces) {
  // Having no record of the type is fine: *r then stays where it is. That lets check_list call
  // this for the optional bibliography items and notes one after the other.
  while (*r != nullptr && (*r)->type == type) {
    if (rs_piece_count(*r) < pieces) return false;
    *r = (*r)->next;
  }
  return true;
}

bool check_clips(const recordlist** r) {
  while (*r != nullptr && (*r)->type == kRsClip) {
    if (rs_i16(*r, 6) != 1) return false;
    *r = (*r)->next;
  }
  return true;
}

// A null id never matches, so a triangle record with a null marker for a corner fails the check.
// Ids are compared by text, since the records hold no pointers.
bool id_in(const std::vector<const l_char*>& ids, const l_char* id) {
  if (id == nullptr) return false;
  for (const l_char* known : ids)
    if (known != nullptr && l_strcmp(known, id) == 0) return true;
  return false;
}

// Checks what follows the notes; r is the first record behind them. Records left over after the
// expected ones are not looked at.
bool check_type_part(const recordlist* resource, const recordlist* r) {
  switch (resource->type) {
    case kRsCoordinate:
      // Six common pieces, numbers 0 to 5, and eight more that belong to the coordinate.
      if (rs_piece_count(resource) < 14) return false;
      while (r != nullptr && r->type == kRsLink) {
        if (rs_piece_count(r) < 3) return false;
        // A null piece is allowed here, but a text that is present must parse as a URL.
        for (int i = 0; i < 3; ++i)
          if (rs_text_at(r, i) != nullptr && !rs_url_parses(rs_text_at(r, i))) return false;
        r = r->next;
        // Clips behind a link belong to that link, so they are skipped before the next link is
        // looked for. Clips after the end mark are checked separately below.
        if (!check_clips(&r)) return false;
      }
      if (r == nullptr || r->type != kRsEndMark) return false;
      r = r->next;
      return check_clips(&r);
    // The count must fit the size tables: widths start at 48 and heights at 176, which leaves 128
    // bytes, or 32 words, for each.
    case kRsLuster: return rs_i32(resource, 304) >= 0 && rs_i32(resource, 304) <= kRsMaxLevels;
    case kRsVector: return skip_records(&r, kRsScheme, 3);
    case kRsMap: {
      // Pieces 6 and 7 are the source and destination URLs. The unit pieces from 8 on may be
      // missing, and rebuild_map counts them before it reads them.
      if (rs_piece_count(resource) < 8 || !rs_url_parses(rs_text_at(resource, 6)) || !rs_url_parses(rs_text_at(resource, 7)))
        return false;
      std::vector<const l_char*> ids;
      for (; r != nullptr && r->type == kRsMapPoint; r = r->next) {
        if (rs_piece_count(r) < 1) return false;
        // The ids point into the record list, which outlives this check, so no copies are needed.
        ids.push_back(rs_text_at(r, 0));
      }
      // A triangle set is made with its first triangle: one without any
      // lost its triangle records.
      const bool triangles = rs_i32(resource, kRsForwardAt) == kMapTriangles;
      if (triangles && (r == nullptr || r->type != kRsTriangle)) return false;
      while (r != nullptr && r->type == kRsTriangle) {
        // Triangles come in twos, forward and then reverse. An odd number of records fails here,
        // which is what lets rebuild_map step by r->next->next without a test.
        const recordlist* partner = r->next;
        if (partner == nullptr || partner->type != kRsTriangle) return false;
        for (const recordlist* t : {r, partner}) {
          if (rs_piece_count(t) < 3) return false;
          // Every corner must name a point already collected, so that point_named finds each one
          // later and no triangle is left with a null corner.
          for (int i = 0; i < 3; ++i)
            if (!id_in(ids, rs_text_at(t, i))) return false;
        }
        r = partner->next;
      }
      return true;
    }
    default: return false;
  }
}

bool check_list(const recordlist* resource) {
  // The type is stored twice, as the record's own type and as the entry type at offset 4, and the
  // two must agree.
  if (type_of_record(resource->type) != rs_i32(resource, 4)) return false;
  // The common pieces are 0 the entry URL, 1 the target URL, 2 the meta form and 3 to 5 the unit.
  // The entry URL is required; the target may be null.
  if (rs_piece_count(resource) < 6 || !rs_url_parses(rs_text_at(resource, 0))) return false;
  const l_char* target = rs_text_at(resource, 1);
  if (target != nullptr && !rs_url_parses(target)) return false;
  const recordlist* r = resource->next;
  // The order is fixed: bibliography items first, then notes. An item behind a note would be left
  // for check_type_part, which does not expect it.
  if (!skip_records(&r, kRsBib, 4) || !skip_records(&r, kRsNote, 3)) return false;
  return check_type_part(resource, r);
}

// ---- The rebuild, over a checked list ----

void set_text(l_char** field, const l_char* text) {
  if (*field != nullptr) d_f_ree(*field);
  *field = copy_or_null(text);
}
// Takes three pieces in a row, in the order save_unit writes them.
void set_unit(c_unit* unit, const recordlist* r, int first_piece) {
  set_text(&unit->url, rs_text_at(r, first_piece));
  set_text(&unit->base_url, rs_text_at(r, first_piece + 1));
  set_text(&unit->unit, rs_text_at(r, first_piece + 2));
}

// The common part; the record after the bibliography items and notes.
const recordlist* rebuild_header(resource_entry* entry, const recordlist* resource) {
  // The state bits of the saving run do not hold for this one. With the values given in
  // rs_serialise.h, a stored 0x105 loses 0x104 and gains 0x10, giving 0x11.
  entry->flags = (rs_u32(resource, 8) & ~(kEntryInCacheWrite | kEntryLoadEnded)) | kEntryInCache;
  entry->modify = rs_i32(resource, 12);
  entry->minrect = rs_rect_at(resource, 16);
  entry->visible_low = rs_f32(resource, 32);
  entry->visible_high = rs_f32(resource, 36);
  // Stays null when the stored text is null, empty or reads as an error; the unit set-up at the
  // end is then skipped.
  entry->meta = rs_form_from_text(rs_text_at(resource, 2));
  set_unit(&entry->unit, resource, 3);
  const recordlist* r = resource->next;
  for (; r != nullptr && r->type == kRsBib; r = r->next)
    entry->bib_list = insert_bib_list(
        entry->bib_list, new_bib_entry(rs_i32(r, 4), rs_text_at(r, 0), rs_text_at(r, 1), rs_text_at(r, 2), rs_text_at(r, 3)));
  // Notes were written newest first; set_note puts each in front, so they
  // are set from the oldest on to keep the list as it was.
  std::vector<const recordlist*> notes;
  for (; r != nullptr && r->type == kRsNote; r = r->next) notes.push_back(r);
  // For stored notes C, B, A the calls run A, B, C, which leaves C in front again.
  for (auto n = notes.rbegin(); n != notes.rend(); ++n)
    set_note(entry, rs_i32(*n, 4), rs_text_at(*n, 0), rs_u32(*n, 8), rs_u32(*n, 12), rs_text_at(*n, 1), rs_text_at(*n, 2));
  // The unit of the entry URL from the meta form just read (without a meta
  // form nothing is fetched: the stored texts stay).
  if (entry->meta != nullptr) setup_c_unit(&entry->unit, -1, get_url_str2(&entry->entry_url), entry->meta);
  return r;
}

void rebuild_luster(resource_entry* entry, const recordlist* resource, rs_cache_request* request) {
  pixel_map_r64& data = entry->luster;
  // The matrix file is named by the file id: known before it is opened.
  entry->cache_file_id = static_cast<std::int32_t>(request->file_id);
  data.resolution = rs_f32(resource, 40);
  data.layer_kind = static_cast<char>(resource->data[44]);
  // All slots are read whatever the level count, as save_luster fills them all. Level 5, for
  // example, has its width at 68 and its height at 196.
  for (int level = 0; level < kRsMaxLevels; ++level) {
    data.widths[level] = rs_i32(resource, 48 + 4 * level);
    data.heights[level] = rs_i32(resource, 176 + 4 * level);
  }
  data.levels = rs_i32(resource, 304);
  // The hook may be unset. It runs last, when the file id, sizes and level count are in place.
  if (qv_new_luster_option != nullptr) qv_new_luster_option(entry, data.levels);
}

void rebuild_vector(resource_entry* entry, const recordlist* resource, const recordlist* after) {
  draw_qz& data = entry->vector;
  drop_vector_objects(entry);
  data.kind = rs_i32(resource, 40);
  data.levels = rs_i16(resource, 44);
  data.changed = rs_u32(resource, 48);
  data.resolution = rs_f32(resource, 52);
  data.tile_origin = rs_point_at(resource, 56);
  // Each pitch takes 8 bytes: level 3 lies at 88, and 32 levels end at 320, where tile_word
  // begins.
  for (int level = 0; level < data.levels; ++level) data.pitches[level] = rs_point_at(resource, 64 + 8 * level);
  data.tile_word = rs_i32(resource, 320);
  data.float_parameter = rs_f32(resource, 324);
  data.drawing_level = rs_i16(resource, 328);
  data.drawing_companion = rs_i16(resource, 330);
  data.tile_query = static_cast<char>(resource->data[332]);
  // Each scheme record into the scheme list (checked: three pieces each).
  free_scheme_list(&data.schemes);
  for (const recordlist* r = after; r != nullptr && r->type == kRsScheme; r = r->next)
    insert_scheme(&data.schemes, rs_text_at(r, 0), rs_i16(r, 4), rs_i16(r, 6), rs_text_at(r, 1), rs_text_at(r, 2));
}

// Reads the block that save_map_parameter wrote from `at` on: the kind first, then fields whose
// layout depends on it. For a kind without fields just the kind is set.
void rebuild_map_parameter(map_parameter* p, const recordlist* r, int at) {
  p->kind = rs_i32(r, at);
  switch (p->kind) {
    case kMapTranslation:
      p->linear.resolution_factor = rs_f32(r, at + 4);
      // A translation is stored as its offset alone, so the matrix part has to come from the
      // identity. The offset is set after it, or the assignment would overwrite it.
      p->linear.transform = kIdentityAffen;
      p->linear.transform.offset = rs_point_at(r, at + 8);
      return;
    case kMapSimilarity:
    case kMapAffine:
      p->linear.resolution_factor = rs_f32(r, at + 4);
      p->linear.transform = affen_at(r, at + 8);
      return;
    case kMapTriangles:
      // Resets the whole set first, because the triangle list and the stamp counter are not in the
      // record and push_front builds on both.
      p->triangle = map_triangle_parameter{};
      p->triangle.unused = rs_i32(r, at + 4);
      p->triangle.outside_mode = rs_i32(r, at + 8);
      p->triangle.unused2 = rs_i32(r, at + 12);
      p->triangle.outside = affen_at(r, at + 16);
      p->triangle.bounds = rs_rect_at(r, at + 40);
      p->triangle.outside_resolution_factor = rs_f32(r, at + 56);
      return;
    default: return;
  }
}

// The points form a ring with map->points as its head, so the walk ends on returning there, not at
// null. With duplicate ids the first in the ring is taken.
map_point* point_named(map_data* map, const l_char* id) {
  for (map_point* p = map->points.next; p != &map->points; p = p->next)
    if (l_strcmp(p->id, id) == 0) return p;
  return nullptr;
}

// Makes a triangle that is not yet linked: the caller sets partner, and push_front sets next,
// previous and stamp. The map's points must be in the ring already, since corners are looked up by
// id.
map_triangle* rebuild_triangle(map_data* map, const recordlist* r) {
  auto* t = static_cast<map_triangle*>(d_alloc(sizeof(map_triangle)));
  *t = map_triangle{};
  for (int i = 0; i < 3; ++i) {
    t->vertices[i] = rs_point_at(r, 4 + 8 * i);
    t->points[i] = point_named(map, rs_text_at(r, i));
  }
  t->transform = affen_at(r, 28);
  t->resolution_factor = rs_f32(r, 52);
  t->bounds = rs_rect_at(r, 56);
  return t;
}

// In front, as the list of a set in use is kept (newest stamp first).
void push_front(map_parameter* set, map_triangle* t) {
  // The counter is raised before use, so a set starting at 0 stamps its triangles 1, 2, 3, and the
  // head has the highest stamp.
  map_triangle_parameter& p = set->triangle;
  t->previous = nullptr;
  t->next = p.triangles;
  if (p.triangles != nullptr) p.triangles->previous = t;
  p.triangles = t;
  t->stamp = ++p.next_stamp;
}

void rebuild_map(resource_entry* entry, const recordlist* resource, const recordlist* r,
                 rs_cache_request* request) {
  map_data& map = entry->map;
  get_url2(&map.source_url, rs_text_at(resource, 6));
  get_url2(&map.destination_url, rs_text_at(resource, 7));
  // Each unit is read only if all three of its pieces exist: 8 to 10 need a count of 11, and 11 to
  // 13 a count of 14.
  if (rs_piece_count(resource) >= 11) set_unit(&map.source_unit, resource, 8);
  if (rs_piece_count(resource) >= 14) set_unit(&map.destination_unit, resource, 11);
  request->result_flags |= 1;
  // The ring keeps the stored order (newest first): each point goes last.
  for (; r != nullptr && r->type == kRsMapPoint; r = r->next) {
    auto* point = static_cast<map_point*>(d_alloc(sizeof(map_point)));
    point->id = ll_copy_str(rs_text_at(r, 0));
    point->source = rs_point_at(r, 4);
    point->destination = rs_point_at(r, 12);
    // Links the point between the current last one and the ring's head. This relies on the head of
    // an empty ring pointing to itself.
    point->next = &map.points;
    point->previous = map.points.previous;
    map.points.previous->next = point;
    map.points.previous = point;
  }
  // Must come before the triangles: reading a parameter resets its set, which would drop triangles
  // already pushed.
  rebuild_map_parameter(&map.forward, resource, kRsForwardAt);
  rebuild_map_parameter(&map.reverse, resource, kRsReverseAt);
  // Both directions must be triangle sets, since each pair puts one triangle in each. Otherwise
  // the triangle records are passed over.
  for (; r != nullptr && r->type == kRsTriangle && map.forward.kind == kMapTriangles &&
         map.reverse.kind == kMapTriangles;
       r = r->next->next) {
    map_triangle* forward = rebuild_triangle(&map, r);
    map_triangle* reverse = rebuild_triangle(&map, r->next);
    forward->partner = reverse;
    reverse->partner = forward;
    push_front(&map.forward, forward);
    push_front(&map.reverse, reverse);
  }
}

}  // namespace

// Nothing is created until check_list has accepted the list, so the early returns leave no
// half-built entry. The list stays the caller's to free.
resource_entry* rs_rebuild_entry(recordlist* first, rs_cache_request* request) {
  if (!rs_is_status(first) || first->next == nullptr) return nullptr;
  const recordlist* resource = first->next;
  if (!check_list(resource)) return nullptr;
  const int type = type_of_record(resource->type);
  url_t url{};
  get_url2(&url, rs_text_at(resource, 0));
  resource_entry* entry = new_resource_entry(type, &url);
  free_url(&url);
  if (entry == nullptr) return nullptr;
  // A null target piece means the entry has none, and set_resource_target is not called.
  if (const l_char* target_text = rs_text_at(resource, 1)) {
    url_t target{};
    get_url2(&target, target_text);
    set_resource_target(entry, &target);
    free_url(&target);
  }
  const recordlist* after = rebuild_header(entry, resource);
  switch (type) {
    case kResourceCoordinate: rs_rebuild_coordinate(entry, resource, after); break;
    case kResourceMap: rebuild_map(entry, resource, after, request); break;
    case kResourceVector: rebuild_vector(entry, resource, after); break;
    case kResourceLuster: rebuild_luster(entry, resource, request); break;
    default: break;
  }
  // Set here for every type; rebuild_luster has set the same value earlier because its hook runs
  // before this line.
  entry->cache_file_id = static_cast<std::int32_t>(request->file_id);
  return entry;
}

resource_entry* _load_resource_from_cache(const std::string& path, rs_cache_request* request) {
  recordlist* first = rs_read_list(path);
  if (first == nullptr) return nullptr;
  resource_entry* entry = rs_rebuild_entry(first, request);
  // The list is freed whether or not an entry came out, so nothing in the entry may point into its
  // records.
  free_recordlist(first);
  return entry;
}

resource_entry* _load_resource_from_bytes(const std::string& bytes, rs_cache_request* request) {
  recordlist* first = rs_list_from_bytes(bytes);
  if (first == nullptr) return nullptr;
  resource_entry* entry = rs_rebuild_entry(first, request);
  free_recordlist(first);
  return entry;
}
