// The fields of a printed error after its "%E": "(", the site, the file,
// the line, the function name, the code, one complete datum (the detail)
// and ")". The detail is read at once, not lazily, with an explicit stack:
// lists, quoted data and errors nested in it (an error whose detail holds
// another error reads back whole) cannot deepen the task's stack.
#include "lang/reader/parse_internal.h"

#include "lang/heap/heap.h"
#include "lang/reader/lex.h"
#include "runtime/charcode/code_manager.h"

#include <vector>

namespace {

enum class frame_kind { error_fields, list, quote };

struct eager_frame {
  frame_kind kind;
  qn_error* error;  // error_fields: the error being filled
  int field;        // error_fields: the next field (0 "(" ... 6 detail, 7 ")")
  qn_sexp** slot;   // list, quote: where the datum (the list's first cell) goes
  qn_pair* tail;    // list: the last cell
};

class eager_reader {
 public:
  explicit eager_reader(qz_file* ctx) : ctx_(ctx) {}

  // Reads the error's fields; false when they are malformed.
  bool read(qn_error* error) {
    frames_.push_back(eager_frame{frame_kind::error_fields, error, 0, nullptr, nullptr});
    while (!frames_.empty()) {
      unlock_parse("parse_error_fields");
      const int token = qz_lex(ctx_);
      lock_parse();
      if (ctx_->pending != nullptr || !step(token)) {
        fail();
        return false;
      }
    }
    return true;
  }

 private:
  bool step(int token) {
    eager_frame& f = frames_.back();
    switch (f.kind) {
      case frame_kind::error_fields:
        return error_field(f, token);
      case frame_kind::list:
        return list_item(f, token);
      case frame_kind::quote: {
        qn_sexp** slot = f.slot;
        frames_.pop_back();
        return start_datum(token, slot);
      }
    }
    return false;
  }

  bool error_field(eager_frame& f, int token) {
    qn_error* e = f.error;
    qn_sexp* v = ctx_->current;
    switch (f.field) {
      case 0:
        if (token != kTokOpen) return false;
        break;
      case 1: case 2: case 4:
        if (token != kTokDatum || raw_type(v) != SEXP_STRING) return false;
        (f.field == 1 ? e->site : f.field == 2 ? e->file : e->function_name) = as_string(v)->text;
        break;
      case 3: case 5:
        if (token != kTokDatum || raw_type(v) != SEXP_INTEGER) return false;
        if (f.field == 3) {
          e->error_line = static_cast<std::int32_t>(as_integer(v)->value);
        } else {
          e->code = static_cast<std::uint32_t>(as_integer(v)->value);
        }
        break;
      case 6: {
        ++f.field;
        return start_datum(token, &e->detail);
      }
      default:
        if (token != kTokClose) return false;
        frames_.pop_back();
        return true;
    }
    ++f.field;
    return true;
  }

  bool list_item(eager_frame& f, int token) {
    if (token == kTokClose) {
      frames_.pop_back();
      return true;
    }
    if (token == kTokCancel) {
      qn_sexp* error = parser_error(ctx_, kErrCancelElement, ctx_->line, "cancel");
      *append(f) = error;
      return true;
    }
    return start_datum(token, append(f));
  }

  // A new last cell of the list; where its element goes.
  qn_sexp** append(eager_frame& f) {
    lock_mem();
    auto* cell = as_pair(cons(nullptr, nullptr));
    cell->source = ctx_;
    cell->line = ctx_->line;
    if (f.tail == nullptr) {
      *f.slot = cell;
    } else {
      f.tail->cdr = cell;
    }
    f.tail = cell;
    unlock_mem();
    return &cell->car;
  }

  // One datum that starts with the token, into the slot.
  bool start_datum(int token, qn_sexp** slot) {
    if (static_cast<int>(frames_.size()) >= get_reader_limits().max_depth) return false;
    switch (token) {
      case kTokDatum:
        *slot = ctx_->current;
        return true;
      case kTokOpen:
        *slot = nullptr;
        frames_.push_back(eager_frame{frame_kind::list, nullptr, 0, slot, nullptr});
        return true;
      case kTokQuote: {
        lock_mem();
        qn_sexp* quote = get_symbol(_l_string_2(std_cm, "quote"));
        auto* rest = as_pair(cons(nullptr, nullptr));
        *slot = cons(quote, rest);
        unlock_mem();
        frames_.push_back(eager_frame{frame_kind::quote, nullptr, 0, &rest->car, nullptr});
        return true;
      }
      case kTokErrorAtom:
        *slot = ctx_->current;
        frames_.push_back(eager_frame{frame_kind::error_fields, as_error(ctx_->current), 0, nullptr, nullptr});
        return true;
      default:
        return false;
    }
  }

  void fail() {
    for (eager_frame& f : frames_) {
      if (f.kind != frame_kind::error_fields) continue;
      f.error->code = kErrMalformedError;
      f.error->detail = nullptr;
    }
  }

  qz_file* ctx_;
  std::vector<eager_frame> frames_;
};

}  // namespace

void parse_error_fields(qz_file* ctx, qn_error* error) {
  eager_reader reader(ctx);
  reader.read(error);
}
