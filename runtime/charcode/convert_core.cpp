/*
 * Converts byte text to zero-terminated l-strings and back in blocks of the debug allocator. Each
 * direction opens a state on the code manager, feeds it the text, and closes it before the block
 * is ended and cut to size. Where the code manager has codec runs they do the bulk of the work,
 * otherwise it is called once per byte or code. Decoding writes into room fixed beforehand, while
 * encoding grows a block as escapes need it.
 */
#include "runtime/charcode/convert_core.h"

#include "runtime/charcode/codec_runs.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// Codes handed to a run at a time: bounds the room made in advance.
constexpr std::size_t kRunCodes = 4096;
constexpr std::size_t kTerminator = 4;
// The allocator takes 32-bit sizes, so a larger count must stop here instead of wrapping in the
// cast.
std::int32_t block_size(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(INT32_MAX)) er_panic("string conversion: text too long");
  return static_cast<std::int32_t>(bytes);
}

// Gives back the room after `used` bytes.
void* shrink_block(void* block, std::size_t used) {
  void* shrunk = d_re_alloc(block, block_size(used));
  // A null result keeps the old, larger block in use, so a failed shrink does not lose the text.
  return shrunk != nullptr ? shrunk : block;
}

// A growing output block of the debug allocator.
class byte_block {
 public:
  byte_block(std::size_t capacity, const char* file, int line)
      : capacity_(std::max<std::size_t>(capacity, 16)),
        data_(static_cast<unsigned char*>(xx_d_alloc(block_size(capacity_), file, line))) {}

  // Makes sure that `more` bytes fit after the end.
  void make_room(std::size_t more) {
    if (used_ + more <= capacity_) return;
    // Doubling keeps the number of moves small: with capacity 16, 10 bytes used and 10 more asked,
    // the block becomes 32, not 20.
    const std::size_t wanted = std::max(capacity_ * 2, used_ + more);
    void* grown = d_re_alloc(data_, block_size(wanted));
    if (grown == nullptr) er_panic("string conversion: out of memory");
    data_ = static_cast<unsigned char*>(grown);
    capacity_ = wanted;
  }
  // Valid only until the next make_room, which may move the block.
  unsigned char* end() { return data_ + used_; }
  void advance(std::size_t n) { used_ += n; }
  std::size_t used() const { return used_; }
  // Ends the text with zeros, gives back the spare room, hands over the block.
  char* finish() {
    make_room(kTerminator);
    std::fill_n(data_ + used_, kTerminator, 0);
    data_ = static_cast<unsigned char*>(shrink_block(data_, used_ + kTerminator));
    return reinterpret_cast<char*>(data_);
  }

 private:
  // Must stay declared before data_, whose initializer reads it.
  std::size_t capacity_;
  unsigned char* data_;
  std::size_t used_ = 0;
};

// Goes through the caller's state, so an encoding with shifts stays in step. The longest escape,
// "&Cx" with eight digits and ";", is 12 characters and fits text.
void write_escape(const code_manager* cm, void* state, l_char code, byte_block& out) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "&Cx%x;", static_cast<unsigned>(code));
  for (int i = 0; i < n; ++i) {
    out.make_room(static_cast<std::size_t>(cm->max_bytes));
    const int w = cm->encode(out.end(), state, static_cast<unsigned char>(text[i]));
    if (w > 0) {
      out.advance(static_cast<std::size_t>(w));
    } else {
      *out.end() = static_cast<unsigned char>(text[i]);  // an encoding without ASCII
      out.advance(1);
    }
  }
}

}  // namespace

l_char* decode_to_block(const code_manager* cm, const unsigned char* bytes, std::size_t n,
                        std::size_t* count, const char* file, int line) {
  // This room is never grown: the decoder may complete at most n + 1 codes, the last place being
  // for the zero.
  l_char* out = static_cast<l_char*>(xx_d_alloc(block_size((n + 2) * sizeof(l_char)), file, line));
  void* state = cm->open(nullptr);
  std::size_t produced = 0;
  if (const codec_runs* runs = find_codec_runs(cm)) {
    produced = runs->decode_run(state, bytes, n, out);
  } else {
    for (std::size_t i = 0; i < n; ++i) produced += cm->decode(out + produced, state, bytes[i]);
  }
  cm->close(nullptr, state);
  out[produced] = 0;
  out = static_cast<l_char*>(shrink_block(out, (produced + 1) * sizeof(l_char)));
  if (count != nullptr) *count = produced;
  return out;
}

char* encode_to_block(const code_manager* cm, const l_char* l, std::size_t len, std::size_t* size,
                      const char* file, int line) {
  const std::size_t max_bytes = static_cast<std::size_t>(cm->max_bytes);
  // Room for every code at the most bytes one takes; escapes make more.
  byte_block out(max_bytes * len + 1, file, line);
  void* state = cm->open(nullptr);
  const codec_runs* runs = find_codec_runs(cm);
  std::size_t i = 0;
  while (i < len) {
    if (runs != nullptr) {
      const std::size_t chunk = std::min(len - i, kRunCodes);
      out.make_room(chunk * max_bytes);
      std::size_t taken = 0;
      out.advance(runs->encode_run(state, l + i, chunk, out.end(), &taken));
      i += taken;
      // A short run stopped at a code it cannot carry: with taken 10, l[10] is escaped below and
      // the next run starts at 11.
      if (taken == chunk) continue;
    } else {
      out.make_room(max_bytes);
      const int w = cm->encode(out.end(), state, l[i]);
      if (w > 0) {
        out.advance(static_cast<std::size_t>(w));
        ++i;
        continue;
      }
    }
    write_escape(cm, state, l[i], out);
    ++i;
  }
  out.make_room(max_bytes);
  // Closing may still write bytes, so it needs room and must come before the size is read and the
  // zeros are added.
  out.advance(static_cast<std::size_t>(cm->close(out.end(), state)));
  if (size != nullptr) *size = out.used();
  return out.finish();
}
