#include "tools/codeconv/undecodable_count.h"

namespace {

constexpr unsigned char kEsc = 0x1B;

}  // namespace

undecodable_counter::undecodable_counter(const code_manager* source)
    : cm_(source), decoder_(source->open(nullptr)), encoder_(source->open(nullptr)) {}

undecodable_counter::~undecodable_counter() {
  cm_->close(nullptr, decoder_);
  cm_->close(nullptr, encoder_);
}

void undecodable_counter::feed(const unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (span_length_ < kSpanBytes) span_[span_length_] = bytes[i];
    ++span_length_;
    l_char code = 0;
    if (cm_->decode(&code, decoder_, bytes[i]) != 0) completed(code);
  }
}

void undecodable_counter::finish() {
  if (span_length_ > 0 && !only_framing(span_length_)) ++count_;
  span_length_ = 0;
}

int undecodable_counter::steady_length(l_char code) {
  // The first encoding of a code may carry a mark or a shift into its mode;
  // the second is the character alone.
  unsigned char scratch[64];
  if (cm_->max_bytes > 32) return 0;
  if (cm_->encode(scratch, encoder_, code) <= 0) return 0;
  return cm_->encode(scratch, encoder_, code);
}

void undecodable_counter::completed(l_char code) {
  const int expected = steady_length(code);
  // A code its own encoding cannot write again tells nothing about the
  // bytes it came from; neither does a shorter span (a shift written once
  // for many characters).
  if (expected > 0 && span_length_ > static_cast<std::size_t>(expected) &&
      !only_framing(span_length_ - static_cast<std::size_t>(expected))) {
    ++count_;
  }
  span_length_ = 0;
}

bool undecodable_counter::only_framing(std::size_t keep) const {
  if (keep > kSpanBytes) return false;
  const unsigned char* b = span_;
  if (cm_ == &utf16_cm) {
    if (keep % 2 != 0) return false;
    for (std::size_t i = 0; i < keep; i += 2) {
      const bool mark = (b[i] == 0xFE && b[i + 1] == 0xFF) || (b[i] == 0xFF && b[i + 1] == 0xFE);
      if (!mark) return false;
    }
    return true;
  }
  if (cm_ == &ucs4_cm) {
    if (keep % 4 != 0) return false;
    for (std::size_t i = 0; i < keep; i += 4) {
      // 0000FEFF read in any of the four orders the decoder takes.
      const std::uint32_t v = std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 |
                              std::uint32_t{b[i + 2]} << 8 | b[i + 3];
      if (v != 0x0000FEFFu && v != 0xFFFE0000u && v != 0x0000FFFEu && v != 0xFEFF0000u) return false;
    }
    return true;
  }
  if (cm_ == &jis_cm) {
    // ESC ( B, ESC $ B and their kin are three bytes; ESC $ ( D four.
    std::size_t i = 0;
    while (i < keep) {
      if (b[i] != kEsc) return false;
      const std::size_t length = (i + 2 < keep && b[i + 1] == '$' && b[i + 2] == '(') ? 4 : 3;
      i += length;
    }
    return i == keep;
  }
  return false;
}
