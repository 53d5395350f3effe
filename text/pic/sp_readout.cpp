// The read-out of a stable sequence: one coloured piece per drawn element,
// links marked, bounded in size.
#include "runtime/memory/d_alloc.h"
#include "text/pic/sp_internal.h"
#include "text/sequence/tr_sequence.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns the drawn elements of a sequence into rectangles of ink in picture coordinates, walking
// boxes, their lines and each line's ring of elements while the sequence is locked. The result
// leaves either as a linked list of pieces that own their buffers, given back with sp_free_pieces,
// or as views that borrow the elements' coverage during a visit. The full read-out makes its
// pieces first and drops them when the bounds are too large. The clipped read-out and the visit go
// by a kept rectangle that is measured beforehand.
constexpr std::uint32_t kNoColour = 0x40000000u;

// Where an element's piece lands; false when it has none.
bool piece_rect(tr_box* box, tr_box_line* bl, tr_element* e, int* x0, int* y0, int* x1, int* y1) {
  const sp_element* d = sp_data(e);
  // Tested before the offsets are worked out, since an element without data or coverage has no
  // place in the picture and must not widen the bounds.
  if (e->kind != 0 || d == nullptr || !d->drawn || d->pic.coverage == nullptr) return false;
  const auto* origin = static_cast<sp_box*>(box->data);
  const auto* line = static_cast<sp_box_line*>(bl->data);
  // Box, line and element offsets add up to the piece's place: a box at 100, a line at 10, an
  // offset of 2 and a picture x0 of -1 give 111.
  const int dx = origin->x + line->x + d->x_offset;
  const int dy = origin->y + line->y + d->y_offset;
  // Empty rectangles are refused here as in make_piece, so the measured bounds and the made pieces
  // agree on which elements count.
  if (d->pic.x1 <= d->pic.x0 || d->pic.y1 <= d->pic.y0) return false;
  *x0 = d->pic.x0 + dx, *y0 = d->pic.y0 + dy, *x1 = d->pic.x1 + dx, *y1 = d->pic.y1 + dy;
  return true;
}

// Copies one element into a piece that the caller owns, or gives null when its picture has no area
// or no coverage. Box and line offsets are added as in piece_rect; the two sums must stay the
// same, or pieces would fall outside the measured bounds.
string_pic_piece* make_piece(tr_sequence* s, tr_box* box, tr_box_line* bl, tr_element* e) {
  const sp_element* d = sp_data(e);
  const auto* origin = static_cast<sp_box*>(box->data);
  const auto* line = static_cast<sp_box_line*>(bl->data);
  const int dx = origin->x + line->x + d->x_offset;
  const int dy = origin->y + line->y + d->y_offset;
  const int w = d->pic.x1 - d->pic.x0, h = d->pic.y1 - d->pic.y0;
  if (w <= 0 || h <= 0 || d->pic.coverage == nullptr) return nullptr;
  auto* p = new string_pic_piece{};
  p->x0 = d->pic.x0 + dx;
  p->y0 = d->pic.y0 + dy;
  p->x1 = d->pic.x1 + dx;
  p->y1 = d->pic.y1 + dy;
  p->advance = d->pic.advance;
  const tr_attr* colour = _tr_find_attr(d->attrs, TR_ATTR_COLOR);
  // An element without a colour attribute gets ink 0.
  const std::uint32_t ink = colour != nullptr ? static_cast<std::uint32_t>(colour->value) : 0;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // A copy is needed because the underline is written into it below; the element's own coverage
  // has to stay as drawn for later read-outs.
  auto* coverage = static_cast<unsigned char*>(std::malloc(n));
  std::memcpy(coverage, d->pic.coverage, n);
  const tr_attr* ref = _tr_find_attr(d->attrs, TR_ATTR_REFERENCE);
  if (ref != nullptr) {
    p->flags |= SP_PIECE_LINK;
    const tr_reference* r = _tr_get_reference(s, static_cast<std::int16_t>(ref->value));
    // The text is copied so that the piece can outlive the lock. When the reference has no text
    // the link stays null, though the flag is set and the underline is still drawn.
    if (r != nullptr && r->text != nullptr) p->link = ll_copy_str(r->text);
    if ((bl->lattr.direction & TR_DIR_VERTICAL) == 0) {
      // Zero is full ink, and the last row is the bottom one: with w 10 and h 4 it starts at byte
      // 30.
      std::memset(coverage + static_cast<std::size_t>(h - 1) * w, 0, w);  // underline
    } else {
      // In a vertical box line the mark is a column instead of a row: the left one when the
      // element's ll_dir is horizontal, else the right one.
      const bool sideways = (d->ll_dir & TR_DIR_HORIZONTAL) != 0;
      for (int y = 0; y < h; ++y) coverage[static_cast<std::size_t>(y) * w + (sideways ? 0 : w - 1)] = 0;
    }
  }
  p->colours = new std::uint32_t[n];
  bool partial = false;
  for (std::size_t i = 0; i < n; ++i) {
    // Partly covered pixels get the plain ink here; how strongly they show is left to the coverage
    // that is kept with the piece.
    p->colours[i] = coverage[i] == 255 ? kNoColour : ink;
    partial |= coverage[i] != 0 && coverage[i] != 255;
  }
  // Coverage of 0, 255, 0 is told fully by the colours ink, kNoColour, ink, so the array is
  // dropped. A single 128 keeps the whole array.
  if (partial) {
    p->coverage = coverage;
  } else {
    std::free(coverage);
  }
  return p;
}

}  // namespace

// Each buffer goes back the way it was allocated: colours by delete[], coverage by free, the link
// by d_f_ree. The list head is cleared at the end, so a second call finds nothing to do.
void sp_free_pieces(sp_string_pic* picture) {
  for (string_pic_piece* p = picture->pieces; p != nullptr;) {
    string_pic_piece* next = p->next;
    delete[] p->colours;
    std::free(p->coverage);
    if (p->link != nullptr) d_f_ree(p->link);
    delete p;
    p = next;
  }
  picture->pieces = nullptr;
}

namespace {

// Every drawn element as a piece, and the bounds of them all.
bool collect_pieces(sp_string_pic* picture, tr_sequence* s) {
  *picture = {0, 0, -1, -1, nullptr};
  tr_lock(s);
  bool empty = true;
  for (tr_box* box = s->boxes.next; box != &s->boxes; box = box->next) {
    for (tr_box_line* bl = box->lines; bl != nullptr; bl = bl->next) {
      for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
        if (e->kind != 0 || sp_data(e) == nullptr || !sp_data(e)->drawn) continue;
        string_pic_piece* p = make_piece(s, box, bl, e);
        if (p == nullptr) continue;
        // Pushing at the head leaves the last element walked first in the list, the order that
        // sp_visit_pieces reproduces.
        p->next = picture->pieces;
        picture->pieces = p;
        // The first piece sets the bounds outright. Taking minima against the empty 0, 0, -1, -1
        // would pull a lone piece at 50 to 60 out to start at 0.
        if (empty) {
          picture->x0 = p->x0, picture->y0 = p->y0, picture->x1 = p->x1, picture->y1 = p->y1;
          empty = false;
        } else {
          picture->x0 = std::min(picture->x0, p->x0);
          picture->y0 = std::min(picture->y0, p->y0);
          picture->x1 = std::max(picture->x1, p->x1);
          picture->y1 = std::max(picture->y1, p->y1);
        }
      }
    }
  }
  tr_unlock(s);
  return !empty;
}


}  // namespace

int sp_get_sequence_pic(sp_string_pic* picture, tr_sequence* s) {
  const bool any = collect_pieces(picture, s);
  // The subtraction is done in 64 bits so that far apart edges cannot overflow. A side of exactly
  // kSpMaxPicture still passes.
  if (any && (static_cast<std::int64_t>(picture->x1) - picture->x0 > kSpMaxPicture ||
              static_cast<std::int64_t>(picture->y1) - picture->y0 > kSpMaxPicture)) {
    // A refused picture gives its pieces back here and is reset to the empty bounds, so the caller
    // has nothing to free after -1.
    sp_free_pieces(picture);
    *picture = {0, 0, -1, -1, nullptr};
    return -1;
  }
  return 0;
}

namespace {

// The bounds of every piece and the kept rectangle; call with the lock.
int pic_bounds(sp_string_pic* bounds, tr_sequence* s, int limit, int* full_width, int* full_height) {
  *bounds = {0, 0, -1, -1, nullptr};
  bool any = false;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (tr_box* box = s->boxes.next; box != &s->boxes; box = box->next)
    for (tr_box_line* bl = box->lines; bl != nullptr; bl = bl->next)
      for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
        int a, b, c, d;
        if (!piece_rect(box, bl, e, &a, &b, &c, &d)) continue;
        if (!any) {
          x0 = a, y0 = b, x1 = c, y1 = d;
          any = true;
        } else {
          x0 = std::min(x0, a), y0 = std::min(y0, b), x1 = std::max(x1, c), y1 = std::max(y1, d);
        }
      }
  *full_width = any ? x1 - x0 : 0;
  *full_height = any ? y1 - y0 : 0;
  // The bounds keep their empty form, with x1 below x0, which is how sp_get_sequence_pic_clipped
  // tells that there is nothing to make.
  if (!any) return 0;
  *bounds = {x0, y0, std::min(x1, x0 + limit), std::min(y1, y0 + limit), nullptr};
  // With a limit of 1000, a text from 20 to 1520 keeps 20 to 1020, reports a full width of 1500
  // and answers 1.
  return *full_width > limit || *full_height > limit ? 1 : 0;
}

}  // namespace

int sp_sequence_pic_bounds(sp_string_pic* bounds, tr_sequence* s, int limit, int* full_width, int* full_height) {
  tr_lock(s);
  const int clipped = pic_bounds(bounds, s, limit, full_width, full_height);
  tr_unlock(s);
  return clipped;
}

int sp_get_sequence_pic_clipped(sp_string_pic* picture, tr_sequence* s, int limit, int* full_width,
                                int* full_height) {
  // One lock spans both walks, so the elements cannot change between measuring and making.
  tr_lock(s);
  // The bounds first, without making pieces: only those within the kept
  // rectangle are made, so a long text costs its first screens only.
  const int clipped = pic_bounds(picture, s, limit, full_width, full_height);
  if (picture->x1 < picture->x0) {
    tr_unlock(s);
    return 0;
  }
  const int kx1 = picture->x1, ky1 = picture->y1;
  for (tr_box* box = s->boxes.next; box != &s->boxes; box = box->next)
    for (tr_box_line* bl = box->lines; bl != nullptr; bl = bl->next)
      for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
        int a, b, c, d;
        // The right and bottom edges are exclusive, so a piece that starts on them is left out.
        // One that only crosses them is made whole and may reach past picture->x1 or y1. The left
        // and top need no test, as the kept rectangle starts at the smallest corner.
        if (!piece_rect(box, bl, e, &a, &b, &c, &d) || a >= kx1 || b >= ky1) continue;
        string_pic_piece* p = make_piece(s, box, bl, e);
        if (p == nullptr) continue;
        p->next = picture->pieces;
        picture->pieces = p;
      }
  tr_unlock(s);
  return clipped;
}

void sp_visit_pieces(tr_sequence* s, const sp_string_pic& kept, void (*visit)(const sp_piece_view& piece, void* data),
                     void* data) {
  tr_lock(s);
  // The list of sp_get_sequence_pic_clipped is in the reverse of the walk.
  std::vector<sp_piece_view> views;
  for (tr_box* box = s->boxes.next; box != &s->boxes; box = box->next)
    for (tr_box_line* bl = box->lines; bl != nullptr; bl = bl->next)
      for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
        sp_piece_view v{};
        // This must stay the same test as in sp_get_sequence_pic_clipped, or the views would no
        // longer match its pieces one for one.
        if (!piece_rect(box, bl, e, &v.x0, &v.y0, &v.x1, &v.y1) || v.x0 >= kept.x1 || v.y0 >= kept.y1) continue;
        const sp_element* d = sp_data(e);
        v.coverage = d->pic.coverage;
        const tr_attr* colour = _tr_find_attr(d->attrs, TR_ATTR_COLOR);
        v.ink = colour != nullptr ? static_cast<std::uint32_t>(colour->value) : 0;
        if (_tr_find_attr(d->attrs, TR_ATTR_REFERENCE) != nullptr) {
          if ((bl->lattr.direction & TR_DIR_VERTICAL) == 0) {
            v.underline = SP_UNDERLINE_BOTTOM;
          } else {
            v.underline = (d->ll_dir & TR_DIR_HORIZONTAL) != 0 ? SP_UNDERLINE_LEFT : SP_UNDERLINE_RIGHT;
          }
        }
        views.push_back(v);
      }
  // The visits run with the lock still held, which keeps the borrowed coverage valid. The lock is
  // not re-entrant, so visit must not lock this sequence again.
  for (auto it = views.rbegin(); it != views.rend(); ++it) visit(*it, data);
  tr_unlock(s);
}
