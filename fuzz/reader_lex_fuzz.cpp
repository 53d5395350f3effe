// Feeds arbitrary bytes to the lexer alone, token by token, under reader
// flags taken from the first byte, and checks that every token is one the
// tag layer may return, that values come with the tokens that carry them,
// and that the input is read to its end.
#include "fuzz/reader_fuzz_support.h"

#include "lang/reader/lex.h"
#include "lang/reader/read.h"

#include <cstddef>
#include <cstdint>

using reader_fuzz::check;

namespace {

std::uint32_t flags_from(std::uint8_t b) {
  std::uint32_t flags = 0;
  if (b & 1) flags |= kReadNoLines;
  if (b & 2) flags |= kReadDropBreaks;
  if (b & 4) flags |= kReadDropBlanks;
  if (b & 8) flags |= kReadHtml;
  if (b & 16) flags |= kReadPlainParens;
  if (b & 32) flags |= kReadSexp;
  return flags;
}

bool known_token(int t) {
  switch (t) {
    case kTokNothing: case kTokClosed: case kTokCancel: case kTokQuote: case kTokOpen: case kTokClose:
    case kTokEqual: case kTokTagClose: case kTokBracketClose: case kTokQuotedText: case kTokAttrName:
    case kTokEndPi: case kTokEndDecl: case kTokEndBracket: case kTokEndEmpty:
    case kTokTagOpen: case kTokTagCdata: case kTokTagPi: case kTokTagDecl: case kTokTagBracket:
    case kTokTagEnd: case kTokTagEmpty: case kTokDatum: case kTokErrorAtom:
      return true;
    default:
      return false;
  }
}

void one_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  qn_sexp* bottom = reader_fuzz::open_bytes(data + 1, size - 1, flags_from(data[0]));
  qz_file* ctx = bottom->source;
  // Every token consumes input or ends it; bounded well above what the
  // input can hold.
  for (std::size_t n = 0; n < 4 * size + 16; ++n) {
    const int token = qz_lex(ctx);
    check(known_token(token));
    if (token == kTokDatum) check(ctx->current != nullptr);
    if (token == kTokErrorAtom) check(raw_type(ctx->current) == SEXP_ERROR);
    if (token >= kTokTagOpen && token <= kTokTagEmpty && token != kTokTagEnd) check(raw_type(ctx->current) == SEXP_SYMBOL);
    ctx->pending = nullptr;
    if (token == kTokClosed) break;
  }
  check((ctx->flags & kReadClosed) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader_fuzz::run(&one_input, data, size);
  return 0;
}
