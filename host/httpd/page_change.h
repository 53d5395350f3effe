// Bringing a page into the user's browser. A page of this server that the
// browser shows polls it every few seconds; while one polls, a page change
// is handed to it in the answer to its next poll (at most once a minute
// unless immediate). With no page polling, the browser is asked to open
// the address itself, again at most once a minute unless immediate.
//
// All of this state is read and written under http_lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Opens an address in the user's browser (the desktop's opener; tests put
// a recorder in its place).
using browser_launcher = void (*)(const std::string& address);
void set_browser_launcher(browser_launcher launcher);

// How long, in seconds, a page change waits after the last one.
constexpr std::uint32_t kPageChangeInterval = 60;
// The polling tick's period.
constexpr int kPollingTickSec = 3;

// Asks for a page (a complete URL) to be shown.
void set_change_page(const std::string& address, bool immediate);

// Every 3 seconds (started by the server).
void polling_tick();
void start_polling_tick();

// The answer to a poll line "*POLLING count page" of a request whose
// polling count is `expected`: "0\n" for a count other than it, "1\n" with
// nothing to deliver, "2\n" and the address when a page change is due.
// The page "other" leaves the current page unknown.
std::string answer_poll(const std::optional<std::string>& count, const std::optional<std::string>& page,
                        std::int32_t expected);

// The path the polling page last reported; nothing when unknown.
std::optional<std::string> current_page();

// The state, for tests.
struct page_change_state {
  std::optional<std::string> change_page;
  // The time of the last change; none: long ago (at the start, and after
  // an immediate change, so that the next poll delivers at once).
  std::optional<std::uint32_t> change_time;
  bool change_delay = false;
  bool viewer_ok = false;
  bool polling_flag = false;
  std::optional<std::string> current_page;
};
page_change_state page_change_snapshot();
void reset_page_change();
