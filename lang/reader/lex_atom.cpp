// Finished atoms of the S-expression level become values: numbers with
// their units, symbols, error atoms, strings and raw blocks. Each value has
// the context as its source and the token's first line as its line, and
// becomes the context's current value.
#include "lang/reader/lex.h"

#include "lang/heap/heap.h"
#include "lang/reader/lex_number.h"
#include "runtime/system/panic.h"

#include <cstdio>

namespace {

bool is_digit(l_char c) { return c >= '0' && c <= '9'; }
bool is_sign(l_char c) { return c == '+' || c == '-'; }

}  // namespace

// Callers that go on to allocate a name, text or unit take the heap lock before this call and hold
// it until the last field is filled, so no collection runs while the value is half built.
qn_sexp* lex_value(qz_file* ctx, int type) {
  qn_sexp* v = alloc_sexp(type);
  v->source = ctx;
  v->line = ctx->token_line;
  ctx->current = v;
  return v;
}

// The first three characters decide, with 0 standing for those past the end. A sign belongs to a
// number only when a digit follows: "-0.5" and "-12" go to token_number, "-017" to token_oct_hex,
// "-" and "-a" to token_symbol. An empty token panics.
int get_token(qz_file* ctx) {
  const int n = ctx->token_length;
  if (n == 0) {
    std::printf("get_token(1)\n");
    er_panic("get_token(1)");
  }
  const l_char* t = ctx->token;
  const l_char c0 = t[0];
  const l_char c1 = n > 1 ? t[1] : 0;
  const l_char c2 = n > 2 ? t[2] : 0;
  if (c0 >= '1' && c0 <= '9') return token_number(ctx);
  if (c0 == '0') return c1 == '.' ? token_number(ctx) : token_oct_hex(ctx);
  if (is_sign(c0)) {
    if (c1 == '0') return c2 == '.' ? token_number(ctx) : token_oct_hex(ctx);
    if (c1 >= '1' && c1 <= '9') return token_number(ctx);
    return token_symbol(ctx);
  }
  // Exactly these two characters make an error atom; "%Ex" is a symbol.
  if (n == 2 && c0 == '%' && c1 == 'E') return token_error(ctx);
  return token_symbol(ctx);
}

namespace {

int number_value(qz_file* ctx, const lex_number& number) {
  lock_mem();
  if (number.floating) {
    auto* v = as_floating(lex_value(ctx, SEXP_FLOATING));
    v->value = number.real;
    // What follows the number is its unit: "12.5px" has unit_start 4, so "px" is copied.
    if (number.unit_start < ctx->token_length) v->unit = token_copy_range(ctx, number.unit_start, ctx->token_length);
  } else {
    auto* v = as_integer(lex_value(ctx, SEXP_INTEGER));
    v->value = number.integer;
    if (number.unit_start < ctx->token_length) v->unit = token_copy_range(ctx, number.unit_start, ctx->token_length);
  }
  unlock_mem();
  return kTokDatum;
}

}  // namespace

int token_number(qz_file* ctx) { return number_value(ctx, scan_sexp_number(ctx->token, ctx->token_length)); }

int token_oct_hex(qz_file* ctx) { return number_value(ctx, scan_sexp_oct_hex(ctx->token, ctx->token_length)); }

int token_symbol(qz_file* ctx) {
  // No value is made and ctx->current is left alone. The characters stay in the token buffer for
  // read_bracket, which learns their kind from text_type.
  if (ctx->text_only) {
    ctx->text_type = SEXP_SYMBOL;
    return kTokDatum;
  }
  lock_mem();
  auto* v = as_symbol(lex_value(ctx, SEXP_SYMBOL));
  v->name = token_copy(ctx);
  unlock_mem();
  return kTokDatum;
}

int token_text(qz_file* ctx, std::uint16_t flags) {
  if (ctx->text_only) {
    ctx->text_type = SEXP_STRING;
    return kTokDatum;
  }
  lock_mem();
  auto* v = as_string(lex_value(ctx, SEXP_STRING));
  v->flags = flags;
  v->text = token_copy(ctx);
  unlock_mem();
  return kTokDatum;
}

int token_error(qz_file* ctx) {
  static const l_char kEmpty[1] = {0};
  lock_mem();
  // Unlike lex_error, this queues nothing on ctx->pending: the error is itself the current value,
  // though it still counts in errors_made.
  qn_sexp* v = get_error(ctx, ctx->token_line, 0, kEmpty, nullptr);
  v->source = ctx;
  v->line = ctx->token_line;
  ctx->current = v;
  ++ctx->errors_made;
  unlock_mem();
  return kTokErrorAtom;
}

// A sign needs a digit right after it, so "+", "+.5" and ".5" do not qualify.
bool is_number_start(const l_char* t, int n) {
  if (n == 0) return false;
  if (is_digit(t[0])) return true;
  return n > 1 && is_sign(t[0]) && is_digit(t[1]);
}
