// Building l-strings from test text and describing URL records as text.
#pragma once

#include "runtime/lstring.h"
#include "runtime/url/url.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace keldar_test {

// An l-string of ASCII text (one code per byte), kept by the caller.
class ltext {
 public:
  explicit ltext(const std::string& ascii) : codes_(ascii.begin(), ascii.end()) { codes_.push_back(0); }
  explicit ltext(std::vector<l_char> codes) : codes_(std::move(codes)) { codes_.push_back(0); }
  const l_char* get() const { return codes_.data(); }
  operator const l_char*() const { return codes_.data(); }

 private:
  std::vector<l_char> codes_;
};

// ASCII codes as they are; any other code as "{hex}". "-" for null.
std::string text_of(const l_char* l);

// "scheme=qnp host=h port=0 dir=/d/ file=f", listing only the parts that
// are present (the port always).
std::string describe(const url_t& url);

// True when every field of the two records agrees.
bool same_record(const url_t& a, const url_t& b);

// Runs body as a task of the test runtime.
inline void in_task(std::function<void()> body) {
  ASSERT_TRUE(RuntimeHarness::get().run_task(std::move(body)));
}

}  // namespace keldar_test
