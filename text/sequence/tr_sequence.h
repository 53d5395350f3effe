// Text sequences: positions, attribute lists, character insertion, the
// queue of positions still to lay out, references, the layout task and the
// locks. Public operations take the sequence's lock; the names with a
// leading underscore expect the caller to hold it.
#pragma once

#include "text/sequence/tr_types.h"

// ---- Positions ----
void _tr_ptr_regulation(tr_sequence* s, tr_ptr* p);
void tr_ptr_regulation(tr_sequence* s, tr_ptr* p);
tr_ptr tr_ptr_next(tr_sequence* s, tr_ptr p);
tr_ptr tr_ptr_prev(tr_sequence* s, tr_ptr p);
int tr_ptr_cmp(tr_ptr a, tr_ptr b);
bool tr_ptr_is_end(tr_sequence* s, tr_ptr p);
tr_char_element* tr_ptr_char(tr_ptr p);  // null at the end or the null position
tr_char_buf* tr_first_buf(tr_sequence* s);  // null when the text is empty
tr_char_buf* tr_last_buf(tr_sequence* s);

// ---- Attribute lists ----
tr_attr* _tr_copy_attr(const tr_attr* list);
void _tr_free_attr(tr_attr* list);
int _tr_cmp_attr(const tr_attr* a, const tr_attr* b);
void _tr_set_attr_value(tr_attr** list, std::uint16_t type, std::int32_t value);
const tr_attr* _tr_find_attr(const tr_attr* list, std::uint16_t type);
void _tr_set_default_lattr(tr_line_attr* a);
void _tr_acc_line_attr(tr_line_attr* acc, const tr_attr* list);
void _tr_set_line_attr(tr_attr** list, const tr_line_attr* acc);
void _tr_copy_line_attr(tr_line_attr* target, const tr_line_attr* source);

// ---- Sequences, boxes, characters ----
tr_sequence* tr_new_sequence(const tr_op* ops, int priority, void* argument);
tr_box* tr_new_box(tr_sequence* s, tr_box* after, const tr_box_param* parameters);
tr_box* _tr_new_box(tr_sequence* s, tr_box* after, const tr_box_param* parameters);
void tr_insert_string(tr_ptr* out, tr_sequence* s, tr_char_buf* buf, int index, int count, void* style,
                      const tr_attr* attrs, void* object, int size, const std::uint32_t* codes);
void _tr_insert_string(tr_ptr* out, tr_sequence* s, tr_char_buf* buf, int index, int count, void* style,
                       const tr_attr* attrs, void* object, int size, const std::uint32_t* codes);
void tr_set_callback(tr_sequence* s, tr_callback callback, void* client_data);
void tr_wait_stable_sequence(tr_sequence* s);
void _tr_wait_stable_sequence(tr_sequence* s);
void tr_waitsync(tr_sequence* s, waitsync_client* client, void* argument);
int tr_copyout(tr_sequence* s, tr_char_buf* buf, int index, std::uint32_t* out, int count);
void tr_close_sequence(tr_sequence* s);
void tr_dirty_box(tr_sequence* s, tr_box* box);
void _tr_mark_dirty_box(tr_sequence* s, tr_box* box, std::int32_t flags);
// Order key for a record inserted between prev and next (next null: at the
// end); shifts the keys after it when there is no room. Works on both rings
// through the accessor pair.
template <typename R>
void tr_assign_key(R* sentinel, R* record);

// ---- References ----
void _tr_set_attr_reference(tr_sequence* s, tr_attr** list, const l_char* text);
const tr_reference* _tr_get_reference(tr_sequence* s, std::int16_t number);

// ---- Queue of unmapped positions ----
void _insert_unmapping_char(tr_sequence* s, tr_ptr p, std::int32_t flag);
void _tr_disable_unmapping_char(tr_sequence* s, tr_ptr p);
tr_unmapped* _get_unmapping_char(tr_sequence* s);
void _wakeup_sequence(tr_sequence* s);

// ---- Locks ----
void _tr_lock(tr_sequence* s, const char* file, int line);
void tr_unlock(tr_sequence* s);
#define tr_lock(s) _tr_lock((s), __FILE__, __LINE__)
void tr_system_lock();
void tr_system_unlock();
void gc_lock_text_render();
void gc_unlock_text_render();
void gc_text_render();
void _indicate_tr_lock(int* flag);
// Creates text_render_lock (once).
void init_tr_locks();
