// The delay stack of a reader context and the in-place re-typing of its
// placeholders: a placeholder becomes a pair when a datum arrives (with a
// new placeholder for the rest of a list), null when its list ends, or an
// error when the list is broken off.
#include "lang/reader/parse_internal.h"

#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/lex.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/panic.h"

#include <cstring>

// Besides stamping the position, this records the value as ctx->current, which is where
// apply_token and the error field reader pick up a token's value.
qn_sexp* xx_get_sexp(qz_file* ctx, int type, const char* file, int line) {
  qn_sexp* v = xx_alloc_sexp(type, file, line);
  if (ctx != nullptr) {
    v->source = ctx;
    v->line = ctx->token_line;
    ctx->current = v;
  }
  return v;
}

// Leaves ctx->current alone, so a value made here does not displace the token's own.
qn_sexp* xx_get_sexp_inh(qz_file* ctx, int type, qn_sexp* from, const char* file, int line) {
  qn_sexp* v = xx_alloc_sexp(type, file, line);
  if (from != nullptr) {
    v->source = from->source;
    v->line = from->line;
  } else if (ctx != nullptr) {
    v->source = ctx;
    v->line = ctx->token_line;
  }
  return v;
}

namespace {

// The block keeps its address, so whatever points to it sees the new value. All bytes past the
// common header are zeroed: fields still needed must be read first, and a new pair starts with
// null car and cdr.
void retype(qn_sexp* value, int type) {
  const std::int32_t room = mem_header_of(value)->size;
  if (get_sexp_size(type) > room) er_panic("set_sexp(1)");
  std::memset(reinterpret_cast<char*>(value) + sizeof(qn_sexp), 0, room - sizeof(qn_sexp));
  value->type = static_cast<std::uint16_t>(type);
}

}  // namespace

// Replaces ctx->current too, so a caller that still needs the token's value takes it beforehand.
void set_sexp(qz_file* ctx, int type, qn_sexp* value) {
  lock_mem();
  retype(value, type);
  value->flags = 0;
  value->source = ctx;
  value->line = ctx != nullptr ? ctx->token_line : 0;
  if (ctx != nullptr) ctx->current = value;
  unlock_mem();
}

// Unlike set_sexp, this keeps the value's flags and does not touch ctx->current.
void set_sexp_inh(qz_file* ctx, int type, qn_sexp* value, qn_sexp* from) {
  lock_mem();
  retype(value, type);
  if (from != nullptr) {
    value->source = from->source;
    value->line = from->line;
  } else {
    value->source = ctx;
    value->line = ctx != nullptr ? ctx->token_line : 0;
  }
  unlock_mem();
}

qn_delay* new_placeholder(qz_file* ctx, int kind, std::int32_t level) {
  // Compact: a placeholder becomes a pair, null or (through a link) an
  // error, and a pair is the largest of these.
  auto* d = static_cast<qn_delay*>(xx_mmalloc(kReaderPlaceholderBytes, &gc_qz_sexp, __FILE__, __LINE__));
  d->type = SEXP_DELAY;
  d->source = ctx;
  // When a nested list is added, the outer list's new rest placeholder gets the line where that
  // list opened; cancel and end_of_input report their errors at that line.
  d->line = ctx->line;
  d->kind = kind;
  d->from.context = ctx;
  d->level = level;
  return d;
}

void push_placeholder(qz_file* ctx, qn_delay* placeholder, qn_sexp* open_tag) {
  lock_mem();
  // Doubles when full: the 17th entry grows the block from 16 to 32.
  if (ctx->stack_size == ctx->delay_capacity) {
    const std::int32_t capacity = ctx->delay_capacity == 0 ? 16 : ctx->delay_capacity * 2;
    const std::int64_t bytes = static_cast<std::int64_t>(capacity) * sizeof(qz_delay_entry);
    ctx->delay_stack = static_cast<qz_delay_entry*>(
        ctx->delay_stack == nullptr ? mmalloc(bytes, &gc_text) : mrealloc(ctx->delay_stack, bytes, &gc_text));
    ctx->delay_capacity = capacity;
  }
  ctx->delay_stack[ctx->stack_size++] = qz_delay_entry{placeholder, open_tag};
  ctx->delay_top = placeholder;
  unlock_mem();
}

qn_sexp* top_open_tag(const qz_file* ctx) {
  return ctx->stack_size > 0 ? ctx->delay_stack[ctx->stack_size - 1].open_tag : nullptr;
}

// Only stacks the placeholder, at the XML level and without an open tag; linking it into the data
// is left to the caller.
qn_delay* qz_push_delay(qz_file* ctx, qn_sexp* from, int kind) {
  lock_mem();
  qn_delay* d = new_placeholder(ctx, kind, 0);
  if (from != nullptr) {
    d->source = from->source;
    d->line = from->line;
  }
  push_placeholder(ctx, d, nullptr);
  unlock_mem();
  return d;
}

// The placeholder itself is not changed, so the caller still has to re-type it. Its open tag goes
// with the entry and must be read before the pop.
int qz_pop_delay(qz_file* ctx) {
  qn_delay* d = ctx->delay_top;
  if (d == nullptr) return 0;
  ctx->delay_stack[--ctx->stack_size] = qz_delay_entry{nullptr, nullptr};
  ctx->delay_top = ctx->stack_size > 0 ? ctx->delay_stack[ctx->stack_size - 1].placeholder : nullptr;
  return d->kind;
}

// For "(a b)" the placeholder P0 becomes (a . P1), P1 becomes (b . P2), and ")" turns P2 into
// null. A one-datum placeholder gets no successor: after a quote, x makes it (x), completing
// (quote x), and the next datum goes to the enclosing list.
void add_datum(qz_file* ctx, qn_sexp* datum, std::int32_t line) {
  qn_delay* top = ctx->delay_top;
  if (top == nullptr) return;
  // Kind, open tag and level are saved now because the pop and the re-typing erase them.
  const int kind = top->kind;
  qn_sexp* open_tag = top_open_tag(ctx);
  const std::int32_t level = top->level;
  lock_mem();
  qz_pop_delay(ctx);
  set_sexp(ctx, SEXP_PAIR, top);
  auto* pair = as_pair(top);
  pair->line = line;
  pair->car = datum;
  if (kind == kDelayListRest) {
    qn_delay* rest = new_placeholder(ctx, kDelayListRest, level);
    pair->cdr = rest;
    push_placeholder(ctx, rest, open_tag);
  }
  unlock_mem();
}

qn_sexp* parser_error(qz_file* ctx, std::uint32_t code, std::int32_t line, const char* message,
                      const l_char* name1, const l_char* name2) {
  lock_mem();
  qn_sexp* detail = nullptr;
  // Consed back to front, so the detail reads message, name1, name2.
  if (name2 != nullptr) detail = cons(get_string(name2), detail);
  if (name1 != nullptr) detail = cons(get_string(name1), detail);
  detail = cons(n_get_string(message), detail);
  qn_sexp* error = get_error(ctx, line, code, _l_string_2(std_cm, "parser"), detail);
  error->source = ctx;
  error->line = line;
  ++ctx->errors_made;
  unlock_mem();
  return error;
}

// Callers pop the placeholder first. As it is the tail of its list, input ending after "(a b"
// leaves (a b . error).
void placeholder_to_error(qz_file* ctx, qn_sexp* placeholder, std::uint32_t code, std::int32_t line,
                          const char* message) {
  lock_mem();
  qn_sexp* error = parser_error(ctx, code, line, message);
  if (mem_header_of(placeholder)->size >= get_sexp_size(SEXP_ERROR)) {
    over_write_sexp(placeholder, error);
  } else {
    // A compact placeholder has no room for the error: it becomes a link
    // to it, which reads as the error wherever it is held.
    retype(placeholder, SEXP_NULL);
    // The type is set directly because retype would panic on a block smaller than an error.
    placeholder->type = SEXP_ERROR;
    placeholder->source = error->source;
    placeholder->line = error->line;
    placeholder->flags = kSexpFlagErrorLink;
    static_cast<qn_error_link*>(placeholder)->error = as_error(error);
  }
  unlock_mem();
}

void set_reader_level(qz_file* ctx, std::int32_t level) {
  if (level == kDelayLevelSexp) {
    ctx->flags |= kReadSexp;
  } else if ((ctx->flags & kReadSexp) != 0) {
    ctx->flags &= ~kReadSexp;
    // Only a return from the S-expression level resets the state, and a tag still being read keeps
    // its place.
    if (ctx->state != kLexTagInside) ctx->state = kLexXmlItems;
  }
}

void level_from_top(qz_file* ctx) { set_reader_level(ctx, ctx->delay_top != nullptr ? ctx->delay_top->level : 0); }

// If a quote is waiting, the first error becomes its datum and the others go to the enclosing
// list. Once the data have ended, the errors are dropped.
void deliver_pending(qz_file* ctx) {
  lock_mem();
  while (ctx->pending != nullptr && raw_type(ctx->pending) == SEXP_PAIR) {
    auto* cell = as_pair(ctx->pending);
    ctx->pending = cell->cdr;
    add_datum(ctx, cell->car, cell->car != nullptr ? cell->car->line : ctx->line);
  }
  ctx->pending = nullptr;
  unlock_mem();
}
