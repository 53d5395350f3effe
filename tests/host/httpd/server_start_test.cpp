// The server's port rule and its start on a real loopback listener.
#include "host/httpd/http_server.h"
#include "host/httpd/page_change.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

TEST(HttpPort, FirstPortFollowsTheProgramTime) {
  struct port_case {
    std::uint32_t time;
    int port;
  };
  const port_case cases[] = {{0, 9091}, {808, 9899}, {809, 9091}, {810, 9092}, {809u * 1000 + 5, 9096}};
  for (const port_case& c : cases) EXPECT_EQ(http_first_port(c.time), c.port) << c.time;
}

// A socket bound and listening on a loopback port, or -1.
int occupy(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(HttpServerStart, NoFreePortInTheRangeIsAFailure) {
  interp_test::start(true);
  // Three consecutive ports this test can hold: other tests running at
  // once may hold some, so the range moves on until all three are had.
  int first = 26000 + static_cast<int>(getpid() % 3000) * 3;
  std::vector<int> taken;
  for (int attempt = 0; attempt < 50; ++attempt, first += 3) {
    for (int fd : taken)
      if (fd >= 0) ::close(fd);
    taken.clear();
    for (int port = first; port < first + 3; ++port) taken.push_back(occupy(port));
    if (taken[0] >= 0 && taken[1] >= 0 && taken[2] >= 0) break;
  }
  for (int fd : taken) ASSERT_GE(fd, 0);
  bool started = true;
  ASSERT_TRUE(interp_test::in_task([&] { started = start_http_server(first, 3); }));
  EXPECT_FALSE(started);
  // One port free: the server takes it.
  ::close(taken[2]);
  ASSERT_TRUE(interp_test::in_task([&] { started = start_http_server(first, 3); }));
  EXPECT_TRUE(started);
  EXPECT_EQ(http_port(), first + 2);
  ::close(taken[0]);
  ::close(taken[1]);
}

std::vector<std::string> g_opened;
void record(const std::string& address) { g_opened.push_back(address); }

TEST(HttpServerStart, ErrorPageComesUpAtOnce) {
  interp_test::start(true);
  set_browser_launcher(&record);
  ASSERT_TRUE(interp_test::in_task([] {
    reset_page_change();
    set_change_page(http_page_address("/a.html"), false);
    // No page polls: the tick says so. A second change within the minute
    // would wait for it; the error page does not.
    polling_tick();
    interface_info_error_func();
  }));
  set_browser_launcher(nullptr);
  ASSERT_EQ(g_opened.size(), 2u);
  EXPECT_EQ(g_opened[1], http_page_address("/sys/error.html"));
  EXPECT_EQ(g_opened[1].rfind("http://127.0.0.1:", 0), 0u);
}

}  // namespace
