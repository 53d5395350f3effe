/*
 * Brings up the resource registry once per process and turns byte strings into parsed URL records
 * for its tests.
 */
#include "tests/viewer/resource/registry/registry_fixture.h"

#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/registry/registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace registry_test {

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] { init_resource(); }));
}

Url::Url(const std::string& text) {
  std::vector<l_char> codes;
  // Going through unsigned char keeps high bytes positive: 0xE9 becomes 233, not -23.
  for (unsigned char c : text) codes.push_back(c);
  codes.push_back(0);
  get_url2(&url_, codes.data());
}

Url::~Url() { free_url(&url_); }

}  // namespace registry_test
