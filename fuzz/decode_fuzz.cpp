// Feeds arbitrary bytes to one decoder (FUZZ_CODE_MANAGER) and checks:
//  - byte by byte through the record and whole-string decoding agree;
//  - every code lies in what that decoder can produce;
//  - the decoded text, encoded by each of the eight encoders (escapes for
//    what one cannot carry) and decoded again, is stable from then on;
//  - text an encoder carries wholly comes back unchanged;
//  - for UTF-8, each character came from exactly the bytes that encode it
//    (no overlong form, no byte of a broken sequence taken into another).
// Any failed check stops with a trap, which libFuzzer reports as a crash.
#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/convert_core.h"
#include "runtime/memory/d_alloc.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using codes = std::vector<l_char>;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

codes decode(const code_manager* cm, const unsigned char* bytes, std::size_t n) {
  std::size_t count = 0;
  l_char* l = decode_to_block(cm, bytes, n, &count, __FILE__, __LINE__);
  codes out(l, l + count);
  check(l[count] == 0);
  d_f_ree(l);
  return out;
}

std::vector<unsigned char> encode(const code_manager* cm, const codes& text) {
  std::size_t size = 0;
  char* bytes = encode_to_block(cm, text.data(), text.size(), &size, __FILE__, __LINE__);
  std::vector<unsigned char> out(bytes, bytes + size);
  d_f_ree(bytes);
  return out;
}

codes decode_each(const code_manager* cm, const unsigned char* bytes, std::size_t n) {
  codes out;
  void* state = cm->open(nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    l_char code = 0;
    const int r = cm->decode(&code, state, bytes[i]);
    check(r == 0 || r == 1);
    if (r == 1) out.push_back(code);
  }
  check(cm->close(nullptr, state) == 0);
  return out;
}

bool jis_block(l_char c) { return (c & LC_BLOCK16_MASK) == LC_JIS0208; }

// What each decoder may give.
bool may_decode(const code_manager* cm, l_char c) {
  if (cm == &int_cm) return true;
  if (cm == &ascii_cm) return c >= 0 && c <= 0xFF;
  if (cm == &sjis_cm) return (c >= 0 && c < 0x80) || (jis_block(c) && (c & 0xFF) >= 0x21 && (c & 0xFF) <= 0x7E);
  if (cm == &euc_cm) return (c >= 0 && c < 0x80) || (jis_block(c) && (c & 0x8080) == 0);
  if (cm == &jis_cm) return (c >= 0 && c <= 0xFF) || (jis_block(c) && (c & 0xFF) > 32);
  if (cm == &utf16_cm) return c >= 0 && c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFEFF && c != 0xFFFE;
  return c >= 0;  // UTF-8, UCS-4
}

// What each encoder writes so that its decoder gives it back unchanged.
bool carries(const code_manager* cm, l_char c) {
  if (cm == &int_cm) return true;
  if (cm == &ascii_cm) return c >= 0 && c <= 0xFF;
  if (cm == &sjis_cm || cm == &euc_cm) return (c >= 0 && c < 0x80) || is_jis0208_char(c);
  if (cm == &jis_cm) return (c >= 0 && c < 0x80 && c != 0x1B) || is_jis0208_char(c);
  if (cm == &utf16_cm) return may_decode(cm, c);
  if (cm == &ucs4_cm) return c >= 0 && c != 0xFEFF && c != 0xFFFE;
  // UTF-8; the language-tagged Unicode blocks are written as UCS-2.
  return c >= 0;
}

// Each completed UTF-8 character, encoded again, equals the bytes just read.
void check_utf8_spans(const unsigned char* bytes, std::size_t n) {
  void* state = utf8_cm.open(nullptr);
  void* writer = utf8_cm.open(nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    l_char code = 0;
    if (utf8_cm.decode(&code, state, bytes[i]) == 0) continue;
    unsigned char canonical[8];
    const int k = utf8_cm.encode(canonical, writer, code);
    check(k > 0 && static_cast<std::size_t>(k) <= i + 1);
    for (int j = 0; j < k; ++j) check(canonical[j] == bytes[i + 1 - k + j]);
  }
  utf8_cm.close(nullptr, writer);
  utf8_cm.close(nullptr, state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const code_manager* const cm = &FUZZ_CODE_MANAGER;
  const codes text = decode(cm, data, size);
  check(text == decode_each(cm, data, size));
  for (l_char c : text) check(may_decode(cm, c));
  if (cm == &utf8_cm) check_utf8_spans(data, size);

  static code_manager* const all[] = {&ascii_cm, &sjis_cm, &jis_cm, &euc_cm,
                                      &int_cm,   &utf8_cm, &utf16_cm, &ucs4_cm};
  for (const code_manager* target : all) {
    const std::vector<unsigned char> written = encode(target, text);
    const codes read = decode(target, written.data(), written.size());
    const std::vector<unsigned char> again = encode(target, read);
    check(decode(target, again.data(), again.size()) == read);
    bool carried = true;
    for (l_char c : text) carried = carried && carries(target, c);
    if (carried) check(read == text);
  }
  return 0;
}
