/*
 * Converts row texts between zero-terminated internal codes and Qt strings, with UTF-8 as the
 * bridge both ways. Text for display must also pass the default encoding, while text from an
 * editor is only decoded. The functions returning l_char* hand over a new[] array or null.
 */
#include "toolkit/tree/tree_text.h"

#include "runtime/charcode/code_manager.h"

#include <cstring>
#include <string>
#include <vector>

QString v_tree_shown_text(const l_char* text) {
  if (text == nullptr || *text == 0) return {};
  code_manager* shown = std_cm != nullptr ? std_cm : &sjis_cm;
  void* shown_state = shown->open(nullptr);
  void* utf8_state = utf8_cm.open(nullptr);
  std::string utf8;
  unsigned char out[16];
  for (const l_char* p = text; *p != 0; ++p) {
    // The first encoding is only a test: the UTF-8 form overwrites its bytes in `out`. An encoding
    // whose longest code exceeds these 16 bytes is not tried, and each code then shows as "?".
    int n = shown->max_bytes <= static_cast<int>(sizeof out) ? shown->encode(out, shown_state, *p) : 0;
    int m = n > 0 ? utf8_cm.encode(out, utf8_state, *p) : 0;
    if (m <= 0) utf8.push_back('?');
    else utf8.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(m));
  }
  shown->close(nullptr, shown_state);
  utf8_cm.close(nullptr, utf8_state);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

namespace {
l_char* from_bytes(const char* bytes, std::size_t n) {
  if (n == 0) return nullptr;
  std::vector<l_char> codes;
  codes.reserve(n);
  void* state = utf8_cm.open(nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    l_char code = 0;
    // Bytes go in one at a time and `state` carries an unfinished sequence; a result of 1 means a
    // code is complete.
    if (utf8_cm.decode(&code, state, static_cast<unsigned char>(bytes[i])) == 1) codes.push_back(code);
  }
  utf8_cm.close(nullptr, state);
  auto* out = new l_char[codes.size() + 1];
  if (!codes.empty()) std::memcpy(out, codes.data(), codes.size() * sizeof(l_char));
  out[codes.size()] = 0;
  return out;
}
}  // namespace

l_char* v_tree_codes_of(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  return from_bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

l_char* v_tree_text_from_utf8(const char* text) { return text == nullptr ? nullptr : from_bytes(text, std::strlen(text)); }

l_char* v_tree_copy_text(const l_char* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = static_cast<std::size_t>(l_strlen(text));
  auto* out = new l_char[n + 1];
  std::memcpy(out, text, (n + 1) * sizeof(l_char));
  return out;
}

void v_tree_free_text(l_char* text) { delete[] text; }
