// The page change and the poll answers, on the virtual clock.
#include "host/httpd/doc_table.h"
#include "host/httpd/page_change.h"
#include "runtime/scheduler/task.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The launcher is installed as a plain function address, so the addresses it is given are
// collected in a global. SetUp empties it for each test.
std::vector<std::string> g_opened;
void record(const std::string& address) { g_opened.push_back(address); }

class PageChange : public testing::Test {
 protected:
  void SetUp() override {
    // http_lock outlives a single test, so the table is set up only while the lock is null; the
    // page change state is reset every time.
    ASSERT_TRUE(interp_test::in_task([] {
      if (http_lock == nullptr) init_html_table();
      reset_page_change();
    }));
    g_opened.clear();
    set_browser_launcher(&record);
  }
  // Takes record out again, so later code in the process does not write to g_opened.
  void TearDown() override { set_browser_launcher(nullptr); }
};

TEST_F(PageChange, PollAnswersByCount) {
  ASSERT_TRUE(interp_test::in_task([] {
    // A count other than 0, or no count, is answered with 0 and a line feed. A count of 0 with
    // nothing to deliver gets 1, and the page sent along becomes the current page.
    EXPECT_EQ(answer_poll(std::string("5"), std::string("/a.html"), 0), "0\n");
    EXPECT_EQ(answer_poll(std::nullopt, std::nullopt, 0), "0\n");
    EXPECT_EQ(answer_poll(std::string("0"), std::string("/a.html"), 0), "1\n");
    EXPECT_EQ(current_page().value_or(""), "/a.html");
    // A page that does not start with a slash clears the current page instead of replacing it.
    EXPECT_EQ(answer_poll(std::string("0"), std::string("other"), 0), "1\n");
    EXPECT_FALSE(current_page().has_value());
  }));
}

TEST_F(PageChange, PollingBrowserGetsTheChangeOnceAMinute) {
  ASSERT_TRUE(interp_test::in_task([] {
    // A browser polls: the tick sees it.
    answer_poll(std::string("0"), std::string("/a.html"), 0);
    // The poll alone is not enough: it is the tick that turns it into viewer_ok, and
    // set_change_page then leaves the address for the next poll.
    polling_tick();
    EXPECT_TRUE(page_change_snapshot().viewer_ok);
    set_change_page("http://127.0.0.1:1/b.html", false);
    EXPECT_TRUE(g_opened.empty());  // the poll delivers, not the desktop
    EXPECT_EQ(answer_poll(std::string("0"), std::string("/a.html"), 0), "2\nhttp://127.0.0.1:1/b.html\n");
    // Delivery uses the change up, so the same address is not sent twice.
    EXPECT_FALSE(page_change_snapshot().change_page.has_value());
    // A second change within the minute waits for it.
    set_change_page("http://127.0.0.1:1/c.html", false);
    // The answer is 1, as if there were no change; the address is kept and goes out once 61
    // seconds have passed.
    EXPECT_EQ(answer_poll(std::string("0"), std::string("/b.html"), 0), "1\n");
    sleep_sec(61);
    EXPECT_EQ(answer_poll(std::string("0"), std::string("/b.html"), 0), "2\nhttp://127.0.0.1:1/c.html\n");
  }));
}

TEST_F(PageChange, ImmediateChangeReachesThePollAtOnce) {
  ASSERT_TRUE(interp_test::in_task([] {
    answer_poll(std::string("0"), std::string("/a.html"), 0);
    polling_tick();
    set_change_page("http://127.0.0.1:1/b.html", false);
    EXPECT_EQ(answer_poll(std::string("0"), std::string("/a.html"), 0), "2\nhttp://127.0.0.1:1/b.html\n");
    // With true the minute does not apply: this address goes out right after the one before, where
    // false would have had to wait.
    set_change_page("http://127.0.0.1:1/e.html", true);
    EXPECT_EQ(answer_poll(std::string("0"), std::string("/b.html"), 0), "2\nhttp://127.0.0.1:1/e.html\n");
  }));
}

TEST_F(PageChange, WithoutPollingTheBrowserIsOpenedAtMostOnceAMinute) {
  ASSERT_TRUE(interp_test::in_task([] {
    polling_tick();  // nobody polls
    EXPECT_FALSE(page_change_snapshot().viewer_ok);
    // With no viewer the launch happens inside this call, without waiting for a tick.
    set_change_page("http://127.0.0.1:1/one.html", false);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0], "http://127.0.0.1:1/one.html");
    // viewer_ok was set by the launch; the next tick without a poll clears it.
    polling_tick();
    EXPECT_FALSE(page_change_snapshot().viewer_ok);
    // The launch of one.html was less than a minute ago, so two.html is held back and change_delay
    // marks it as waiting.
    set_change_page("http://127.0.0.1:1/two.html", false);
    EXPECT_EQ(g_opened.size(), 1u);
    EXPECT_TRUE(page_change_snapshot().change_delay);
    sleep_sec(30);
    // 30 seconds after the launch this tick must still do nothing. The next one comes at 61
    // seconds and opens the waiting page.
    polling_tick();
    EXPECT_EQ(g_opened.size(), 1u);
    sleep_sec(31);
    polling_tick();
    ASSERT_EQ(g_opened.size(), 2u);
    EXPECT_EQ(g_opened[1], "http://127.0.0.1:1/two.html");
    EXPECT_FALSE(page_change_snapshot().change_delay);
  }));
}

TEST_F(PageChange, ImmediateLaunchDoesNotWait) {
  ASSERT_TRUE(interp_test::in_task([] {
    set_change_page("http://127.0.0.1:1/one.html", false);
    // Clears the viewer_ok left by the first launch. Without this tick the second address would be
    // left for a poll and not opened.
    polling_tick();
    set_change_page("http://127.0.0.1:1/err.html", true);
    ASSERT_EQ(g_opened.size(), 2u);
    EXPECT_EQ(g_opened[1], "http://127.0.0.1:1/err.html");
  }));
}

}  // namespace
