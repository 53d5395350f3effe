/*
 * Helpers for resource tests: they build standalone entries from plain text, run test bodies
 * inside a runtime task, and feed input to external programs to capture what they print. Floats
 * are rendered losslessly so results can be compared as strings.
 */
#include "tests/viewer/resource/resource_test_support.h"

#include "tests/support/runtime_harness.h"
#include "viewer/resource/maps/map.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace keldar_test {

LText::LText(const char* text) {
  for (; *text != 0; ++text) codes_.push_back(static_cast<unsigned char>(*text));
  codes_.push_back(0);
}

TestEntry::TestEntry(resource_type type, const char* url) {
  std::vector<l_char> codes;
  if (url != nullptr) {
    for (const char* p = url; *p != 0; ++p) codes.push_back(static_cast<unsigned char>(*p));
    codes.push_back(0);
  }
  init_resource_entry(&entry_, type, url != nullptr ? codes.data() : nullptr);
}

TestEntry::~TestEntry() { free_resource_entry(&entry_); }

bool in_task(const std::function<void()>& body) {
  return RuntimeHarness::get().run_task([&body] {
    // Runs inside the task and ahead of every body, so a body can use the map code without setting
    // up its locks.
    init_map_locks();
    body();
  });
}

void add_point(resource_entry* map, const char* id, qz_point source, qz_point destination) {
  map_add_point(map, LText(id), source, destination);
}

std::string run_program(const std::string& command, const std::string& input, bool* ok) {
  char path[] = "/tmp/keldar-maps-XXXXXX";
  int fd = mkstemp(path);
  *ok = false;
  if (fd < 0) return {};
  close(fd);
  {
    // The inner scope closes the stream, so the input is flushed to the file before the command
    // reads it.
    std::ofstream file(path);
    file << input;
  }
  std::string output;
  std::string line = command + " < " + path + " 2>/dev/null";
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    *ok = pclose(pipe) == 0;
  }
  std::remove(path);
  return output;
}

bool program_exists(const char* name) {
  std::string line = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

std::string exact(float value) {
  char buffer[64];
  // Widening to double is exact and %a prints hex digits without decimal rounding: 0.1f gives
  // 0x1.99999ap-4.
  std::snprintf(buffer, sizeof buffer, "%a", static_cast<double>(value));
  return buffer;
}

}  // namespace keldar_test
