// Requests on loopback connections: against python3's http.server for
// the ordinary paths, and against a raw peer for replies that lie about
// their length or stop mid-body.
#include "host/http/http_request.h"
#include "host/http/scan_http.h"
#include "host/stream.h"
#include "host/tcp.h"
#include "runtime/charcode/code_manager.h"
#include "tests/host/net/loopback.h"
#include "tests/host/streams/stream_test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using keldar_test::closed_port;
using keldar_test::kLoopback;

namespace {

// The test bodies in this file that use streams all start here, so the 60 seconds and the flag are
// set in one place.
void run_real(std::function<void()> body) { keldar_test::run_stream_task(std::move(body), keldar_test::seconds(60), true); }

// A bare connect and close, with no request sent. When socket fails, connect gets -1 and fails
// too, so the answer is still false.
bool can_connect(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // kLoopback is in host byte order: it needs htonl here, while new_connection takes it as it
  // stands.
  address.sin_addr.s_addr = htonl(kLoopback);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// python3 -m http.server on a loopback port over a temporary folder.
class PythonServer : public ::testing::Test {
 protected:
  // The order matters: the files are complete and the port is chosen before the fork, so the child
  // serves a finished folder and both processes know the port.
  void SetUp() override {
    if (std::system("python3 -c 'import http.server' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    // The process id keeps test runs going on side by side in separate folders. Tests within one
    // process share the name, which is why the folder is emptied first.
    folder_ = std::filesystem::temp_directory_path() / ("keldar-http-" + std::to_string(getpid()));
    // A folder left by an earlier process with the same id starts empty.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // The unnamed ofstream closes at the end of the statement, so the bytes are on disk before the
    // server starts.
    std::ofstream(folder_ / "a.xml") << "<list><item>one</item></list>\n";
    binary_.clear();
    // Multiplying by 7 runs through all 256 byte values in each block of 256, NUL, CR and LF among
    // them. The shifted index changes the pattern from block to block: i = 0 gives 00, i = 256
    // gives 0x700 ^ 1, stored as 01. A lost or doubled block therefore shows up in the comparison.
    for (int i = 0; i < 300000; ++i) binary_.push_back(static_cast<char>((i * 7) ^ (i >> 8)));
    std::ofstream(folder_ / "b.gif", std::ios::binary) << binary_;
    port_ = closed_port();
    pid_ = fork();
    if (pid_ == 0) {
      // Changes the folder of the child only; http.server serves its working directory.
      std::filesystem::current_path(folder_);
      execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port_).c_str(),
             static_cast<char*>(nullptr));
      // Reached only when execlp fails. _exit ends the forked copy without running the exit
      // handlers of the test program, and the parent then sees no listener.
      _exit(127);
    }
    // Up to 200 tries 25 ms apart, so about five seconds for the interpreter to start listening.
    for (int i = 0; i < 200 && !can_connect(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(can_connect(port_)) << "http.server did not start";
  }
  // GoogleTest calls this even after SetUp has skipped or failed, so it has to cope with a server
  // that was never started.
  void TearDown() override {
    // pid_ is still -1 after a skip or a failed fork, and kill(-1, ...) would signal every process
    // the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, so the server is gone before its folder is removed.
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed removal cannot fail the test.
    std::filesystem::remove_all(folder_, ignored);
  }

  // GETs path; the head into *info and the body into *body.
  int get(const std::string& path, HTTP_info* info, std::string* body) {
    // Neither 0 nor -1, so a task body that stops early cannot pass for a success or for a read
    // error.
    int result = -9;
    run_real([&] {
      int error = 0;
      stream* s = new_connection(&error, nullptr, kLoopback, port_, nullptr, nullptr);
      // ASSERT returns from the lambda only; result then keeps its -9 and the caller's check
      // fails.
      ASSERT_NE(s, nullptr);
      const char* refusal = nullptr;
      ASSERT_EQ(http_write_request(s, "GET", path, {{"Accept", "*/*"}}, "127.0.0.1", port_, nullptr, 0, &refusal), 0);
      result = scan_HTTP(info, s, 0);
      // The body can be read only after the head: the scan leaves the stream at the first body
      // byte, and info tells how the body is framed.
      if (result == 0) result = http_read_body(s, *info, body);
      s_close(s);
    });
    return result;
  }

  std::filesystem::path folder_;
  std::string binary_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(PythonServer, XmlFileComesBackWithItsType) {
  HTTP_info info;
  std::string body;
  ASSERT_EQ(get("/a.xml", &info, &body), 0);
  EXPECT_EQ(info.status, 200);
  // http.server names XML files application/xml.
  EXPECT_TRUE(info.content_type == "application/xml" || info.content_type == "text/xml") << info.content_type;
  EXPECT_EQ(body, "<list><item>one</item></list>\n");
}

TEST_F(PythonServer, BinaryFileIsByteExact) {
  HTTP_info info;
  std::string body;
  ASSERT_EQ(get("/b.gif", &info, &body), 0);
  EXPECT_EQ(info.content_type, "image/gif");
  EXPECT_EQ(info.content_length, static_cast<std::int32_t>(binary_.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 binary bytes.
  EXPECT_TRUE(body == binary_);
}

TEST_F(PythonServer, MissingFileIs404) {
  HTTP_info info;
  std::string body;
  // A 404 is a complete reply, so the result is 0 and only the status tells that the file is
  // missing.
  ASSERT_EQ(get("/missing.xml", &info, &body), 0);
  EXPECT_EQ(info.status, 404);
}

TEST(HttpRequest, LineBreaksAndBadNamesAreRefusedBeforeSending) {
  struct Case {
    std::string method, target;
    http_headers headers;
  };
  // The strings with a NUL are built with explicit lengths. Without the 4, "/a\0b" would shrink to
  // "/a", a valid target, and the case would test nothing.
  const Case cases[] = {
      {"GET\r\nX: y", "/", {}},
      {"GET", "/a HTTP/1.0\r\nHost: evil\r\n\r\nGET /b", {}},
      {"GET", "/a\nb", {}},
      {"GET", std::string("/a\0b", 4), {}},
      {"GET", "/a b", {}},
      {"", "/", {}},
      {"GET", "/", {{"X-A\r\nX-B", "1"}}},
      {"GET", "/", {{"X-A:", "1"}}},
      {"GET", "/", {{"X A", "1"}}},
      {"GET", "/", {{"X-A", "1\r\nX-B: 2"}}},
      {"GET", "/", {{"X-A", std::string("1\0", 2)}}},
  };
  run_real([&] {
    for (const Case& c : cases) {
      // A string stream stands in for the connection, so whatever would have been sent can be
      // measured.
      stream* s = s_open_string_write(&utf8_cm);
      const char* refusal = nullptr;
      EXPECT_EQ(http_write_request(s, c.method, c.target, c.headers, "h", 80, "body", 4, &refusal), -1) << c.target;
      EXPECT_NE(refusal, nullptr);
      // Length 0 shows that method, target and headers are all checked before the first byte is
      // written; a refusal never leaves half a request on the wire.
      EXPECT_EQ(s_get_string_length(s), 0) << "nothing may be sent for " << c.target;
      s_close(s);
    }
    stream* s = s_open_string_write(&utf8_cm);
    // The refusal pointer may be null. The expected text also fixes the order: the caller's
    // headers, then Connection and Host, then the body.
    ASSERT_EQ(http_write_request(s, "POST", "/x", {{"Accept", "text/xml"}}, "h", 81, "body", 4, nullptr), 0);
    EXPECT_EQ(keldar_test::written_text(s),
              "POST /x HTTP/1.0\r\nAccept: text/xml\r\nConnection: close\r\nHost: h:81\r\n\r\nbody");
    s_close(s);
  });
}

// A peer that sends `reply` and closes; the body the client reads.
int read_from_raw_peer(const std::string& reply, std::string* body, std::int64_t limit = kHttpBodyLimit) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopback);
  // The port in address is 0, so the kernel picks a free one; getsockname below writes it back
  // into address for the client.
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Listening starts before the client connects, so the connection can wait in the queue even if
  // the peer thread has not reached accept.
  listen(listener, 1);
  std::thread peer([&] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    if (write(fd, reply.data(), reply.size()) < 0) {}
    // Closes the sending side only: the client sees the end of the reply while the peer can still
    // read.
    shutdown(fd, SHUT_WR);
    char sink[256];
    // Drains the request until the client closes. Closing a socket with unread input can reset the
    // connection and cost the client reply bytes it has not read yet.
    while (read(fd, sink, sizeof sink) > 0) {}
    close(fd);
  });
  int result = -9;
  run_real([&] {
    int error = 0;
    stream* s = new_connection(&error, nullptr, kLoopback, ntohs(address.sin_port), nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    HTTP_info info;
    result = scan_HTTP(&info, s, 0);
    if (result == 0) result = http_read_body(s, info, body, limit);
    s_close(s);
  });
  // The thread uses listener and reply by reference, so it must finish before the listener is
  // closed and the function returns.
  peer.join();
  close(listener);
  return result;
}

TEST(HttpRequest, BodiesByTheirFraming) {
  struct Case {
    std::string reply;
    int result;
    std::string body;
  };
  // Content-Length 5 takes "hello" and leaves "EXTRA" unread. Chunked framing wins over a length:
  // the third reply yields all five bytes although its Content-Length says 3. The last one
  // announces a chunk of 2147483647 bytes and delivers two.
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", 0, "hello"},
      {"HTTP/1.0 200 OK\r\n\r\nto the end", 0, "to the end"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0, "hello"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this", -1, "only this"},    // stops mid-body
      {"HTTP/1.0 200 OK\r\nContent-Length: 2000000000\r\n\r\nsmall", -1, ""},  // beyond the limit: not read
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\nab", -1, "ab"},
  };
  for (const Case& c : cases) {
    std::string body;
    EXPECT_EQ(read_from_raw_peer(c.reply, &body), c.result) << c.reply;
    // Also checked on failure: the bytes that arrived before the break stay in body.
    EXPECT_EQ(body, c.body) << c.reply;
  }
}

// The first reply passes the limit with its actual bytes, the second with its declared length,
// 5000 against 4096.
TEST(HttpRequest, BodyLimitHolds) {
  std::string body;
  EXPECT_EQ(read_from_raw_peer("HTTP/1.0 200 OK\r\n\r\n" + std::string(100000, 'x'), &body, 4096), -1);
  EXPECT_LE(body.size(), 4096u);
  EXPECT_EQ(read_from_raw_peer("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n", &body, 4096), -1);
}

}  // namespace
