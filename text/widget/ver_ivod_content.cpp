// Text into the widget: its stream kind "v" (32-bit internal codes, four
// bytes each), embedded creator forms, tagged text, and the content loop
// that prints a value's elements with the widget's attribute stack.
#include "host/stream_kind.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "text/html/tr_html.h"
#include "text/sequence/tr_sequence.h"
#include "text/widget/ver_ivod.h"
#include "text/widget/vobj_tr_op.h"
#include "toolkit/bindings/vobj_env.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

struct verivod_record : stream_record {
  VerIvod* widget;
};

VerIvod* widget_of(stream_record* s) { return static_cast<verivod_record*>(s)->widget; }

// Cuts the link on both sides: later reads and writes on the record give -1, and the widget's null
// tests on text_stream skip printing and flushing.
int s_close_VerIvod(stream_record* s) {
  VerIvod* w = widget_of(s);
  static_cast<verivod_record*>(s)->widget = nullptr;
  if (w != nullptr) w->text_stream = nullptr;
  return 0;
}

std::int32_t s_write_VerIvod(stream_record* s, const void* bytes, std::int32_t length) {
  VerIvod* w = widget_of(s);
  return w != nullptr ? w->_s_write(s->handle, bytes, length) : -1;
}

std::int32_t s_read_VerIvod(stream_record* s, void* buffer, std::int32_t length) {
  VerIvod* w = widget_of(s);
  return w != nullptr ? w->_s_read(s->handle, buffer, length) : -1;
}

// Nothing is held back at this level: s_write_VerIvod has already put its codes into the sequence.
int s_flush_VerIvod(stream_record*) { return 0; }

s_table s_VerIvod = {'v', 0, nullptr, s_error_stream, s_close_VerIvod, s_write_VerIvod, s_read_VerIvod,
                     s_flush_VerIvod, s_error_send, s_error_receive, nullptr};
bool kind_registered = false;

// A list whose head is not a symbol matches no name; the comparison is exact, case included.
bool head_is(qn_sexp* list, const char* name) {
  qn_sexp* head = ::get_type(list) == SEXP_PAIR ? as_pair(list)->car : nullptr;
  const l_char* text = ::get_type(head) == SEXP_SYMBOL ? symbol_name(head) : nullptr;
  return text != nullptr && vobj_bytes(text) == name;
}

// The tags tagged text knows: their forms are laid out as text.
bool is_tag(qn_sexp* list) {
  for (const char* tag : {"FONT", "BR", "CENTER", "A"})
    if (head_is(list, tag)) return true;
  return false;
}

// One saved entry of the attribute stack: the status flags and groups an
// attribute form set, with the values they had before.
struct saved_entry {
  VObjectStatus status;
  std::uint32_t flags;
  _VerIvodStatus text;
  std::uint32_t groups;
};

}  // namespace

void VerIvod::open_stream() {
  if (!kind_registered) {
    insert_s_table(&s_VerIvod);
    kind_registered = true;
  }
  auto* record = new (d_alloc(sizeof(verivod_record))) verivod_record{};
  record->kind = &s_VerIvod;
  record->widget = this;
  text_stream = xx_s_open(record, 2, __FILE__, __LINE__);
  // Text arrives as internal codes.
  s_set_cm(text_stream, &int_cm);
}

std::int32_t VerIvod::_s_write(stream*, const void* data, std::int32_t bytes) {
  VOBJ_LOCK(this);
  if (!alive() || sequence == nullptr) {
    unlock(this);
    return -1;
  }
  // Only whole codes are taken: 10 bytes insert 2 codes and return 8. Fewer than 4 bytes, or a
  // negative count, insert nothing and return 0.
  const std::int32_t count = bytes > 0 ? bytes / 4 : 0;
  if (count > 0) {
    std::vector<std::uint32_t> codes(static_cast<std::size_t>(count));
    std::memcpy(codes.data(), data, static_cast<std::size_t>(count) * 4);
    tr_ptr out;
    tr_insert_string(&out, sequence, write_position.buf, write_position.index, count, write_ws, attributes, nullptr,
                     write_size, codes.data());
    // The next write goes on from the position the insert gave back, so successive prints line up
    // in order.
    write_position = out;
  }
  unlock(this);
  return count * 4;
}

std::int32_t VerIvod::_s_read(stream*, void* data, std::int32_t bytes) {
  VOBJ_LOCK(this);
  if (!alive() || sequence == nullptr) {
    unlock(this);
    return -1;
  }
  const int wanted = bytes > 0 ? bytes / 4 : 0;
  std::vector<std::uint32_t> codes(static_cast<std::size_t>(wanted));
  const int n = tr_copyout(sequence, write_position.buf, write_position.index, codes.data(), wanted);
  if (n > 0) {
    std::memcpy(data, codes.data(), static_cast<std::size_t>(n) * 4);
    // Reading moves the write position too: it steps over as many characters as were copied out,
    // with the sequence locked because the walk follows its buffers.
    tr_lock(sequence);
    tr_ptr p = write_position;
    _tr_ptr_regulation(sequence, &p);
    for (int i = 0; i < n && p.buf != nullptr; ++i) p = tr_ptr_next(sequence, p);
    _tr_ptr_regulation(sequence, &p);
    write_position = p;
    tr_unlock(sequence);
  }
  unlock(this);
  // 0 means no text was left at the position; -1 is kept for a widget that is gone or has no
  // sequence.
  return n > 0 ? n * 4 : 0;
}

std::int32_t VerIvod::set_qn_sexp(qnisp_env* env, qn_sexp* value) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return VERR_DESTROYED;
  }
  // Only the VText form can hold live widgets, so an embedded form is refused in the others.
  if (text_status.algorithm != VERIVOD_VTEXT || sequence == nullptr) {
    unlock(this);
    return VERR_INVALID_MODE;
  }
  vtr_obj* record = vtr_new_obj(env, value);
  tr_ptr out;
  // The size of -1 marks the element as an embedded object; vtr_put_box_line tests for a negative
  // size before it reads the style as a vtr_obj.
  tr_insert_string(&out, sequence, write_position.buf, write_position.index, 1, write_ws, attributes, record, -1,
                   nullptr);
  vtr_free_obj(record);
  write_position = out;
  unlock(this);
  return 0;
}

qn_sexp* VerIvod::tagged_text(qnisp_env*, qn_sexp* form) {
  VOBJ_LOCK(this);
  if (!alive() || sequence == nullptr) {
    unlock(this);
    return nullptr;
  }
  init_tr_html();
  tr_html_context c{};
  c.tag_env = html_env;
  c.style = static_cast<lc_writing_style*>(write_ws);
  c.size = write_size;
  c.sequence = sequence;
  c.pos = write_position;
  tr_lock(sequence);
  tr_ptr at = write_position;
  _tr_ptr_regulation(sequence, &at);
  // Finds the character just before the write position. A null buffer stands for the end of the
  // text: with a last buffer of 2 characters it takes index 1. With no character before it,
  // last_char is 0.
  const tr_ptr before = at.buf != nullptr ? tr_ptr_prev(sequence, at) : tr_last_buf(sequence) != nullptr
      ? tr_ptr{tr_last_buf(sequence), tr_last_buf(sequence)->count - 1} : tr_ptr{nullptr, 0};
  const tr_char_element* previous = before.buf != nullptr ? tr_ptr_char(before) : nullptr;
  c.last_char = previous != nullptr ? previous->code : 0;
  tr_unlock(sequence);
  qn_sexp* v = tr_html_into(&c, form, attributes);
  write_position = c.pos;
  unlock(this);
  return v;
}

// Walks the value and sends each element its own way: attribute forms change the widget, tags go
// to tagged_text, other forms headed by a symbol become embedded objects, other lists are walked
// in turn, and the rest is printed. Every exit from the walk passes through the flush and the
// restoring at the end.
std::int32_t VerIvod::set_qn_sexp_loop(qnisp_env* env, qn_sexp* value, std::int32_t print_flags) {
  GcScope scope("VerIvod_loop");
  content = value;
  std::vector<saved_entry> stack;
  std::int32_t result = 0;
  // Printed text may wait in the stream: it goes in before anything that
  // is inserted at the write position another way.
  auto flush = [&]() {
    if (text_stream != nullptr) s_flush(text_stream);
  };
  auto space = [&](bool printed) {
    if (printed && text_stream != nullptr) print_sexp(text_stream, n_get_string(" "), 0x200);
  };
  auto restore = [&](const saved_entry& e) {
    if (e.flags != 0) set_status(&e.status, e.flags);
    if (e.groups != 0) set_qntext_status(&e.text, e.groups);
  };
  // The loop over one list; false ends the whole content.
  auto loop = [&](auto& self, qn_sexp* list) -> bool {
    // Spaces go between the elements of one list.
    bool printed = false;
    for (qn_sexp* l = list; ::get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
      qn_sexp* element = as_pair(l)->car;
      if (::get_type(element) == SEXP_PAIR && ::get_type(as_pair(element)->car) == SEXP_SYMBOL) {
        if (head_is(element, "VerIvodAttr")) {
          const qn_sym_field* attrs = as_symbol(as_pair(element)->car)->fields;
          VObjectStatus st;
          VObject::FreeList* free_list = nullptr;
          const std::uint32_t flags = get_sts_from_sf(env, &st, 0, attrs, &free_list);
          vobj_free_list_release(free_list);
          // Starting from the current record keeps the alignment, direction and pitch that the
          // form leaves out.
          _VerIvodStatus text = text_status;
          std::uint32_t groups = 0;
          const char* bad = nullptr;
          // One unknown value drops all text attributes of this form; its object status flags
          // still apply.
          if (VerIvod_get_qntext_from_sf(attrs, &text, &groups, &bad) != 0) groups = 0;
          // Text printed earlier must enter the sequence before the attributes change, because
          // _s_write uses those in force when it runs.
          flush();
          // Without "stack" nothing is saved, so the change outlasts this call. The old values
          // must be read before the new ones are set.
          if (vobj_attr(attrs, "stack") != nullptr) {
            saved_entry e{};
            e.flags = flags;
            e.groups = groups;
            if (flags != 0) get_status(&e.status, flags);
            if (groups != 0) get_qntext_status(&e.text, groups);
            stack.push_back(e);
          }
          if (flags != 0) set_status(&st, flags);
          if (groups != 0) set_qntext_status(&text, groups);
          continue;
        }
        if (head_is(element, "VerIvodPop")) {
          flush();
          // A pop with nothing saved is ignored.
          if (!stack.empty()) {
            restore(stack.back());
            stack.pop_back();
          }
          continue;
        }
        if (is_tag(element)) {
          // The space is printed before the flush so that it lands ahead of the tagged text.
          space(printed);
          flush();
          qn_sexp* v = tagged_text(env, element);
          printed = true;
          if (::get_type(v) == SEXP_ERROR) {
            if (text_stream != nullptr) print_sexp(text_stream, v, print_flags);
            result = -1;
            return false;
          }
          continue;
        }
        // No space is put before an embedded form, but the text after it gets one, since printed
        // becomes true.
        flush();
        const std::int32_t r = set_qn_sexp(env, element);
        if (r < 0) {
          result = r;
          return false;
        }
        printed = true;
        continue;
      }
      if (::get_type(element) == SEXP_PAIR) {
        space(printed);
        // The inner list starts with its own printed flag, so no double space arises: ("a" ("b"
        // "c") "d") reads a b c d.
        if (!self(self, element)) return false;
        printed = true;
        continue;
      }
      if (::get_type(element) == SEXP_NULL) continue;
      space(printed);
      if (text_stream != nullptr) print_sexp(text_stream, element, static_cast<std::uint32_t>(print_flags));
      printed = true;
      // The error is shown in the text first, and then ends the whole content.
      if (::get_type(element) == SEXP_ERROR) {
        result = -1;
        return false;
      }
    }
    return true;
  };
  // The value itself is taken as a list of elements, never as a form, so a single tag or creator
  // form must come wrapped in a list.
  if (::get_type(value) == SEXP_PAIR) {
    loop(loop, value);
  } else if (::get_type(value) != SEXP_NULL && text_stream != nullptr) {
    print_sexp(text_stream, value, static_cast<std::uint32_t>(print_flags));
  }
  flush();
  // Entries that were not popped are undone newest first, after an error too, so where they
  // overlap the oldest values win.
  while (!stack.empty()) {
    restore(stack.back());
    stack.pop_back();
  }
  content = nullptr;
  return result;
}
