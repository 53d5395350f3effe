/*
 * Starts the language core once per process and runs test bodies as harness tasks on top of it.
 * The static flag makes every later start return at once, so only the first call's real_clock
 * counts.
 */
#include "tests/lang/values/lang_runtime.h"

#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "tests/support/runtime_harness.h"

namespace lang_test {

void start_language(bool real_clock) {
  static bool started = false;
  if (started) return;
  started = true;
  keldar_test::RuntimeHarness& harness =
      real_clock ? keldar_test::RuntimeHarness::get_real_clock() : keldar_test::RuntimeHarness::get();
  harness.run_task([] {
    minit();
    init_qzlisp_env();
    init_gc_task();
  });
}

bool in_task(const std::function<void()>& body) {
  start_language();
  return keldar_test::RuntimeHarness::get().run_task(body);
}

LStr::LStr(const char* text) {
  // The cast keeps a byte above 0x7F from being sign-extended where char is signed.
  for (const char* p = text; *p != 0; ++p) codes_.push_back(static_cast<unsigned char>(*p));
  codes_.push_back(0);
}

std::string text_of(const l_char* l) {
  std::string s;
  if (l == nullptr) return s;
  for (; *l != 0; ++l) s.push_back(static_cast<char>(*l));
  return s;
}

}  // namespace lang_test
