// A short collector soak on the real clock: eight tasks churn lists under
// the collector's own schedule; the live lists stay intact, collections
// happen at the adapted rate, and the resident size stops growing.
#include "tests/lang/values/lang_runtime.h"
#include "tests/support/runtime_harness.h"
#include "tools/gcsoak/soak.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(CollectorSoak, EightTasksKeepTheResidentSizeStable) {
  lang_test::start_language(/*real_clock=*/true);
  gcsoak::options o;
  o.tasks = 8;
  o.seconds = 24;  // the first collection comes after 10 s
  gcsoak::report report;
  bool finished = false;
  auto& harness = keldar_test::RuntimeHarness::get_real_clock();
  ASSERT_TRUE(harness.run_task([&] { gcsoak::start(o, &report, &finished); }));
  ASSERT_TRUE(harness.run_until([&] { return finished; }, keldar_test::seconds(o.seconds + 30)));
  std::printf("%s%s", report.render_rss().c_str(), report.pauses.render().c_str());
  EXPECT_EQ(report.corrupt_lists, 0);
  EXPECT_GE(report.collections, 5u);  // the rate rose from once in 10 s
  EXPECT_GT(report.lists_built, 8u * 100u * 20u);
#ifndef KELDAR_SANITIZE
  // The sanitizer's quarantine holds freed memory back, so the resident
  // size is only meaningful in the plain build.
  EXPECT_GT(report.growth_ratio(), 0);
  EXPECT_LE(report.growth_ratio(), 1.25);
#endif
}

}  // namespace
