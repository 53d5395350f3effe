// The interface-info hooks against a running local HTTP server: a page
// polling the server (as the browser's poller does, over a real loopback
// connection) is moved on to the page a clicked object's status names, and
// to the error page; statuses without a page address change nothing.
#include "app/interface_info.h"
#include "host/httpd/http_server.h"
#include "host/httpd/page_change.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"
#include "tests/host/interp/interp_support.h"
#include "viewer/resource/status/daviri_status.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A blocking HTTP/1.0 GET on loopback; the whole reply.
std::string fetch(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

// The body of a poll's answer, fetched by a thread of its own while the
// calling task lets the server's tasks run.
std::string poll(int port, const std::string& page) {
  std::atomic<bool> done{false};
  std::string reply;
  std::thread client([&] {
    reply = fetch(port, "/_polling?count=0&page=" + page);
    done = true;
  });
  for (int i = 0; i < 100 && !done; ++i) {
    sleep_sec(0);
    usleep(50000);
  }
  client.join();
  std::size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "no reply: " + reply : reply.substr(body + 4);
}

std::vector<std::string> g_launched;
void record(const std::string& address) { g_launched.push_back(address); }

daviri_status status_with(std::uint32_t flags, const char* reference) {
  daviri_status status{};
  status.flags = flags;
  status.reference = reference != nullptr ? to_l_string(&utf8_cm, reference) : nullptr;
  return status;
}

TEST(InterfaceInfo, PollingPageMovesToTheClickedPageAndTheErrorPage) {
  interp_test::start(true);
  set_browser_launcher(&record);
  ASSERT_TRUE(interp_test::in_task([] {
    ASSERT_TRUE(start_http_server(27000 + static_cast<int>(getpid() % 2000) * 2, 200));
    int port = http_port();
    reset_page_change();
    // A page of the server polls, and the server knows a browser shows it.
    ASSERT_EQ(poll(port, "/demo/index.html"), "1\n");
    polling_tick();
    ASSERT_TRUE(page_change_snapshot().viewer_ok);

    // Statuses without a page address ask for nothing.
    struct no_page {
      const char* name;
      std::uint32_t flags;
      const char* reference;
    };
    const no_page cases[] = {
        {"no reference flag", kStatusCentre | kStatusWidth, "http://127.0.0.1:1/x.html"},
        {"flag without text", kStatusReference, nullptr},
        {"flag with empty text", kStatusReference, ""},
    };
    for (const no_page& c : cases) {
      daviri_status status = status_with(c.flags, c.reference);
      EXPECT_FALSE(interface_info_func(&status)) << c.name;
      EXPECT_FALSE(click_op(&status)) << c.name;
    }
    EXPECT_FALSE(interface_info_func(nullptr));
    EXPECT_FALSE(page_change_snapshot().change_page.has_value());
    EXPECT_EQ(poll(port, "/demo/index.html"), "1\n");

    // A clicked object's page: the next poll moves the browser there.
    std::string next = http_page_address("/demo/next.html");
    daviri_status clicked = status_with(kStatusReference | kStatusCentre, next.c_str());
    EXPECT_TRUE(interface_info_func(&clicked));
    EXPECT_EQ(poll(port, "/demo/index.html"), "2\n" + next + "\n");
    EXPECT_EQ(poll(port, "/demo/next.html"), "1\n");
    EXPECT_EQ(current_page().value_or(""), "/demo/next.html");

    // Immediate changes do not wait out the minute after the last one.
    interface_info_error_func();
    EXPECT_EQ(poll(port, "/demo/next.html"), "2\nhttp://127.0.0.1:" + std::to_string(port) + "/sys/error.html\n");
    std::string back = http_page_address("/demo/index.html");
    daviri_status frame = status_with(kStatusReference, back.c_str());
    EXPECT_TRUE(click_op(&frame));
    EXPECT_EQ(poll(port, "/sys/error.html"), "2\n" + back + "\n");
  }));
  set_browser_launcher(nullptr);
  // Every change went to the polling page, none to the desktop's opener.
  EXPECT_TRUE(g_launched.empty()) << g_launched.front();
}

}  // namespace
