/*
 * Holds at most one pending page address and delivers it either by opening the browser or in the
 * answer to a poll. set_change_page stores the address and launches when no viewer is known;
 * otherwise answer_poll hands it over. polling_tick turns the polls seen since the last tick into
 * viewer_ok and falls back to launching when they stop.
 */
#include "host/httpd/page_change.h"

#include "host/httpd/doc_table.h"
#include "host/interp/clock.h"
#include "host/machine.h"
#include "runtime/queues/tick.h"

#include <cstdint>

namespace {

page_change_state g_state;

std::uint32_t seconds_since_change(std::uint32_t now) {
  // With no recorded change the largest value passes every interval test. The unsigned subtraction
  // survives a wrap of the clock: a change at 4294967290 seen at 5 is 11 seconds old.
  return g_state.change_time ? now - *g_state.change_time : UINT32_MAX;
}

void desktop_launcher(const std::string& address) { http_system(nullptr, 0, address.c_str()); }
browser_launcher g_launcher = &desktop_launcher;

class HttpLockHold {
 public:
  // A page change may come before the server's table exists (the error
  // page of a viewer whose server has not started): the lock is made on
  // first use then.
  HttpLockHold() {
    if (http_lock == nullptr) i_new_lock(&http_lock, kLockNumberHttp);
    i_lock_task(http_lock);
  }
  ~HttpLockHold() { i_unlock_task(http_lock, "page change"); }
  // A copy would release the lock a second time when destroyed.
  HttpLockHold(const HttpLockHold&) = delete;
  HttpLockHold& operator=(const HttpLockHold&) = delete;
};

// Under http_lock. A failed launch is not reported: the address is
// dropped as after a successful one.
void launch_http_system(bool immediate) {
  std::uint32_t now = get_qntime_mono();
  if (!immediate && seconds_since_change(now) < kPageChangeInterval) {
    // The address stays pending and the flag makes the next tick try again. After a change at 100,
    // a call at 130 is put off and one at 160 goes through.
    g_state.change_delay = true;
    return;
  }
  if (!g_state.change_page) return;
  g_state.change_delay = false;
  g_state.change_time = now;
  std::string address = *g_state.change_page;
  g_state.change_page.reset();
  // Assumes the opened page will poll, so a further change waits for it instead of opening the
  // browser again; a tick that finds no poll and nothing pending clears this.
  g_state.viewer_ok = true;
  g_launcher(address);
}

void polling_tick_callback(std::intptr_t) { polling_tick(); }

}  // namespace

void set_browser_launcher(browser_launcher launcher) {
  g_launcher = launcher != nullptr ? launcher : &desktop_launcher;
}

void set_change_page(const std::string& address, bool immediate) {
  HttpLockHold hold;
  g_state.change_page = address;
  if (!g_state.viewer_ok) {
    launch_http_system(immediate);
  } else if (immediate) {
    g_state.change_delay = false;
    // Without a change time the interval test in answer_poll passes at the next poll.
    g_state.change_time.reset();
  }
}

void polling_tick() {
  HttpLockHold hold;
  if (g_state.change_delay) launch_http_system(false);
  if (g_state.polling_flag) {
    g_state.viewer_ok = true;
    // Cleared on each tick, so a viewer counts as present only if it polled since the previous
    // one.
    g_state.polling_flag = false;
  } else if (g_state.change_page) {
    launch_http_system(false);
  } else {
    g_state.viewer_ok = false;
  }
}

void start_polling_tick() { new_tick(&polling_tick_callback, kPollingTickSec, 0); }

std::string answer_poll(const std::optional<std::string>& count, const std::optional<std::string>& page,
                        std::int32_t expected) {
  g_state.polling_flag = true;
  // Compared as text, so "07" does not equal 7. A page with another count returns before it can
  // alter the current page or take the pending address.
  if (!count || *count != std::to_string(expected)) return "0\n";
  HttpLockHold hold;
  if (page && *page == "other")
    g_state.current_page.reset();
  else
    g_state.current_page = page.value_or("/");
  std::uint32_t now = get_qntime_mono();
  if (g_state.change_page && seconds_since_change(now) > kPageChangeInterval) {
    g_state.change_time = now;
    std::string answer = "2\n" + *g_state.change_page + "\n";
    // Dropped once delivered, so a second poll does not send the browser there again.
    g_state.change_page.reset();
    return answer;
  }
  return "1\n";
}

std::optional<std::string> current_page() {
  HttpLockHold hold;
  return g_state.current_page;
}

page_change_state page_change_snapshot() {
  HttpLockHold hold;
  return g_state;
}

void reset_page_change() {
  HttpLockHold hold;
  // The launcher set by set_browser_launcher stays in place.
  g_state = page_change_state{};
}
