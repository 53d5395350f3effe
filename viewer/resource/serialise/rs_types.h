// What the type-specific parts of the description file share: the pieces
// and fixed fields of a converted record, and the coordinate's two
// directions (its data lives beside the coordinate code).
#pragma once

#include "store/rcache/rs_records.h"
#include "store/recordlist/recordlist.h"
#include "viewer/resource/entry/resource_entry.h"

inline int rs_piece_count(const recordlist* r) {
  int count = 0;
  for (const recordlist_chain* p = r->first; p != nullptr; p = p->next) ++count;
  return count;
}
// The n-th piece; the record must have it.
inline const recordlist_chain* rs_piece(const recordlist* r, int n) {
  const recordlist_chain* p = r->first;
  while (n-- > 0) p = p->next;
  return p;
}
// The n-th piece's text (null for the null marker).
inline const l_char* rs_text_at(const recordlist* r, int n) { return rs_piece_text(rs_piece(r, n)); }

inline qz_rect rs_rect_at(const recordlist* r, int at) {
  return {rs_f32(r, at), rs_f32(r, at + 4), rs_f32(r, at + 8), rs_f32(r, at + 12)};
}
inline qz_point rs_point_at(const recordlist* r, int at) { return {rs_f32(r, at), rs_f32(r, at + 4)}; }
inline void rs_set_rect(recordlist* r, int at, const qz_rect& rect) {
  rs_set_f32(r, at, rect.x0);
  rs_set_f32(r, at + 4, rect.y0);
  rs_set_f32(r, at + 8, rect.x1);
  rs_set_f32(r, at + 12, rect.y1);
}

// A URL text that parses with a scheme.
bool rs_url_parses(const l_char* text);
// A coordinate's part behind the common part; missing class ids are
// written as an empty class-id piece.
void rs_save_coordinate(const resource_entry* entry, recordlist* record);
// The coordinate's own fields and pieces from its checked record, then its
// links and clips from the records after the notes.
void rs_rebuild_coordinate(resource_entry* entry, const recordlist* resource, const recordlist* after);
// The clip records of a coordinate's clip list, behind `last`; the last
// record appended.
recordlist* rs_save_clips(recordlist* last, qn_sexp* clips);
