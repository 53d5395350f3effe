// The token buffer: the characters of the token being read, in a collected
// block that the context keeps from token to token (grown by doubling). A
// value takes an exact copy of the text, so the buffer is reused and no
// token leaves spare room behind in the heap.
#include "lang/lex.h"

#include "lang/heap.h"

#include <cstring>

namespace {

constexpr std::int32_t kFirstCapacity = 10;
// A buffer grown beyond this by one long token is dropped afterwards.
constexpr std::int32_t kKeptCapacity = 64 * 1024;

void grow(qz_file* ctx) {
  const std::int32_t capacity = ctx->token_capacity == 0 ? kFirstCapacity : ctx->token_capacity * 2;
  const std::int32_t bytes = capacity * static_cast<std::int32_t>(sizeof(l_char));
  ctx->token = static_cast<l_char*>(ctx->token == nullptr ? mmalloc(bytes, &gc_text)
                                                          : mrealloc(ctx->token, bytes, &gc_text));
  ctx->token_capacity = capacity;
}

}  // namespace

void put_data(qz_file* ctx, l_char c) {
  // One place is kept for the terminator.
  if (ctx->token_length + 1 >= ctx->token_capacity) grow(ctx);
  ctx->token[ctx->token_length++] = c;
}

void reset_yytext(qz_file* ctx) { ctx->token_length = 0; }

void token_head(qz_file* ctx) {
  if (ctx->token_capacity > kKeptCapacity) {
    ctx->token = nullptr;
    ctx->token_capacity = 0;
  }
  ctx->token_length = 0;
  ctx->current = nullptr;
  ctx->token_line = ctx->line;
}

l_char* token_copy_range(qz_file* ctx, int from, int to) {
  const int n = to > from ? to - from : 0;
  auto* text = static_cast<l_char*>(mmalloc((n + 1) * static_cast<std::int32_t>(sizeof(l_char)), &gc_text));
  if (n > 0) std::memcpy(text, ctx->token + from, static_cast<std::size_t>(n) * sizeof(l_char));
  text[n] = 0;
  return text;
}

l_char* token_copy(qz_file* ctx) { return token_copy_range(ctx, 0, ctx->token_length); }

const l_char* token_terminated(qz_file* ctx) {
  if (ctx->token_length + 1 >= ctx->token_capacity) grow(ctx);
  ctx->token[ctx->token_length] = 0;
  return ctx->token;
}
