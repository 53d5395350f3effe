#include "host/machine.h"

#include "runtime/memory/d_alloc.h"

namespace {

constexpr std::uint32_t kLongestReplacement = 5;  // "&amp;"

const char* replacement_of(std::uint32_t c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '\\': return "\\\\";
    // Both line ends travel as "\n": the lock protocol keeps a text on
    // one line.
    case '\n':
    case '\r': return "\\n";
    default: return nullptr;
  }
}

}  // namespace

std::uint32_t* xx_safety_string(const std::uint32_t* text, const char* file, int line) {
  std::uint32_t length = 0;
  std::uint32_t escaped = 0;
  for (const std::uint32_t* c = text; *c != 0; ++c) {
    ++length;
    if (replacement_of(*c) != nullptr) ++escaped;
  }
  std::uint32_t room = length + kLongestReplacement * escaped + 1;
  auto* copy = static_cast<std::uint32_t*>(
      xx_d_alloc(static_cast<std::int32_t>(room * sizeof(std::uint32_t)), file, line));
  std::uint32_t* out = copy;
  for (const std::uint32_t* c = text; *c != 0; ++c) {
    if (const char* replacement = replacement_of(*c)) {
      while (*replacement != 0) *out++ = static_cast<unsigned char>(*replacement++);
    } else {
      *out++ = *c;
    }
  }
  *out = 0;
  return copy;
}
