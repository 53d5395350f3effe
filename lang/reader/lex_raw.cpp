// Raw blocks "#len#" followed by exactly len undecoded bytes.
//
// The length is bounded (reader_limits::max_raw_length, 64 MiB unless set
// otherwise): a longer one is an error in the data, and its bytes are
// skipped so that reading stays in step with the writer. The bytes are read
// straight from the stream into the value's own block, which is not cleared
// first (every byte of it is written by the read). The length is the
// writer's word, so the block is at first the length only up to
// kUpfrontBytes, and grows by doubling past that as the bytes arrive:
// memory follows what the stream delivers, not what the length announces.
// A stream that ends early gives an error instead of a short block.
#include "lang/reader/lex.h"

#include "lang/heap/heap.h"
#include "lang/heap/heap_grow.h"
#include "lang/reader/read.h"

#include <cstdint>
#include <sys/mman.h>

namespace {

// The most a block is given before its bytes arrive. The block is not
// cleared, so its fresh pages take memory only once written: a length that
// lies costs at most this much memory (and this much of the heap's count
// until the value is dropped).
constexpr std::int64_t kUpfrontBytes = 16 << 20;

// A long block is read in windows of this size, each made present in one
// call before its bytes are copied in: one call per window instead of a
// page fault per 4 KiB taken in the middle of each copy from the stream.
// A length that lies costs at most one window of memory beyond what
// arrived.
constexpr std::int64_t kWindowBytes = 1 << 20;
constexpr std::uintptr_t kPageBytes = 4096;

bool resident(std::uintptr_t page) {
  unsigned char state = 0;
  return mincore(reinterpret_cast<void*>(page), kPageBytes, &state) == 0 && (state & 1) != 0;
}

// Makes the whole pages of [from, to) present and writable; a hint (where
// the system cannot, the pages fault in as they are written). Memory a
// collection freed and the heap kept is present already, and walking its
// pages again costs a sixth of a stream of raw values: a window whose first
// and last pages are present is left as it is.
void populate(unsigned char* from, unsigned char* to) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(from) + kPageBytes - 1) & ~(kPageBytes - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(to) & ~(kPageBytes - 1);
  if (end <= begin || (resident(begin) && resident(end - kPageBytes))) return;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

int hex_digit(l_char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::int64_t effective_limit() {
  const std::int64_t limit = get_reader_limits().max_raw_length;
  return limit < kMaxBlockBytes ? limit : kMaxBlockBytes;
}

// The value is the context's current value from here on, so its block is
// reached through the context at every switch point of the read.
qn_raw* new_raw_value(qz_file* ctx, std::int64_t size) {
  lock_mem();
  auto* v = as_raw(lex_value(ctx, SEXP_RAW));
  v->data = static_cast<unsigned char*>(mmalloc_uncleared(size, &gc_text));
  v->length = static_cast<std::int32_t>(size);
  unlock_mem();
  return v;
}

// The value is lost; its block, which may be long, goes back at once
// instead of waiting for the next collection.
void drop_block(qz_file* ctx, qn_raw* v) {
  unsigned char* data = v->data;
  v->data = nullptr;
  v->length = 0;
  mfree(data);
  ctx->current = nullptr;
}

int short_block(qz_file* ctx, qn_raw* v) {
  drop_block(ctx, v);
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
  std::int64_t capacity = length < kUpfrontBytes ? length : kUpfrontBytes;
  qn_raw* v = new_raw_value(ctx, capacity);
  std::int64_t have = 0;
  for (;;) {
    while (have < capacity) {
      const std::int64_t window = capacity - have < kWindowBytes ? capacity - have : kWindowBytes;
      if (window == kWindowBytes) populate(v->data + have, v->data + have + window);
      const std::int64_t got = get_nchar(ctx, v->data + have, window);
      have += got;
      if (got < window) return short_block(ctx, v);
    }
    if (have == length) return kTokDatum;
    const std::int64_t next = capacity < length - capacity ? capacity * 2 : length;
    void* grown = mgrow_uncleared_or_null(v->data, next, &gc_text);
    if (grown == nullptr) {
      // Memory is out: the block is given up and the rest of its bytes
      // passed over, as for a length beyond the limit.
      drop_block(ctx, v);
      lex_error(ctx, kErrToken, "raw block too long", kLexFileName, kLexTokenText, nullptr);
      skip_nchar(ctx, length - have);
      return kTokNothing;
    }
    v->data = static_cast<unsigned char*>(grown);
    v->length = static_cast<std::int32_t>(next);
    capacity = next;
  }
}
