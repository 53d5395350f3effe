// Positions inside a sequence's text: normalising, stepping and ordering.
#include "text/sequence/tr_sequence.h"

// Steps and compares positions, each a buffer and an index, over a ring of buffers closed by the
// sentinel s->bufs. Regulation turns an out-of-range index into the buffer that holds it, which is
// the form that stepping and ordering expect. The text's end is the last buffer with an index
// equal to its count, and a null buffer means no position.
tr_char_buf* tr_first_buf(tr_sequence* s) { return s->bufs.next == &s->bufs ? nullptr : s->bufs.next; }
tr_char_buf* tr_last_buf(tr_sequence* s) { return s->bufs.prev == &s->bufs ? nullptr : s->bufs.prev; }

bool tr_ptr_is_end(tr_sequence* s, tr_ptr p) {
  return p.buf != nullptr && p.buf == tr_last_buf(s) && p.index == p.buf->count;
}

tr_char_element* tr_ptr_char(tr_ptr p) {
  if (p.buf == nullptr || p.index < 0 || p.index >= p.buf->count) return nullptr;
  return &p.buf->chars[p.index];
}

void _tr_ptr_regulation(tr_sequence* s, tr_ptr* p) {
  if (p->buf == nullptr) return;
  // Going back adds the earlier buffer's count: index -1 behind a buffer of 5 characters becomes
  // index 4 in it.
  while (p->index < 0) {
    tr_char_buf* prev = p->buf->prev;
    if (prev == &s->bufs) {
      *p = {nullptr, 0};
      return;
    }
    p->buf = prev;
    p->index += prev->count;
  }
  while (p->index >= p->buf->count) {
    tr_char_buf* next = p->buf->next;
    if (next == &s->bufs) {
      if (p->index > p->buf->count) *p = {nullptr, 0};
      return;  // the end position stays
    }
    p->index -= p->buf->count;
    p->buf = next;
  }
}

void tr_ptr_regulation(tr_sequence* s, tr_ptr* p) {
  tr_lock(s);
  _tr_ptr_regulation(s, p);
  tr_unlock(s);
}

tr_ptr tr_ptr_next(tr_sequence* s, tr_ptr p) {
  if (p.buf == nullptr) return p;
  if (p.index + 1 < p.buf->count) return {p.buf, p.index + 1};
  if (p.index >= p.buf->count) return {nullptr, 0};  // from the end
  if (p.buf->next == &s->bufs) return {p.buf, p.buf->count};
  return {p.buf->next, 0};
}

tr_ptr tr_ptr_prev(tr_sequence* s, tr_ptr p) {
  if (p.buf == nullptr) return p;
  if (p.index > 0) return {p.buf, p.index - 1};
  if (p.buf->prev == &s->bufs) return {nullptr, 0};
  return {p.buf->prev, p.buf->prev->count - 1};
}

int tr_ptr_cmp(tr_ptr a, tr_ptr b) {
  if (a.buf == nullptr || b.buf == nullptr) {
    if (a.buf == b.buf) return 0;
    return a.buf == nullptr ? -1 : 1;
  }
  // Keys ascend along the ring, so no walk is needed. Regulate both positions first: one buffer's
  // end and the next one's start compare unequal.
  if (a.buf != b.buf) return a.buf->key < b.buf->key ? -1 : 1;
  if (a.index == b.index) return 0;
  return a.index < b.index ? -1 : 1;
}
