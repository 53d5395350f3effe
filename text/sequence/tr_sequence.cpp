// Making and closing sequences, boxes, inserting characters, copying codes
// out, references and the order keys of buffers and boxes.
#include "text/sequence/tr_sequence.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "text/lang/tr_lang.h"
#include "text/layout/tr_layout.h"

#include <cstring>

// Keeps a sequence's characters and boxes in two rings closed by sentinels, with ascending keys so
// that order can be told without walking. Insertion fills a buffer, moves the recorded positions
// behind the new text and queues that text; marking a box dirty queues the box. Both wake the
// layout task, which works on the same lists under the sequence's lock. Closing waits until that
// task has finished, then unlinks the sequence and frees its contents.
template <typename R>
void tr_assign_key(R* sentinel, R* record) {
  R* prev = record->prev;
  R* next = record->next;
  if (next == sentinel) {
    // The sentinel's key is 0, so the first record gets 10, and appending leaves gaps of 10 for
    // later insertions.
    record->key = prev->key + 10;
  } else if (prev->key + 1 < next->key) {
    record->key = (prev->key + next->key) / 2;
  } else {
    // No room: between keys 10 and 11 the record takes 11 and its successor moves to 12. The shift
    // ends at the first key that is already greater than the one before it.
    record->key = next->key;
    R* before = record;
    for (R* r = next; r != sentinel && r->key <= before->key; before = r, r = r->next) r->key = before->key + 1;
  }
}
// The header only declares the template, so other source files link against these two instances.
template void tr_assign_key<tr_char_buf>(tr_char_buf*, tr_char_buf*);
template void tr_assign_key<tr_box>(tr_box*, tr_box*);

tr_sequence* tr_new_sequence(const tr_op* ops, int priority, void* argument) {
  auto* s = new tr_sequence{};
  s->ops = ops;
  s->priority = priority;
  s->boxes.next = s->boxes.prev = &s->boxes;
  s->bufs.next = s->bufs.prev = &s->bufs;
  s->areas.next = s->areas.prev = &s->areas;
  if (ops->new_sequence(s, argument) < 0) er_panic("tr_new_sequence(1)");
  i_lock_task(text_render_lock);
  // Listed only after the back end has accepted it, so a walk of sq_list does not meet a half-made
  // sequence.
  s->next = sq_list;
  sq_list = s;
  i_unlock_task(text_render_lock, "tr_new_sequence");
  return s;
}

tr_box* _tr_new_box(tr_sequence* s, tr_box* after, const tr_box_param* parameters) {
  auto* box = new tr_box{};
  tr_box* prev = after != nullptr ? after : s->boxes.prev;
  box->prev = prev;
  box->next = prev->next;
  prev->next->prev = box;
  prev->next = box;
  // Both links must be in place first, since the key is worked out from the neighbours.
  tr_assign_key(&s->boxes, box);
  box->sequence = s;
  box->lattr = parameters->lattr;
  box->max_line = parameters->max_line;
  box->max_doc = parameters->max_doc;
  if (s->ops->new_box != nullptr) s->ops->new_box(s, box);
  _tr_mark_dirty_box(s, box, 12);
  return box;
}

tr_box* tr_new_box(tr_sequence* s, tr_box* after, const tr_box_param* parameters) {
  tr_lock(s);
  tr_box* box = _tr_new_box(s, after, parameters);
  tr_unlock(s);
  return box;
}

// The dirty list ascends by key. A box already on it only gains flags; a different box with an
// equal key would have no defined place, hence the panic.
void _tr_mark_dirty_box(tr_sequence* s, tr_box* box, std::int32_t flags) {
  tr_box** at = &s->dirty;
  while (*at != nullptr && (*at)->key < box->key) at = &(*at)->next_dirty;
  if (*at == box) {
    box->dirty |= flags;
    return;
  }
  if (*at != nullptr && (*at)->key == box->key) er_panic("panic");
  box->dirty |= flags;
  box->next_dirty = *at;
  *at = box;
  _wakeup_sequence(s);
}

void tr_dirty_box(tr_sequence* s, tr_box* box) {
  tr_lock(s);
  // Bit 4 asks for the box's lines to be thrown away; any other bits are simply cleared below.
  if (box->dirty & 4) {
    while (box->lines != nullptr) _tr_destroy_box_line(s, box->lines);
  }
  box->dirty = 0;
  tr_unlock(s);
}

// The hint of a new buffer: the line that straddles its place.
static void set_new_buf_hint(tr_sequence* s, tr_char_buf* buf) {
  tr_lang_line* ll = nullptr;
  // A line covering the new place must start before it, so the walk begins at the nearest earlier
  // buffer that has a hint. If there is none, the new buffer gets no hint either.
  for (tr_char_buf* b = buf->prev; b != &s->bufs && ll == nullptr; b = b->prev) ll = b->first_line;
  const tr_ptr at{buf, 0};
  for (; ll != nullptr; ll = _tr_next_lang_line(s, ll)) {
    if (tr_ptr_cmp(ll->start, at) > 0) return;
    if (tr_ptr_cmp(ll->end, at) > 0) {
      buf->first_line = ll;
      return;
    }
  }
}

// Passing the sentinel as next appends the buffer at the end of the text.
static tr_char_buf* new_buf_before(tr_sequence* s, tr_char_buf* next, int count) {
  auto* buf = new tr_char_buf{};
  buf->next = next;
  buf->prev = next->prev;
  next->prev->next = buf;
  next->prev = buf;
  tr_assign_key(&s->bufs, buf);
  buf->count = count;
  buf->chars = new tr_char_element[count]{};
  return buf;
}

// The regulated position picks one of three ways: null appends a new buffer, an index above 0 (the
// text's end included) grows that buffer in place, and index 0 puts a new buffer in front. An
// object counts as one character and ignores codes. out becomes the place after the new text, or
// null when nothing is inserted.
void _tr_insert_string(tr_ptr* out, tr_sequence* s, tr_char_buf* buf, int index, int count, void* style,
                       const tr_attr* attrs, void* object, int size, const std::uint32_t* codes) {
  *out = {nullptr, 0};
  if (object != nullptr) {
    count = 1;
    if (s->ops->objects == nullptr) er_panic("insert_string");
  } else if (style == nullptr || count <= 0) {
    return;
  }
  tr_ptr p{buf, index};
  _tr_ptr_regulation(s, &p);
  tr_char_buf* target;
  int first;
  if (p.buf == nullptr) {
    target = new_buf_before(s, &s->bufs, count);
    first = 0;
    set_new_buf_hint(s, target);
  } else if (p.index > 0) {
    target = p.buf;
    first = p.index;
    auto* grown = new tr_char_element[target->count + count]{};
    std::memcpy(grown, target->chars, sizeof(tr_char_element) * first);
    std::memcpy(grown + first + count, target->chars + first, sizeof(tr_char_element) * (target->count - first));
    delete[] target->chars;
    target->chars = grown;
    target->count += count;
    tr_lang_line* ll = target->first_line;
    for (; ll != nullptr && ll->start.buf != nullptr && ll->start.buf->key <= target->key;
         ll = _tr_next_lang_line(s, ll)) {
      if (ll->start.buf == target && ll->start.index >= first) ll->start.index += count;
      if (ll->end.buf == target && ll->end.index > first) ll->end.index += count;
    }
    for (tr_unmapped* u = s->unmapped; u != nullptr; u = u->next) {
      // Pending positions follow their characters, which leaves the old index free for the entry
      // queued below.
      if (u->pos.buf == target && u->pos.index >= first) u->pos.index += count;
    }
  } else {
    target = new_buf_before(s, p.buf, count);
    first = 0;
    set_new_buf_hint(s, target);
  }
  for (int i = 0; i < count; ++i) {
    tr_char_element& c = target->chars[first + i];
    if (object != nullptr) {
      c.code = TR_OBJECT_CODE;
      c.size = -1;
      // The element holds the record that copy returns, and tr_close_sequence hands that record to
      // objects->free.
      c.style = s->ops->objects->copy(object);
    } else {
      c.code = codes[i];
      // A negative size marks an embedded object: text never carries one,
      // or its style would be taken for an object record (and freed).
      c.size = size < 0 ? 0 : size;
      c.style = style;
    }
    c.attrs = _tr_copy_attr(attrs);
  }
  _insert_unmapping_char(s, {target, first}, 0);
  tr_ptr after{target, first + count};
  _tr_ptr_regulation(s, &after);
  *out = after;
}

void tr_insert_string(tr_ptr* out, tr_sequence* s, tr_char_buf* buf, int index, int count, void* style,
                      const tr_attr* attrs, void* object, int size, const std::uint32_t* codes) {
  tr_lock(s);
  _tr_insert_string(out, s, buf, index, count, style, attrs, object, size, codes);
  tr_unlock(s);
}

void tr_set_callback(tr_sequence* s, tr_callback callback, void* client_data) {
  tr_lock(s);
  s->callback = callback;
  s->client_data = client_data;
  tr_unlock(s);
}

// Empty queues are not enough: the task takes an entry off before laying it out, so task_state
// must have left 1 as well.
static bool stable(tr_sequence* s) { return s->unmapped == nullptr && s->dirty == nullptr && s->task_state <= 0; }

// Do not call this from the sequence's callback: that runs on the layout task, whose end is being
// waited for. Conditions are tested again after each sleep, because others may have used the
// sequence meanwhile.
void _tr_wait_stable_sequence(tr_sequence* s) {
  while (!stable(s)) {
    // Give the sequence up and sleep in one step: nothing can run between.
    i_lock_task(text_render_lock);
    --tr_rw_lock_count;
    // Kept so that locking again records the caller's place and not that of a holder in between.
    const char* file = s->holder_file;
    const int line = s->holder_line;
    s->holder = nullptr;
    wakeup_task(s);
    wakeup_task(&tr_rw_lock_count);
    i_sleep_task(&s->task_state, text_render_lock);
    _tr_lock(s, file, line);
  }
}

void tr_wait_stable_sequence(tr_sequence* s) {
  tr_lock(s);
  _tr_wait_stable_sequence(s);
  tr_unlock(s);
}

void tr_waitsync(tr_sequence* s, waitsync_client* client, void* argument) {
  tr_lock(s);
  if (s->task_state >= 0) {
    if (!stable(s)) waitsync_ack(client, &s->sync, 0);
    if (s->ops->waitsync != nullptr) s->ops->waitsync(s, client, argument);
  }
  tr_unlock(s);
}

int tr_copyout(tr_sequence* s, tr_char_buf* buf, int index, std::uint32_t* out, int count) {
  if (count < 0) return -1;
  tr_lock(s);
  tr_ptr p{buf, index};
  _tr_ptr_regulation(s, &p);
  int n = 0;
  // Stepping past the last character gives the end position, whose index equals the count, so a
  // short text ends the loop early and fewer than count codes are returned.
  while (p.buf != nullptr && n < count && p.index < p.buf->count) {
    out[n++] = p.buf->chars[p.index].code;
    p = tr_ptr_next(s, p);
  }
  tr_unlock(s);
  return n;
}

static int ref_cmp(const void* node_key, const void* other_key) {
  const std::int16_t a = *static_cast<const std::int16_t*>(node_key);
  const std::int16_t b = *static_cast<const std::int16_t*>(other_key);
  return a < b ? -1 : (a > b ? 1 : 0);
}

void _tr_set_attr_reference(tr_sequence* s, tr_attr** list, const l_char* text) {
  auto* r = new tr_reference{};
  r->text = text != nullptr ? ll_copy_str(text) : nullptr;
  std::int16_t n = s->last_ref;
  for (int tries = 0; tries < 32767; ++tries) {
    // Numbers run from 1 to 32767 and then start at 1 again; 0 is not given out. The search goes
    // on from the last number, skipping those still in the tree.
    n = static_cast<std::int16_t>(n >= 32767 || n < 1 ? 1 : n + 1);
    if (avt_search(s->refs, &n, ref_cmp) == nullptr) break;
  }
  r->number = n;
  // The key points into the record itself, so the record must stay at its address while it is in
  // the tree.
  r->node.key = &r->number;
  avt_insert(&s->refs, &r->node, ref_cmp);
  s->last_ref = n;
  _tr_set_attr_value(list, TR_ATTR_REFERENCE, n);
}

const tr_reference* _tr_get_reference(tr_sequence* s, std::int16_t number) {
  // The cast relies on node being the first member of tr_reference.
  return reinterpret_cast<const tr_reference*>(avt_search(s->refs, &number, ref_cmp));
}

// Frees the text only. The record stays, because the tree is still being walked; tr_close_sequence
// deletes it afterwards.
static int free_ref(avt_node* node, void*) {
  auto* r = reinterpret_cast<tr_reference*>(node);
  if (r->text != nullptr) d_f_ree(r->text);
  return 0;
}

void tr_close_sequence(tr_sequence* s) {
  tr_lock(s);
  _tr_wait_stable_sequence(s);
  // With -1, _wakeup_sequence starts no new task while the contents are taken apart.
  s->task_state = -1;
  i_lock_task(text_render_lock);
  tr_sequence** at = &sq_list;
  while (*at != nullptr && *at != s) at = &(*at)->next;
  if (*at == nullptr) er_panic("tr_close_sequence");
  *at = s->next;
  i_unlock_task(text_render_lock, "tr_close_sequence");
  while (s->boxes.next != &s->boxes) _tr_destroy_box(s, s->boxes.next);
  while (s->unmapped != nullptr) {
    tr_unmapped* u = s->unmapped;
    s->unmapped = u->next;
    delete u;
  }
  while (s->bufs.next != &s->bufs) {
    tr_char_buf* b = s->bufs.next;
    s->bufs.next = b->next;
    for (int i = 0; i < b->count; ++i) {
      _tr_free_attr(b->chars[i].attrs);
      // A negative size marks an object, whose style is a record to free; a text style is left
      // alone.
      if (b->chars[i].size < 0 && s->ops->objects != nullptr) s->ops->objects->free(b->chars[i].style);
    }
    delete[] b->chars;
    delete b;
  }
  avt_trace_from_small(s->refs, free_ref, nullptr);
  std::vector<avt_node*> nodes;
  while (s->refs != nullptr) {
    avt_node* root = s->refs;
    // root->key lies inside the record, so the node leaves the tree before its memory is released.
    avt_delete(&s->refs, root->key, ref_cmp);
    delete reinterpret_cast<tr_reference*>(root);
  }
  trl_free_list(s->langs_used);
  s->langs_used = nullptr;
  waitsync_wakeup(&s->sync);
  tr_unlock(s);
  if (s->ops->free_sequence != nullptr) s->ops->free_sequence(s);
  delete s;
}
