// Replies: "<Result> N value</Result>" lines under the output lock, framed
// by code-set switches when the value's text needs another code set than
// the stream's.
#include "host/interp/interp_internal.h"
#include "host/stream.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"

namespace {

// Bounds the walk over a value's texts; a deeper or longer value is
// printed in the stream's own code set ("&cx" escapes carry the rest).
constexpr int kCodeWalkDepth = 64;
constexpr int kCodeWalkCells = 100000;

struct code_walk {
  code_manager* cm;
  void* state;
  int cells;
  bool foreign;  // some character the stream's code set cannot carry
};

void check_text(code_walk* w, const l_char* text) {
  if (text == nullptr || w->foreign) return;
  unsigned char out[16];
  for (; *text != 0; ++text) {
    if (*text >= 0 && *text < 0x80) continue;
    if (w->cm == nullptr || w->cm->encode(out, w->state, *text) == 0) {
      w->foreign = true;
      return;
    }
  }
}

void walk(code_walk* w, qn_sexp* value, int depth) {
  while (value != nullptr && !w->foreign && depth < kCodeWalkDepth && ++w->cells < kCodeWalkCells) {
    switch (raw_type(value)) {
      case SEXP_PAIR:
        walk(w, as_pair(value)->car, depth + 1);
        value = as_pair(value)->cdr;
        continue;
      case SEXP_STRING:
        check_text(w, as_string(value)->text);
        return;
      case SEXP_SYMBOL:
        check_text(w, as_symbol(value)->name);
        for (qn_sym_field* f = as_symbol(value)->fields; f != nullptr; f = f->next) {
          check_text(w, f->name);
          check_text(w, f->value);
        }
        return;
      case SEXP_ERROR:
        check_text(w, as_error(value)->function_name);
        walk(w, as_error(value)->detail, depth + 1);
        return;
      default:
        return;
    }
  }
}

// One reply on one stream; false when a write failed.
bool reply_on(qn_interpreter* qni, stream* s, std::int32_t line, qn_sexp* value, bool with_value) {
  code_manager* needed = needed_code_manager(s, value);
  lock_qni_out(qni);
  int error = 0;
  code_manager* previous = nullptr;
  if (needed != nullptr) {
    previous = s_get_cm(s);
    e_printf(s, &error, "&cx%x;", static_cast<unsigned>(needed->lccode));
    s_set_cm(s, needed);
    e_printf(s, &error, "\n");
    qni->flags &= ~kFlagAnnounceCodeSet;
  }
  std::int32_t silent = qni->silent_count;
  qni->silent_count = -1;
  if ((qni->flags & kFlagAnnounceCodeSet) != 0) {
    if (code_manager* cm = s_get_cm(s)) e_printf(s, &error, "&cx%x;", static_cast<unsigned>(cm->lccode));
    qni->flags &= ~kFlagAnnounceCodeSet;
  }
  if (qni->result_wrapping != 0) e_printf(s, &error, "<Result> %i ", static_cast<int>(line));
  if (error == 0 && with_value) e_print_sexp(s, &error, value, qni->print_flags & ~kPrintFlagMaskedInReplies);
  e_printf(s, &error, qni->result_wrapping != 0 ? "</Result>\n" : "\n");
  if (s_flush(s) != 0 && error == 0) error = 32;
  if (previous != nullptr) {
    e_printf(s, &error, "&cx%x;", static_cast<unsigned>(previous->lccode));
    s_set_cm(s, previous);
    e_printf(s, &error, "\n");
    s_flush(s);
  }
  if (qni->state != kStateClosed) qni->silent_count = silent;
  unlock_qni_out(qni);
  return error == 0;
}

}  // namespace

code_manager* needed_code_manager(stream* s, qn_sexp* value) {
  code_walk w{s_get_cm(s), nullptr, 0, false};
  if (w.cm != nullptr) w.state = w.cm->open(nullptr);
  walk(&w, value, 0);
  if (w.cm != nullptr) w.cm->close(nullptr, w.state);
  if (!w.foreign) return nullptr;
  return s_get_cm(s) == &utf8_cm ? nullptr : &utf8_cm;
}

void reply(qn_interpreter* qni, std::int32_t line, qn_sexp* value) {
  if (qni->state == kStateClosed) return;
  qni->flags |= kFlagReplying;
  bool is_err = raw_type(value) == SEXP_ERROR;
  // Errors of group 0x14 (stops and cancellations) carry no value.
  bool with_value = !(is_err && ((as_error(value)->code >> 8) & 0xFF) == 0x14);
  stream* out = qni->output;
  if (out != nullptr && !reply_on(qni, out, line, value, with_value) && qni->output == out) {
    qni->output = nullptr;
    if (qni->error == out) qni->error = nullptr;
    s_close(out);
  }
  stream* err = qni->error;
  if (is_err && err != nullptr && err != out && !reply_on(qni, err, line, value, with_value) && qni->error == err) {
    qni->error = nullptr;
    s_close(err);
  }
  qni->flags &= ~kFlagReplying;
}
