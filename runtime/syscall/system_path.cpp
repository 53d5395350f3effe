#include "runtime/syscall/system_path.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/convert_core.h"
#include "runtime/charcode/jis0208_unicode.h"
#include "runtime/memory/d_alloc.h"

#include <cstddef>
#include <cstring>

namespace {

// Encodings that write printable ASCII as the same bytes.
bool ascii_transparent(const code_manager* cm) {
  return cm == &ascii_cm || cm == &sjis_cm || cm == &euc_cm || cm == &jis_cm || cm == &utf8_cm;
}

// True when every byte is printable ASCII, and, when `no_escape` is set,
// none is the '&' that may begin an escape.
bool plain_ascii(const char* text, bool no_escape) {
  for (const char* p = text; *p != 0; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7E || (no_escape && c == '&')) return false;
  }
  return true;
}

// Tells whether an encoding carries single codes, through one scratch state.
class carry_probe {
 public:
  explicit carry_probe(const code_manager* cm) : cm_(cm), state_(cm->open(nullptr)) {}
  ~carry_probe() { cm_->close(nullptr, state_); }
  carry_probe(const carry_probe&) = delete;
  carry_probe& operator=(const carry_probe&) = delete;
  bool carries(l_char code) {
    unsigned char scratch[64];
    return cm_->max_bytes <= static_cast<int>(sizeof scratch) && cm_->encode(scratch, state_, code) > 0;
  }

 private:
  const code_manager* cm_;
  void* state_;
};

int hex_digit(l_char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an escape "&Cx" 1-8 hex digits ";" at text; its length, or 0.
std::size_t read_escape(const l_char* text, std::size_t left, l_char* code) {
  if (left < 5 || text[0] != '&' || text[1] != 'C' || text[2] != 'x') return 0;
  std::uint32_t value = 0;
  std::size_t i = 3;
  for (; i < left && i < 11; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) break;
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  if (i == 3 || i >= left || text[i] != ';') return 0;
  *code = static_cast<l_char>(value);
  return i + 1;
}

}  // namespace

char* path_to_system(const char* program_path) {
  if (program_path == nullptr) return nullptr;
  if (ascii_transparent(std_cm) && plain_ascii(program_path, true)) return copy_str(program_path);

  std::size_t count = 0;
  l_char* text = decode_to_block(std_cm, reinterpret_cast<const unsigned char*>(program_path),
                                 std::strlen(program_path), &count, __FILE__, __LINE__);
  carry_probe probe(std_cm);
  std::size_t out = 0;
  for (std::size_t i = 0; i < count;) {
    l_char code = text[i];
    l_char escaped = 0;
    const std::size_t length = read_escape(text + i, count - i, &escaped);
    // Only an escape the program's encoding had to write is undone; it
    // never stands for ASCII, so no "/" or "." can come out of one.
    if (length > 0 && (escaped < 0 || escaped >= 0x80) && !probe.carries(escaped)) {
      code = escaped;
      i += length;
    } else {
      ++i;
    }
    if (is_jis0208_char(code)) {
      const l_char unicode = jis0208_to_unicode(code);
      if (unicode != LC_NONE) code = unicode;
    }
    text[out++] = code;
  }
  char* system = encode_to_block(&utf8_cm, text, out, nullptr, __FILE__, __LINE__);
  d_f_ree(text);
  return system;
}

char* path_from_system(const char* system_path) {
  if (system_path == nullptr) return nullptr;
  if (ascii_transparent(std_cm) && plain_ascii(system_path, false)) return copy_str(system_path);

  std::size_t count = 0;
  l_char* text = decode_to_block(&utf8_cm, reinterpret_cast<const unsigned char*>(system_path),
                                 std::strlen(system_path), &count, __FILE__, __LINE__);
  carry_probe probe(std_cm);
  for (std::size_t i = 0; i < count; ++i) {
    if (probe.carries(text[i])) continue;
    const l_char jis = unicode_to_jis0208(text[i]);
    if (jis != LC_NONE && probe.carries(jis)) text[i] = jis;
  }
  char* program = encode_to_block(std_cm, text, count, nullptr, __FILE__, __LINE__);
  d_f_ree(text);
  return program;
}
