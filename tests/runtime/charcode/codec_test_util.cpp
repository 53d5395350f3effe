/*
 * Runs text through a code manager in two ways and returns plain containers that tests can
 * compare. One way opens a decoder state, feeds it single bytes and closes it; the other calls the
 * whole-block conversions, copies the result and frees the block. The C library's iconv gives an
 * independent answer, and the hex forms make differences readable.
 */
#include "tests/runtime/charcode/codec_test_util.h"

#include "runtime/charcode/convert_core.h"
#include "runtime/memory/d_alloc.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace charcode_test {

codes decode_each(const code_manager* cm, std::string_view bytes) {
  codes out;
  void* state = cm->open(nullptr);
  for (char c : bytes) {
    l_char code = 0;
    // A result of 1 means this byte completed a code. Other results add nothing, so a sequence
    // still unfinished at the end leaves no trace.
    if (cm->decode(&code, state, static_cast<unsigned char>(c)) == 1) out.push_back(code);
  }
  cm->close(nullptr, state);
  return out;
}

codes decode_all(const code_manager* cm, std::string_view bytes) {
  std::size_t count = 0;
  l_char* l = decode_to_block(cm, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              &count, __FILE__, __LINE__);
  codes out(l, l + count);
  // The block belongs to the caller and is released only after its contents have been copied into
  // the vector.
  d_f_ree(l);
  return out;
}

std::string encode_all(const code_manager* cm, const codes& text) {
  std::size_t size = 0;
  char* bytes = encode_to_block(cm, text.data(), text.size(), &size, __FILE__, __LINE__);
  std::string out(bytes, size);
  d_f_ree(bytes);
  return out;
}

std::optional<std::string> iconv_convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char* inp = const_cast<char*>(in.data());
  std::size_t in_left = in.size();
  char buffer[4096];
  bool ok = true;
  for (;;) {
    char* outp = buffer;
    std::size_t out_left = sizeof buffer;
    // With no input left, a null input pointer asks iconv for its closing sequence instead of a
    // conversion.
    const std::size_t r = iconv(cd, in_left > 0 ? &inp : nullptr, &in_left, &outp, &out_left);
    out.append(buffer, sizeof buffer - out_left);
    if (r != static_cast<std::size_t>(-1)) {
      if (in_left == 0) {
        // Flush the closing sequence of stateful encodings.
        outp = buffer;
        out_left = sizeof buffer;
        iconv(cd, nullptr, nullptr, &outp, &out_left);
        out.append(buffer, sizeof buffer - out_left);
        break;
      }
      continue;
    }
    // E2BIG only means the 4096-byte buffer filled up; its contents are already appended, so the
    // loop goes on. Other errors mean bad or cut-off input.
    if (errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  char piece[4];
  for (char c : bytes) {
    // Without the cast a byte like 0xE9 could be sign-extended and print as FFFFFFE9, which does
    // not fit the four-character buffer.
    std::snprintf(piece, sizeof piece, "%02X ", static_cast<unsigned char>(c));
    out += piece;
  }
  return out;
}

std::string hex(const codes& text) {
  std::string out;
  char piece[12];
  for (l_char c : text) {
    std::snprintf(piece, sizeof piece, "%X ", static_cast<unsigned>(c));
    out += piece;
  }
  return out;
}

}  // namespace charcode_test
