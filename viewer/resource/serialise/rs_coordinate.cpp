// A coordinate in its description file: its own fields and eight pieces,
// then (once its extension was done) one link record per child link, each
// followed by its clip records, the end mark, and its own clip records.
//
// A coordinate's clip list, and each link's, is the cache's own: a list of
// (WORD X0 Y0 X1 Y1), one per clip record, the word carried along
// unchanged.
#include "runtime/memory/d_alloc.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/overlay/overlay.h"
#include "viewer/resource/serialise/rs_forms.h"
#include "viewer/resource/serialise/rs_types.h"

#include <cstring>

namespace {

void save_form(recordlist* r, qn_sexp* value) {
  l_char* text = rs_form_text(value);
  rs_save_text(r, text);
  d_f_ree(text);
}

void save_url(recordlist* r, const url_t* url) {
  rs_save_text(r, url->scheme != nullptr ? get_url_str2(url) : nullptr);
}

bool is_number(qn_sexp* value) {
  const int type = get_type(value);
  return type == SEXP_INTEGER || type == SEXP_FLOATING;
}

double number_of(qn_sexp* value) {
  return get_type(value) == SEXP_INTEGER ? static_cast<double>(as_integer(value)->value) : as_floating(value)->value;
}

l_char* copy_or_null(const l_char* text) { return text != nullptr ? ll_copy_str(text) : nullptr; }

void set_text(l_char** field, const l_char* text) {
  if (*field != nullptr) d_f_ree(*field);
  *field = copy_or_null(text);
}

// A clip record as a clip list's element.
qn_sexp* clip_of(const recordlist* r) {
  const qz_rect rect = rs_rect_at(r, 8);
  return list(get_integer(rs_i16(r, 4), nullptr), get_floating(rect.x0, nullptr), get_floating(rect.y0, nullptr),
              get_floating(rect.x1, nullptr), get_floating(rect.y1, nullptr));
}

}  // namespace

bool rs_url_parses(const l_char* text) {
  if (text == nullptr) return false;
  url_t url{};
  const bool ok = get_url2(&url, text) == 0 && url.scheme != nullptr;
  free_url(&url);
  return ok;
}

recordlist* rs_save_clips(recordlist* last, qn_sexp* clips) {
  for (qn_sexp* cell = clips; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* clip = as_pair(cell)->car;
    qn_sexp* items[5];
    int count = 0;
    for (qn_sexp* at = clip; get_type(at) == SEXP_PAIR && count < 5; at = as_pair(at)->cdr)
      items[count++] = as_pair(at)->car;
    if (count != 5) continue;
    bool numbers = true;
    for (qn_sexp* item : items) numbers = numbers && is_number(item);
    if (!numbers) continue;
    recordlist* record = rs_append(last, new_rs_record(kRsClip, kRsClipSize));
    rs_set_i16(record, 4, static_cast<std::int16_t>(number_of(items[0])));
    rs_set_i16(record, 6, 1);
    rs_set_rect(record, 8,
                {static_cast<float>(number_of(items[1])), static_cast<float>(number_of(items[2])),
                 static_cast<float>(number_of(items[3])), static_cast<float>(number_of(items[4]))});
    last = record;
  }
  return last;
}

void rs_save_coordinate(const resource_entry* entry, recordlist* record) {
  const coordinate_data& data = entry->coordinate;
  // A coordinate without class ids is written with an empty class-id
  // piece, so that it comes back from the cache like any other.
  const bool has_ids = data.class_ids != nullptr && data.class_ids[0] >= 1;
  // The flags are read once: the links are written only when the
  // extension had been done before anything was built.
  const std::uint32_t flags = entry->flags;
  rs_set_u32(record, 40, data.flags);
  rs_set_u32(record, 44, data.geometry);
  rs_set_f32(record, 48, data.weight);
  rs_save_text(record, data.mode);
  save_form(record, data.initial_forms);
  save_form(record, data.button_action_forms);
  if (has_ids)
    rs_save_cid(record, data.class_ids + 1, data.class_ids[0] - 1);
  else
    rs_save_cid(record, nullptr, 0);
  rs_save_text(record, data.body);
  rs_save_text(record, data.pri);
  rs_save_text(record, data.master);
  rs_save_text(record, data.slave);
  recordlist* last = record;
  if ((flags & kEntryExtensionDone) != 0) {
    for (const c_link* link = data.children.next; link != &data.children; link = link->next) {
      recordlist* r = rs_append(last, new_rs_record(kRsLink, kRsLinkSize));
      rs_set_i16(r, 4, link->priority);
      rs_set_i16(r, 6, 0);
      rs_set_i32(r, 8, link->mod[0]);
      rs_set_i32(r, 12, link->mod[1]);
      rs_set_i32(r, 16, link->index_time);
      rs_set_rect(r, 20, link->minrect);
      save_url(r, &link->source_url);
      save_url(r, &link->destination_url);
      save_url(r, &link->map_url);
      last = rs_save_clips(r, link->clips);
    }
  }
  last = rs_append(last, new_rs_record(kRsEndMark, 4));
  rs_save_clips(last, data.clips);
}

void rs_rebuild_coordinate(resource_entry* entry, const recordlist* resource, const recordlist* after) {
  coordinate_data& data = entry->coordinate;
  if (data.children.next == nullptr) c_link_ring_init(&data.children);
  if (data.parents.next == nullptr) c_link_ring_init(&data.parents);
  data.flags = rs_u32(resource, 40);
  data.geometry = rs_u32(resource, 44);
  data.distance_parameters = nullptr;
  if ((data.flags & kCoordinateHasVisibleHigh) == 0) entry->visible_high = 0;
  data.overlay = overlay_for(&entry->entry_url);
  data.weight = rs_f32(resource, 48);
  set_text(&data.mode, rs_text_at(resource, 6));
  data.initial_forms = rs_form_from_text(rs_text_at(resource, 7));
  data.button_action_forms = rs_form_from_text(rs_text_at(resource, 8));
  int count = 0;
  const std::int32_t* ids = rs_piece_cid(rs_piece(resource, 9), &count);
  // The whole piece: n, the ids and the trailing word.
  auto* class_ids = static_cast<std::int32_t*>(d_alloc(static_cast<std::int32_t>(sizeof(std::int32_t) * (count + 2))));
  std::memcpy(class_ids, ids - 1, sizeof(std::int32_t) * static_cast<std::size_t>(count + 2));
  if (data.class_ids != nullptr) d_f_ree(data.class_ids);
  data.class_ids = class_ids;
  set_text(&data.body, rs_text_at(resource, 10));
  set_text(&data.pri, rs_text_at(resource, 11));
  set_text(&data.master, rs_text_at(resource, 12));
  set_text(&data.slave, rs_text_at(resource, 13));

  const recordlist* r = after;
  for (; r != nullptr && r->type == kRsLink; r = r->next) {
    auto* link = static_cast<c_link*>(d_calloc(1, sizeof(c_link)));
    link->priority = rs_i16(r, 4);
    link->mod[0] = rs_i32(r, 8);
    link->mod[1] = rs_i32(r, 12);
    link->index_time = rs_i32(r, 16);
    link->minrect = rs_rect_at(r, 20);
    link->destination = entry;
    for (int i = 0; i < 3; ++i) {
      url_t* url = i == 0 ? &link->source_url : i == 1 ? &link->destination_url : &link->map_url;
      if (const l_char* text = rs_text_at(r, i)) get_url2(url, text);
    }
    // The stored order is kept: each link goes last.
    c_link_insert_before(&data.children, link);
    // Its clips, each pushed in front of its list.
    while (r->next != nullptr && r->next->type == kRsClip) {
      r = r->next;
      link->clips = cons(clip_of(r), link->clips);
    }
  }
  // The end mark, then the coordinate's clips, each pushed in front.
  qn_sexp* clips = nullptr;
  for (r = r->next; r != nullptr && r->type == kRsClip; r = r->next) clips = cons(clip_of(r), clips);
  data.clips = clips;
}
