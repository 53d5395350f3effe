// The delay stack of a reader context and the in-place re-typing of its
// placeholders: a placeholder becomes a pair when a datum arrives (with a
// new placeholder for the rest of a list), null when its list ends, or an
// error when the list is broken off.
#include "lang/reader/parse_internal.h"

#include "lang/heap/heap.h"
#include "lang/reader/lex.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/panic.h"

#include <cstring>

qn_sexp* xx_get_sexp(qz_file* ctx, int type, const char* file, int line) {
  qn_sexp* v = xx_alloc_sexp(type, file, line);
  if (ctx != nullptr) {
    v->source = ctx;
    v->line = ctx->token_line;
    ctx->current = v;
  }
  return v;
}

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

void retype(qn_sexp* value, int type) {
  const std::int32_t room = mem_header_of(value)->size;
  if (get_sexp_size(type) > room) er_panic("set_sexp(1)");
  std::memset(reinterpret_cast<char*>(value) + sizeof(qn_sexp), 0, room - sizeof(qn_sexp));
  value->type = static_cast<std::uint16_t>(type);
}

}  // namespace

void set_sexp(qz_file* ctx, int type, qn_sexp* value) {
  lock_mem();
  retype(value, type);
  value->flags = 0;
  value->source = ctx;
  value->line = ctx != nullptr ? ctx->token_line : 0;
  if (ctx != nullptr) ctx->current = value;
  unlock_mem();
}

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

qn_delay* new_placeholder(qz_file* ctx, int kind, qn_sexp* open_tag, std::int32_t level) {
  auto* d = as_delay(alloc_sexp(SEXP_DELAY));
  d->source = ctx;
  d->line = ctx->line;
  d->kind = kind;
  d->from.context = ctx;
  d->open_tag = open_tag;
  d->level = level;
  return d;
}

void push_placeholder(qz_file* ctx, qn_delay* placeholder) {
  placeholder->below = ctx->delay_top;
  ctx->delay_top = placeholder;
  ++ctx->stack_size;
}

qn_delay* qz_push_delay(qz_file* ctx, qn_sexp* from, int kind) {
  lock_mem();
  qn_delay* d = new_placeholder(ctx, kind, nullptr, 0);
  if (from != nullptr) {
    d->source = from->source;
    d->line = from->line;
  }
  push_placeholder(ctx, d);
  unlock_mem();
  return d;
}

int qz_pop_delay(qz_file* ctx) {
  qn_delay* d = ctx->delay_top;
  if (d == nullptr) return 0;
  ctx->delay_top = d->below;
  --ctx->stack_size;
  return d->kind;
}

void add_datum(qz_file* ctx, qn_sexp* datum, std::int32_t line) {
  qn_delay* top = ctx->delay_top;
  if (top == nullptr) return;
  const int kind = top->kind;
  qn_sexp* open_tag = top->open_tag;
  const std::int32_t level = top->level;
  lock_mem();
  qz_pop_delay(ctx);
  set_sexp(ctx, SEXP_PAIR, top);
  auto* pair = as_pair(top);
  pair->line = line;
  pair->car = datum;
  if (kind == kDelayListRest) {
    qn_delay* rest = new_placeholder(ctx, kDelayListRest, open_tag, level);
    pair->cdr = rest;
    push_placeholder(ctx, rest);
  }
  unlock_mem();
}

qn_sexp* parser_error(qz_file* ctx, std::uint32_t code, std::int32_t line, const char* message,
                      const l_char* name1, const l_char* name2) {
  lock_mem();
  qn_sexp* detail = nullptr;
  if (name2 != nullptr) detail = cons(get_string(name2), detail);
  if (name1 != nullptr) detail = cons(get_string(name1), detail);
  detail = cons(n_get_string(message), detail);
  qn_sexp* error = get_error(ctx, line, code, _l_string_2(std_cm, "parser"), detail);
  error->source = ctx;
  error->line = line;
  unlock_mem();
  return error;
}

void placeholder_to_error(qz_file* ctx, qn_sexp* placeholder, std::uint32_t code, std::int32_t line,
                          const char* message) {
  lock_mem();
  over_write_sexp(placeholder, parser_error(ctx, code, line, message));
  unlock_mem();
}

void set_reader_level(qz_file* ctx, std::int32_t level) {
  if (level == kDelayLevelSexp) {
    ctx->flags |= kReadSexp;
  } else if ((ctx->flags & kReadSexp) != 0) {
    ctx->flags &= ~kReadSexp;
    if (ctx->state != kLexTagInside) ctx->state = kLexXmlItems;
  }
}

void level_from_top(qz_file* ctx) { set_reader_level(ctx, ctx->delay_top != nullptr ? ctx->delay_top->level : 0); }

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
