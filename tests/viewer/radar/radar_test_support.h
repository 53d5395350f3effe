// Radars in tests: the frames' test runtime with the radar started once,
// QN text read into values and values printed, and URL texts.
#pragma once

#include "lang/values/value.h"
#include "viewer/radar/radar.h"

#include <functional>
#include <string>
#include <vector>

namespace radar_test {

// The resource model, the frames and the radar, once per test binary.
void start();
// Runs body as a task of priority 3 inside a collector check point.
bool in_task(const std::function<void()>& body);
// Passes the loop for seconds of virtual time.
void run_for_seconds(double seconds);
// Passes the loop until no task is ready.
void settle();

// The first datum of the text (UTF-8).
qn_sexp* read(const std::string& text);
// The value printed in list form.
std::string print(qn_sexp* value);

// An l-string of UTF-8 text, alive as long as the object.
class LStr {
 public:
  explicit LStr(const std::string& utf8);
  operator const l_char*() const { return codes_.data(); }
  const l_char* c_str() const { return codes_.data(); }

 private:
  std::vector<l_char> codes_;
};
std::string utf8(const l_char* text);

// Whether the radar is still in the global list.
bool radar_listed(const radar* r);

}  // namespace radar_test
