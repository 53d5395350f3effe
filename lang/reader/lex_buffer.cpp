// The token buffer: the characters of the token being read, in a collected
// block that the context keeps from token to token (grown by doubling). A
// value takes an exact copy of the text, so the buffer is reused and no
// token leaves spare room behind in the heap.
#include "lang/reader/lex.h"

#include "lang/heap/heap.h"

#include <cstring>

namespace {

constexpr std::int32_t kFirstCapacity = 10;
// A buffer grown beyond this by one long token is dropped afterwards.
constexpr std::int32_t kKeptCapacity = 64 * 1024;

}  // namespace

void grow_token(qz_file* ctx) {
  const std::int32_t capacity = ctx->token_capacity == 0 ? kFirstCapacity : ctx->token_capacity * 2;
  const std::int32_t bytes = capacity * static_cast<std::int32_t>(sizeof(l_char));
  ctx->token = static_cast<l_char*>(ctx->token == nullptr ? mmalloc(bytes, &gc_text)
                                                          : mrealloc(ctx->token, bytes, &gc_text));
  ctx->token_capacity = capacity;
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
  if (ctx->token_length + 1 >= ctx->token_capacity) grow_token(ctx);
  ctx->token[ctx->token_length] = 0;
  return ctx->token;
}

l_char* shared_name(qz_file* ctx, const l_char* text, int length) {
  for (l_char* name : ctx->names) {
    if (name == nullptr) continue;
    int i = 0;
    while (i < length && name[i] == text[i]) ++i;
    if (i == length && name[i] == 0) return name;
  }
  auto* copy = static_cast<l_char*>(mmalloc((length + 1) * static_cast<std::int32_t>(sizeof(l_char)), &gc_text));
  if (length > 0) std::memcpy(copy, text, static_cast<std::size_t>(length) * sizeof(l_char));
  copy[length] = 0;
  ctx->names[ctx->next_name] = copy;
  ctx->next_name = (ctx->next_name + 1) % kNameCacheSize;
  return copy;
}
