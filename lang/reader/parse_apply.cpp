// The parser's rules: each token read from a context changes its delay
// stack. Data are added to the list on top; "(", "'" and open tags open
// lists; ")" and end tags close them; the end of input or a cancel closes
// every open list; anything out of place becomes an error in the data.
//
// Lists are bounded in depth (reader_limits::max_depth): a list that would
// go deeper is replaced by an error, and its tokens are dropped up to its
// end, so that no reader of the data has to go deeper than the limit.
#include "lang/reader/parse_internal.h"

#include "lang/heap/heap.h"
#include "lang/reader/lex.h"
#include "runtime/charcode/code_manager.h"

#include <cstring>

namespace {

bool inside_list(const qz_file* ctx) { return ctx->stack_size > 1; }

void add_error_at(qz_file* ctx, std::int32_t line, std::uint32_t code, const char* message,
                  const l_char* name1 = nullptr, const l_char* name2 = nullptr) {
  lock_mem();
  add_datum(ctx, parser_error(ctx, code, line, message, name1, name2), line);
  unlock_mem();
}

void add_error(qz_file* ctx, std::uint32_t code, const char* message, const l_char* name1 = nullptr,
               const l_char* name2 = nullptr) {
  add_error_at(ctx, ctx->line, code, message, name1, name2);
}

// ---- Lists too deep ----

void push_skip_level(qz_file* ctx, std::int32_t level) {
  if (ctx->skip_depth + 1 > ctx->skip_capacity) {
    const std::int32_t capacity = ctx->skip_capacity == 0 ? 64 : ctx->skip_capacity * 2;
    ctx->skip_levels = static_cast<unsigned char*>(ctx->skip_levels == nullptr
                                                       ? mmalloc(capacity, &gc_text)
                                                       : mrealloc(ctx->skip_levels, capacity, &gc_text));
    ctx->skip_capacity = capacity;
  }
  ctx->skip_levels[ctx->skip_depth++] = level == kDelayLevelSexp ? 1 : 0;
  set_reader_level(ctx, level);
}

std::int32_t skip_level(const qz_file* ctx) {
  return ctx->skip_levels[ctx->skip_depth - 1] != 0 ? kDelayLevelSexp : 0;
}

bool too_deep(qz_file* ctx, std::int32_t level) {
  if (ctx->stack_size <= get_reader_limits().max_depth) return false;
  add_error(ctx, kErrTooDeep, "nesting too deep", ctx->file_name);
  push_skip_level(ctx, level);
  return true;
}

// Tokens inside a list that was too deep: only the nesting is followed.
// False for the tokens that end the skipping and are applied as usual.
bool skip_token(qz_file* ctx, int token) {
  const bool had_errors = ctx->pending != nullptr;
  ctx->pending = nullptr;
  switch (token) {
    case kTokCancel: case kTokNothing: case kTokClosed:
      if (token == kTokNothing && had_errors) return true;
      ctx->skip_depth = 0;
      return false;
    case kTokOpen:
      push_skip_level(ctx, kDelayLevelSexp);
      return true;
    case kTokTagOpen:
      push_skip_level(ctx, 0);
      return true;
    case kTokClose: case kTokTagEnd:
      if (--ctx->skip_depth == 0) {
        level_from_top(ctx);
      } else {
        set_reader_level(ctx, skip_level(ctx));
      }
      return true;
    case kTokQuote:
      return true;
    default:
      set_reader_level(ctx, skip_level(ctx));
      return true;
  }
}

// ---- Opening and closing lists ----

void open_list(qz_file* ctx, qn_sexp* open_tag, std::int32_t level) {
  lock_mem();
  qn_delay* list = new_placeholder(ctx, kDelayListRest, level);
  add_datum(ctx, list, ctx->line);
  push_placeholder(ctx, list, open_tag);
  unlock_mem();
  set_reader_level(ctx, level);
}

void open_quote(qz_file* ctx) {
  if (ctx->stack_size > get_reader_limits().max_depth) {
    add_error(ctx, kErrTooDeep, "nesting too deep", ctx->file_name);
    return;
  }
  lock_mem();
  qn_sexp* quote = get_symbol(_l_string_2(std_cm, "quote"));
  quote->source = ctx;
  quote->line = ctx->line;
  qn_delay* datum = new_placeholder(ctx, kDelayOneDatum, kDelayLevelSexp);
  add_datum(ctx, cons(quote, datum), ctx->line);
  push_placeholder(ctx, datum, nullptr);
  unlock_mem();
  set_reader_level(ctx, kDelayLevelSexp);
}

// Pops the top placeholder and ends its list; the open tag it had.
qn_sexp* end_list(qz_file* ctx) {
  qn_delay* top = ctx->delay_top;
  qn_sexp* open_tag = top_open_tag(ctx);
  lock_mem();
  qz_pop_delay(ctx);
  set_sexp(ctx, SEXP_NULL, top);
  unlock_mem();
  return open_tag;
}

void close_list(qz_file* ctx) {
  if (!inside_list(ctx)) {
    add_error(ctx, kErrTooManyClose, "too many )");
  } else {
    end_list(ctx);
  }
  level_from_top(ctx);
}

void open_tag(qz_file* ctx, qn_sexp* tag) {
  if (too_deep(ctx, 0)) return;
  lock_mem();
  ctx->work = tag;
  open_list(ctx, tag, 0);
  add_datum(ctx, tag, tag->line);
  ctx->work = nullptr;
  unlock_mem();
}

void one_element_tag(qz_file* ctx, qn_sexp* tag) {
  lock_mem();
  add_datum(ctx, cons(tag, nullptr), tag->line);
  unlock_mem();
  level_from_top(ctx);
}

void end_tag(qz_file* ctx, const l_char* name) {
  if (!inside_list(ctx)) {
    add_error(ctx, kErrTagMismatch, "not correspond tag ( to", name);
  } else {
    qn_sexp* open = end_list(ctx);
    if (open == nullptr) {
      add_error(ctx, kErrTagMismatch, "not correspond tag ( to", name);
    } else if (l_strcmp(symbol_name(open), name) != 0) {
      add_error(ctx, kErrTagMismatch, "not correspond tag", symbol_name(open), name);
    }
  }
  level_from_top(ctx);
}

void cancel(qz_file* ctx) {
  if (!inside_list(ctx)) {
    add_error_at(ctx, ctx->delay_top->line, kErrCancelledRead, "cancel");
    return;
  }
  while (inside_list(ctx)) {
    qn_delay* top = ctx->delay_top;
    qz_pop_delay(ctx);
    placeholder_to_error(ctx, top, kErrCancelledRead, ctx->delay_top->line, "cancel");
  }
  level_from_top(ctx);
}

void end_of_input(qz_file* ctx) {
  while (ctx->delay_top != nullptr) {
    qn_delay* top = ctx->delay_top;
    qz_pop_delay(ctx);
    if (ctx->delay_top == nullptr) {
      set_sexp(ctx, SEXP_NULL, top);
    } else {
      placeholder_to_error(ctx, top, kErrNoClose, ctx->delay_top->line, "no ) for (");
    }
  }
  level_from_top(ctx);
}

}  // namespace

void apply_token(qz_file* ctx, int token) {
  if (ctx->delay_top == nullptr) {
    // The data have ended; nothing more can be added.
    ctx->pending = nullptr;
    return;
  }
  if (ctx->skip_depth > 0 && skip_token(ctx, token)) return;
  if (ctx->pending != nullptr) {
    // The errors queued with a token go where the token stood; a datum
    // that came with them (a string cut off by its line's end) comes first.
    if (token == kTokDatum && ctx->current != nullptr) {
      lock_mem();
      ctx->work = ctx->current;
      add_datum(ctx, ctx->current, ctx->current->line);
      ctx->work = nullptr;
      unlock_mem();
    }
    deliver_pending(ctx);
    if (token == kTokClosed) {
      end_of_input(ctx);
    } else {
      level_from_top(ctx);
    }
    return;
  }
  qn_sexp* value = ctx->current;
  switch (token) {
    case kTokDatum:
      add_datum(ctx, value, value != nullptr ? value->line : ctx->line);
      level_from_top(ctx);
      break;
    case kTokOpen:
      if (!too_deep(ctx, kDelayLevelSexp)) open_list(ctx, nullptr, kDelayLevelSexp);
      break;
    case kTokQuote:
      open_quote(ctx);
      break;
    case kTokClose:
      close_list(ctx);
      break;
    case kTokTagOpen:
      open_tag(ctx, value);
      break;
    case kTokTagCdata: case kTokTagPi: case kTokTagDecl: case kTokTagBracket: case kTokTagEmpty:
      one_element_tag(ctx, value);
      break;
    case kTokTagEnd:
      end_tag(ctx, token_terminated(ctx));
      break;
    case kTokErrorAtom: {
      auto* error = as_error(value);
      ctx->work = error;
      parse_error_fields(ctx, error);
      lock_mem();
      add_datum(ctx, error, error->line);
      ctx->work = nullptr;
      unlock_mem();
      deliver_pending(ctx);
      level_from_top(ctx);
      break;
    }
    case kTokCancel:
      cancel(ctx);
      break;
    case kTokNothing: case kTokClosed:
      end_of_input(ctx);
      break;
    default:
      add_error(ctx, kErrToken, "token error");
      level_from_top(ctx);
      break;
  }
}
