/*
 * Runs test bodies as scheduler tasks on the frames' runtime and converts between UTF-8 text, QN
 * values and l-strings. in_task calls start itself, so tests may begin with either. The timing
 * helpers go straight to the frames' versions.
 */
#include "tests/viewer/radar/radar_test_support.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "tests/support/runtime_harness.h"
#include "tests/viewer/frame/frame_test_support.h"

#include <gtest/gtest.h>

namespace radar_test {

void start() {
  static bool started = false;
  if (started) return;
  // Set before the work, so a failed start is reported once and not tried again.
  started = true;
  frame_test::start();
  ASSERT_TRUE(frame_test::in_task([] { init_radar(); }));
}

bool in_task(const std::function<void()>& body) {
  start();
  return keldar_test::RuntimeHarness::get().run_task(
      [&] {
        GcScope scope("radar_test");
        body();
      },
      3, keldar_test::seconds(60));
}

void run_for_seconds(double seconds) { frame_test::run_for_seconds(seconds); }
void settle() { frame_test::settle(); }

qn_sexp* read(const std::string& text) {
  stream* s = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* data = n_init_parse(s, "radar_test.qn", nullptr);
  return car(data);
}

std::string print(qn_sexp* value) {
  stream* s = s_open_string_write(&utf8_cm);
  print_sexp(s, value, 0);
  const char* bytes = s_get_string(s);
  // Copied before the stream is closed; a null result becomes an empty string.
  std::string out(bytes != nullptr ? bytes : "", bytes != nullptr ? s_get_string_length(s) : 0);
  s_close(s);
  return out;
}

LStr::LStr(const std::string& text) {
  // The codes are copied with their own terminator, so the object does not depend on the
  // converter's buffer.
  const l_char* codes = _l_string_1(&utf8_cm, text.c_str());
  for (const l_char* p = codes; *p != 0; ++p) codes_.push_back(*p);
  codes_.push_back(0);
}

std::string utf8(const l_char* text) { return text == nullptr ? std::string() : n_string(&utf8_cm, text); }

// r is only compared, never read, so a radar already freed may be asked about.
bool radar_listed(const radar* r) {
  bool found = false;
  for (radar* at = radar_cache_list; at != nullptr; at = at->next)
    if (at == r) found = true;
  return found;
}

}  // namespace radar_test
