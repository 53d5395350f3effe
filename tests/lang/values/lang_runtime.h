// The language core on top of the test runtime: the heap, the top
// environments and the collector tick, brought up once per test binary,
// and small helpers for l-strings.
#pragma once

#include "lang/values/value.h"

#include <functional>
#include <string>
#include <vector>

namespace lang_test {

// Brings up the runtime (virtual clock unless real_clock) and the language
// core on first call.
void start_language(bool real_clock = false);

// Runs body as a task of priority 3 (after start_language); true when it
// finished within the limit of virtual time.
bool in_task(const std::function<void()>& body);

// An l-string of ASCII text that lives as long as the returned object.
class LStr {
 public:
  explicit LStr(const char* text);
  operator const l_char*() const { return codes_.data(); }
  const l_char* get() const { return codes_.data(); }

 private:
  std::vector<l_char> codes_;
};

// ASCII text of an l-string ("" for null).
std::string text_of(const l_char* l);

}  // namespace lang_test
