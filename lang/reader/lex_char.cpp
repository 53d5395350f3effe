// The character layer: bytes from the context's buffer, refilled from the
// stream, decoded by the context's code manager one character at a time
// (so that a code-set switch or a raw block takes effect at the exact byte
// where it stands), and the one-deep push-back.
#include "lang/reader/lex.h"
#include "lang/reader/parse_internal.h"
#include "lang/reader/read.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "platform/clock.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/task.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint32_t kErrReadFailed = 0x80010101;

// Counts the bytes since the last line feed; true when they pass the
// input's bound.
bool line_overflows(qz_file* ctx, const void* bytes, std::int32_t n) {
  const auto* begin = static_cast<const unsigned char*>(bytes);
  const void* last = memrchr(begin, '\n', static_cast<std::size_t>(n));
  if (last == nullptr) {
    ctx->line_bytes += n;
  } else {
    ctx->line_bytes = begin + n - (static_cast<const unsigned char*>(last) + 1);
  }
  return ctx->line_bytes > ctx->max_line_bytes;
}

// Reads up to n bytes from the stream into dest: the count, or 0 when the
// input has ended or failed (the context is then closed; a failure also
// queues its error). A read that would block is tried again. Bytes that
// build values count as the readers' input for the collector's growth
// rule (gc_reader_bytes) unless `tree_input` is false.
std::int32_t read_stream(qz_file* ctx, void* dest, std::int32_t n, bool tree_input = true) {
  if ((ctx->flags & kReadClosed) != 0 || ctx->input == nullptr) return 0;
  // A read, a wait or closing the input may switch to another task.
  parse_lock_pause pause;
  for (;;) {
    const std::int32_t got = s_read(ctx->input, dest, n);
    const int error = errno;
    if (got > 0) {
      if (tree_input) gc_reader_bytes += got;
      ctx->last_read_time = platform::mono_seconds();
      if (ctx->max_line_bytes > 0 && line_overflows(ctx, dest, got)) {
        lex_error(ctx, kErrLineTooLong, "line too long", kLexFileName, nullptr);
        qz_file_delete(ctx);
        return 0;
      }
      return got;
    }
    if (got < 0 && error == U_EWOULDBLOCK) {
      sleep_sec(0);
      continue;
    }
    if (got < 0) lex_error(ctx, kErrReadFailed, "cannot read the file", kLexFileName, nullptr);
    qz_file_delete(ctx);
    return 0;
  }
}

bool fill_buffer(qz_file* ctx) {
  const std::int32_t got = read_stream(ctx, ctx->buffer, kReadBufferSize);
  ctx->fill = static_cast<std::int16_t>(got);
  ctx->position = 0;
  return got > 0;
}

}  // namespace

l_char decode_1char(qz_file* ctx) {
  for (;;) {
    if (ctx->position >= ctx->fill && !fill_buffer(ctx)) return 0;
    const unsigned char byte = ctx->buffer[ctx->position++];
    // In UTF-8 and ASCII a byte below 0x80 between characters is that
    // character; the decoder is only asked for the others.
    if (byte < 0x80 && ctx->decoder_clean && ctx->ascii_transparent) return byte;
    l_char c = 0;
    if (ctx->cm->decode(&c, ctx->cm_state, byte) == 1) {
      ctx->decoder_clean = true;
      return c;
    }
    ctx->decoder_clean = false;
  }
}

l_char get_1char(qz_file* ctx, int* literal) {
  if (ctx->has_pushed) {
    ctx->has_pushed = false;
    *literal = ctx->pushed_literal;
    return ctx->pushed;
  }
  *literal = 0;
  return decode_1char(ctx);
}

void put_1char(qz_file* ctx, l_char c, int literal) {
  ctx->pushed = c;
  ctx->pushed_literal = literal;
  ctx->has_pushed = true;
}

std::int64_t get_nchar(qz_file* ctx, unsigned char* buffer, std::int64_t n) {
  std::int64_t done = 0;
  const std::int64_t buffered = ctx->fill - ctx->position;
  if (buffered > 0) {
    const std::int64_t take = buffered < n ? buffered : n;
    std::memcpy(buffer, ctx->buffer + ctx->position, static_cast<std::size_t>(take));
    ctx->position = static_cast<std::int16_t>(ctx->position + take);
    done = take;
  }
  // The rest goes straight from the stream into place. These bytes fill
  // one block, not a tree: the collector's allowance for readers (which
  // spares marking a large tree again and again while it grows) does not
  // cover them, or a peer's raw values, garbage once answered, would pile
  // up far beyond the heap's usual growth before a collection found them.
  while (done < n) {
    const std::int64_t want = n - done;
    const std::int32_t chunk = want > (1 << 30) ? (1 << 30) : static_cast<std::int32_t>(want);
    const std::int32_t got = read_stream(ctx, buffer + done, chunk, false);
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::int64_t skip_nchar(qz_file* ctx, std::int64_t n) {
  std::int64_t done = 0;
  while (done < n) {
    if (ctx->position >= ctx->fill && !fill_buffer(ctx)) break;
    const std::int64_t buffered = ctx->fill - ctx->position;
    const std::int64_t take = buffered < n - done ? buffered : n - done;
    ctx->position = static_cast<std::int16_t>(ctx->position + take);
    done += take;
  }
  return done;
}

void set_reader_cm(qz_file* ctx, code_manager* cm) {
  if (ctx->cm != nullptr && ctx->cm_state != nullptr) ctx->cm->close(nullptr, ctx->cm_state);
  ctx->cm = cm;
  ctx->cm_state = cm != nullptr ? cm->open(nullptr) : nullptr;
  ctx->decoder_clean = true;
  // Between characters these read a byte below 0x80 as itself (in the two
  // Japanese sets a byte below 0x80 that ends a pair follows a lead byte,
  // when the decoder is not clean). ISO-2022-JP is not among them: its
  // shift state gives such bytes another meaning.
  ctx->ascii_transparent = cm == &utf8_cm || cm == &ascii_cm || cm == &sjis_cm || cm == &euc_cm;
}

l_char lex_next_slow(qz_file* ctx, int mode, int* literal) {
  for (;;) {
    const l_char c = qz_lex_entity(literal, ctx, mode);
    // A code-set switch: the following bytes are decoded by the named code
    // manager; an unknown one is ignored. The character itself is dropped.
    if ((static_cast<std::uint32_t>(c) & 0xFFFF0000u) == 0xDFFF0000u) {
      code_manager* cm = search_cm_by_lccode(c);
      if (cm != nullptr && ctx->cm != nullptr) set_reader_cm(ctx, cm);
      continue;
    }
    return c;
  }
}
