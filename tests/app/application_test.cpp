/*
 * Checks which sleep time a request and the busy level give, and how an alert shown without a
 * window reaches standard error.
 */
#include "app/application.h"
#include "platform/event_loop.h"
#include "toolkit/app_busy.h"

#include <gtest/gtest.h>

namespace {

TEST(Application, SleepTimeFollowsTheRequestAndThePressInProgress) {
  platform::HeadlessLoop loop;
  struct Case {
    std::int32_t request;
    std::int32_t busy;
    int ticks;
  } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 12}, {1, 1, 2}, {7, 0, 12}};
  for (const auto& c : cases) {
    appBusyLv = c.busy;
    EXPECT_EQ(SetSleepTime(c.request), c.request);
    EXPECT_EQ(loop.sleep_ticks(), c.ticks) << c.request << " busy " << c.busy;
  }
  // The busy level is global, so it is put back for later tests.
  appBusyLv = 0;
}

TEST(Application, AlertWithoutWindowGoesToStandardErrorCutToAPlatformString) {
  testing::internal::CaptureStderr();
  std::string long_text(300, 'x');
  EXPECT_EQ(DisplayAlert(("*** PANIC ***\rboom\r" + long_text).c_str()), 1);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("*** PANIC ***\nboom\n", 0), 0u);
  // The headings take 19 of the 255 characters kept, so 236 of the 300 x's remain.
  EXPECT_EQ(out.size(), 255u + 1u);
}

}  // namespace
