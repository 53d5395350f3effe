// Helpers of the map and chain tests: l-string literals, map entries that
// release themselves, bodies run as a task (the kernels take locks), and
// running an outside program over a text.
#pragma once

#include "viewer/resource/entry/resource_entry.h"

#include <functional>
#include <string>
#include <vector>

namespace keldar_test {

// An ASCII text as an l-string.
class LText {
 public:
  explicit LText(const char* text);
  const l_char* get() const { return codes_.data(); }
  operator const l_char*() const { return get(); }

 private:
  std::vector<l_char> codes_;
};

// A cleared resource entry of a type, released at the end of its scope.
class TestEntry {
 public:
  explicit TestEntry(resource_type type, const char* url = nullptr);
  ~TestEntry();
  TestEntry(const TestEntry&) = delete;
  TestEntry& operator=(const TestEntry&) = delete;
  resource_entry* get() { return &entry_; }
  resource_entry* operator->() { return &entry_; }

 private:
  resource_entry entry_;
};

// Runs body as a task of the test runtime, with the map locks made; false
// when it did not finish.
bool in_task(const std::function<void()>& body);

// Adds a control point named id.
void add_point(resource_entry* map, const char* id, qz_point source, qz_point destination);

// The standard output of `command` given `input` on its standard input;
// `ok` is false when the program could not be run or failed.
std::string run_program(const std::string& command, const std::string& input, bool* ok);
bool program_exists(const char* name);

// The exact value of a float as a hexadecimal floating text.
std::string exact(float value);

}  // namespace keldar_test
