/*
 * Reads blocks of up to 64 KiB, decodes each into a code buffer and hands the codes to an encoder
 * object, which gathers output and writes it when room runs short. Both directions use the run
 * functions where find_codec_runs gives them, and otherwise go one byte or one code at a time. The
 * same bytes also feed an undecodable_counter, which decodes them again with states of its own.
 */
#include "tools/codeconv/stream_convert.h"

#include "runtime/charcode/codec_runs.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// Each step reserves its worst case with make_room before it writes to the buffer. ok_ turns false
// at the first short write and stays so; put then stops, and flush only discards.
class encoder {
 public:
  encoder(const code_manager* cm, std::FILE* out)
      : cm_(cm), runs_(find_codec_runs(cm)), state_(cm->open(nullptr)), out_(out),
        max_bytes_(static_cast<std::size_t>(cm->max_bytes)), buffer_(kChunkBytes * max_bytes_ + 64) {}

  void put(const l_char* codes, std::size_t n) {
    std::size_t i = 0;
    while (i < n && ok_) {
      const std::size_t chunk = std::min(n - i, kChunkBytes);
      make_room(chunk * max_bytes_);
      std::size_t taken = 0;
      if (runs_ != nullptr) {
        used_ += runs_->encode_run(state_, codes + i, chunk, buffer_.data() + used_, &taken);
      } else {
        for (; taken < chunk; ++taken) {
          const int w = cm_->encode(buffer_.data() + used_, state_, codes[i + taken]);
          if (w <= 0) break;
          used_ += static_cast<std::size_t>(w);
        }
      }
      i += taken;
      // A run that stops short has met a code the target cannot carry. That code is escaped and
      // stepped over, so the loop moves on even when taken is 0.
      if (taken < chunk) put_escape(codes[i++]);
    }
  }

  // Writes the closing sequence and what is buffered; false when any write
  // failed.
  bool finish() {
    make_room(max_bytes_ * 8);
    used_ += static_cast<std::size_t>(cm_->close(buffer_.data() + used_, state_));
    flush();
    return ok_;
  }

  std::uint64_t written() const { return written_; }

 private:
  void put_escape(l_char code) {
    // The longest escape is 12 characters, "&Cx", eight hex digits and ";", so 16 leaves space for
    // the terminating zero.
    char text[16];
    const int n = std::snprintf(text, sizeof text, "&Cx%x;", static_cast<unsigned>(code));
    make_room(static_cast<std::size_t>(n) * max_bytes_);
    for (int k = 0; k < n; ++k) {
      const int w = cm_->encode(buffer_.data() + used_, state_, static_cast<unsigned char>(text[k]));
      if (w > 0) {
        used_ += static_cast<std::size_t>(w);
      } else {
        buffer_[used_++] = static_cast<unsigned char>(text[k]);  // an encoding without ASCII
      }
    }
  }

  // A piece larger than the whole buffer also meets the first test, so nothing is pending when the
  // buffer grows.
  void make_room(std::size_t more) {
    if (used_ + more > buffer_.size()) flush();
    if (more > buffer_.size()) buffer_.resize(more);
  }

  void flush() {
    if (used_ > 0 && ok_) {
      ok_ = std::fwrite(buffer_.data(), 1, used_, out_) == used_;
      written_ += used_;
    }
    used_ = 0;
  }

  const code_manager* cm_;
  const codec_runs* runs_;
  void* state_;
  std::FILE* out_;
  std::size_t max_bytes_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  bool ok_ = true;
};

}  // namespace

convert_result convert_stream(const code_manager* source, const code_manager* target, std::FILE* in,
                              std::FILE* out) {
  convert_result result;
  const codec_runs* runs = find_codec_runs(source);
  void* state = source->open(nullptr);
  std::vector<unsigned char> bytes(kChunkBytes);
  // A byte completes at most one code.
  std::vector<l_char> codes(kChunkBytes);
  encoder encode(target, out);
  undecodable_counter undecodable(source);
  for (;;) {
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
    if (n == 0) break;
    result.bytes_in += n;
    undecodable.feed(bytes.data(), n);
    std::size_t produced = 0;
    if (runs != nullptr) {
      produced = runs->decode_run(state, bytes.data(), n, codes.data());
    } else {
      for (std::size_t i = 0; i < n; ++i) produced += static_cast<std::size_t>(source->decode(codes.data() + produced, state, bytes[i]));
    }
    encode.put(codes.data(), produced);
  }
  source->close(nullptr, state);
  undecodable.finish();
  result.undecodable = undecodable.count();
  // fread returns 0 at the end of input and on an error alike; ferror tells them apart.
  result.read_ok = std::ferror(in) == 0;
  // finish has to come before fflush and before written() is read, because it writes out the
  // closing sequence and the last buffered bytes.
  result.write_ok = encode.finish() && std::fflush(out) == 0;
  result.bytes_out = encode.written();
  return result;
}
