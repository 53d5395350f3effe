// Raw blocks "#len#" followed by exactly len undecoded bytes.
//
// The length is bounded (reader_limits::max_raw_length, 64 MiB unless set
// otherwise): a longer one is an error in the data, and its bytes are
// skipped so that reading stays in step with the writer. Long blocks are
// gathered in a buffer that grows as the bytes arrive, so memory follows
// what the stream delivers, not what the length announces; a stream that
// ends early gives an error instead of a short block.
#include "lang/reader/lex.h"

#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "runtime/memory/d_alloc.h"

#include <cstring>
#include <limits>

namespace {

// Blocks up to this size are read straight into their value.
constexpr std::int64_t kDirectRead = 64 * 1024;

int hex_digit(l_char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::int64_t effective_limit() {
  const std::int64_t limit = get_reader_limits().max_raw_length;
  return limit < std::numeric_limits<std::int32_t>::max() ? limit : std::numeric_limits<std::int32_t>::max();
}

qn_raw* new_raw_value(qz_file* ctx, std::int64_t length) {
  lock_mem();
  auto* v = as_raw(lex_value(ctx, SEXP_RAW));
  v->length = static_cast<std::int32_t>(length);
  v->data = static_cast<unsigned char*>(mmalloc(static_cast<std::int32_t>(length), &gc_text));
  unlock_mem();
  return v;
}

int short_block(qz_file* ctx) {
  ctx->current = nullptr;
  lex_error(ctx, kErrFileEnd, "unsutisfied file end", kLexFileName, nullptr);
  return kTokNothing;
}

}  // namespace

// What "%x" reads from the text: blanks, a sign, "0x", hex digits. The
// length, or -1 for a negative one; saturates far above any limit.
std::int64_t get_raw_length(const l_char* text, int n) {
  int i = 0;
  while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex_digit(text[i + 2]) >= 0) {
    i += 2;
  }
  std::int64_t value = 0;
  for (; i < n && hex_digit(text[i]) >= 0; ++i) {
    if (value < (std::int64_t{1} << 56)) value = value * 16 + hex_digit(text[i]);
  }
  return negative && value != 0 ? -1 : value;
}

int token_raw(qz_file* ctx, std::int64_t length) {
  if (length < 0 || length > effective_limit()) {
    lex_error(ctx, kErrToken, "raw block too long", kLexFileName, kLexTokenText, nullptr);
    // The bytes announced are passed over; a negative length announces none.
    if (length > 0) skip_nchar(ctx, length);
    return kTokNothing;
  }
  if (length <= kDirectRead) {
    qn_raw* v = new_raw_value(ctx, length);
    if (get_nchar(ctx, v->data, length) < length) return short_block(ctx);
    return kTokDatum;
  }
  unsigned char* bytes = nullptr;
  std::int64_t have = 0;
  std::int64_t capacity = 0;
  while (have < length) {
    if (have == capacity) {
      const std::int64_t grown = capacity * 2 < length ? capacity * 2 : length;
      const std::int64_t next = grown > kDirectRead ? grown : (kDirectRead < length ? kDirectRead : length);
      auto* larger = static_cast<unsigned char*>(d_alloc(static_cast<std::int32_t>(next)));
      if (have > 0) std::memcpy(larger, bytes, static_cast<std::size_t>(have));
      if (bytes != nullptr) d_f_ree(bytes);
      bytes = larger;
      capacity = next;
    }
    const std::int64_t got = get_nchar(ctx, bytes + have, capacity - have);
    have += got;
    if (have < capacity) break;
  }
  if (have < length) {
    d_f_ree(bytes);
    return short_block(ctx);
  }
  qn_raw* v = new_raw_value(ctx, length);
  std::memcpy(v->data, bytes, static_cast<std::size_t>(length));
  d_f_ree(bytes);
  return kTokDatum;
}
