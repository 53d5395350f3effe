// The token buffer: the characters of the token being read, in a collected
// block that the context keeps from token to token (grown by doubling, up
// to the longest token the reader limits allow). A
// value takes an exact copy of the text, so the buffer is reused and no
// token leaves spare room behind in the heap.
#include "lang/reader/lex.h"

#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/reader/read_context.h"

#include <cstring>

namespace {

constexpr std::int32_t kFirstCapacity = 10;
// A buffer grown beyond this by one long token is dropped afterwards.
constexpr std::int32_t kKeptCapacity = 64 * 1024;

}  // namespace

namespace {

// The token outgrew the longest token or memory: its text is dropped from
// here on (the last place is overwritten), and the token reads as the
// "token too long" error.
void drop_rest_of_token(qz_file* ctx) {
  if (!ctx->token_too_long) {
    ctx->token_too_long = true;
    lex_error(ctx, kErrTokenTooLong, "token too long", kLexFileName, nullptr);
  }
  ctx->token_length = ctx->token_capacity - 2;
}

}  // namespace

void grow_token(qz_file* ctx) {
  if (ctx->token_too_long) {
    drop_rest_of_token(ctx);
    return;
  }
  // The longest token and its terminator.
  const std::int64_t most = get_reader_limits().max_token_length + 1;
  if (ctx->token_capacity >= most && ctx->token_capacity >= kFirstCapacity) {
    drop_rest_of_token(ctx);
    return;
  }
  std::int64_t capacity = ctx->token_capacity == 0 ? kFirstCapacity : std::int64_t{ctx->token_capacity} * 2;
  if (capacity > most) capacity = most > kFirstCapacity ? most : kFirstCapacity;
  const std::int64_t bytes = capacity * static_cast<std::int64_t>(sizeof(l_char));
  void* grown = ctx->token == nullptr ? mmalloc_or_null(bytes, &gc_text) : mrealloc_or_null(ctx->token, bytes, &gc_text);
  if (grown == nullptr) {
    if (ctx->token == nullptr) grown = mmalloc(kFirstCapacity * static_cast<std::int64_t>(sizeof(l_char)), &gc_text);
    if (ctx->token == nullptr) {
      ctx->token = static_cast<l_char*>(grown);
      ctx->token_capacity = kFirstCapacity;
    }
    drop_rest_of_token(ctx);
    return;
  }
  ctx->token = static_cast<l_char*>(grown);
  ctx->token_capacity = static_cast<std::int32_t>(capacity);
}

void reset_yytext(qz_file* ctx) { ctx->token_length = 0; }

void token_head(qz_file* ctx) {
  if (ctx->token_capacity > kKeptCapacity) {
    ctx->token = nullptr;
    ctx->token_capacity = 0;
  }
  ctx->token_length = 0;
  ctx->token_too_long = false;
  ctx->current = nullptr;
  ctx->token_line = ctx->line;
}

l_char* token_copy_range(qz_file* ctx, int from, int to) {
  // A token too long leaves no text: its error stands in the data.
  const int n = to > from && !ctx->token_too_long ? to - from : 0;
  auto* text = static_cast<l_char*>(mmalloc((n + 1) * static_cast<std::int64_t>(sizeof(l_char)), &gc_text));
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
  auto* copy = static_cast<l_char*>(mmalloc((length + 1) * static_cast<std::int64_t>(sizeof(l_char)), &gc_text));
  if (length > 0) std::memcpy(copy, text, static_cast<std::size_t>(length) * sizeof(l_char));
  copy[length] = 0;
  ctx->names[ctx->next_name] = copy;
  ctx->next_name = (ctx->next_name + 1) % kNameCacheSize;
  return copy;
}
