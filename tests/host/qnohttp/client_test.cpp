// The version 1 client stream against a small server on a loopback port
// that speaks the transport: the open exchange, data out and back, the
// cookie in every request, and replies that end the stream.
#include "host/http/scan_http.h"
#include "host/qnohttp/client.h"
#include "host/qnohttp/header.h"
#include "host/stream.h"
#include "host/stream_kind.h"
#include "tests/host/net/loopback.h"
#include "tests/host/streams/stream_test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using keldar_test::kLoopback;

namespace {

// Runs the client stream against a small HTTP server in the same process and checks both what the
// client reads and what the server was sent. The server uses plain threads outside the harness, so
// what they share with the test is atomic or held under a mutex. A request body is a 12-byte
// transport header followed by data, and a normal reply has the same form, with the request's
// sequence number and the cookie. The mode chooses whether data is echoed properly, echoed with a
// wrong sequence or an error type, or the open is refused.
enum class server_mode { echo, wrong_sequence, error_type, refuse_open };

// The server hands out these two words in its replies, and every request after the open must bring
// both back.
constexpr std::uint32_t kCookie0 = 0xC0FFEE01, kCookie1 = 0x12345678;

// A transport server on its own threads: one per connection, one request
// per connection.
class fake_server {
 public:
  explicit fake_server(server_mode mode) : mode_(mode) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    // The port in the address is 0, so the system picks a free one, and getsockname below reads
    // which.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Listening starts before the constructor returns, so a client can connect at once, even if
    // the accepting thread has not run yet.
    listen(listener_, 16);
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0 || stopping_) {
          if (fd >= 0) close(fd);
          return;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~fake_server() {
    // Set before the shutdown that wakes the blocked accept, so that the thread sees it and
    // returns, closing any connection that slipped in.
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    // Once the acceptor has ended, no further worker can be added to the list.
    acceptor_.join();
    // The workers are moved out under the lock but joined without it. A worker takes the same
    // mutex to record its request, so joining while holding it could wait forever.
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }
  bool cookies_right() const { return cookies_right_; }

 private:
  void serve(int fd) {
    std::string in;
    char buffer[4096];
    std::size_t end;
    // The request may come in pieces, so reading goes on until the blank line. Bytes that follow
    // it are already part of the body.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return close_fd(fd);
      in.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t at = in.find("Content-Length: ");
    // The number starts 16 characters on, after the field name, colon and space; stoul stops at
    // the first character that is not a digit. Without the field the length is 0.
    std::size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
    std::string body = in.substr(end + 4);
    while (body.size() < length) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return close_fd(fd);
      body.append(buffer, static_cast<std::size_t>(n));
    }
    QNoHTTP_HEADER header{};
    if (body.size() < 12 || QoH_decode(reinterpret_cast<const std::uint8_t*>(body.data()), &header) != kQoHGood)
      return close_fd(fd);
    std::string data = body.substr(12);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Recorded before the reply goes out, so a request whose answer the client has read is
      // already in the list.
      requests_.push_back(in.substr(0, in.find("\r\n")) + " type=" + std::to_string(header.type) + " data=" + data);
    }
    // The open comes before the client has been given a cookie, so it is exempt. The flag only
    // ever goes to false, so one bad request is enough.
    if (header.type != kQoHOpen && (header.cookie[0] != kCookie0 || header.cookie[1] != kCookie1)) cookies_right_ = false;
    std::uint8_t type = kQoHData;
    std::uint16_t sequence = header.sequence;
    std::string out;
    if (header.type == kQoHOpen) {
      if (mode_ == server_mode::refuse_open) {
        reply_raw(fd, "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        return close_fd(fd);
      }
      out = "hello\n";
    } else if (header.type == kQoHClose) {
      type = kQoHClose;
    } else if (!data.empty()) {
      out = "echo:" + data;
      // The cast wraps the 16-bit number, so 65535 is followed by 0.
      if (mode_ == server_mode::wrong_sequence) sequence = static_cast<std::uint16_t>(sequence + 1);
      if (mode_ == server_mode::error_type) type = kQoHError;
    }
    std::uint8_t wire[12];
    // The length sent with the reply covers header and data together: for "echo:x" it is 12 + 6 =
    // 18.
    QoH_encode(QNoHTTP_HEADER{type, 0, sequence, {kCookie0, kCookie1}}, wire);
    std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: application/qnohttp\r\nContent-Length: " +
                        std::to_string(12 + out.size()) + "\r\n\r\n" + std::string(reinterpret_cast<char*>(wire), 12) + out;
    reply_raw(fd, reply);
    close_fd(fd);
  }
  static void reply_raw(int fd, const std::string& text) {
    if (write(fd, text.data(), text.size()) < 0) {}
  }
  static void close_fd(int fd) { close(fd); }

  server_mode mode_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cookies_right_{true};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

void run_real(std::function<void()> body) { keldar_test::run_stream_task(std::move(body), keldar_test::seconds(60), true); }

// Reads until `want` bytes came or the stream ends; the last read's result
// through *last.
std::string read_some(stream* s, std::size_t want, std::int32_t* last) {
  std::string got;
  char buffer[256];
  // Data may come in several reads, and the last one may bring more than was wanted.
  while (got.size() < want) {
    *last = s_read(s, buffer, sizeof buffer);
    if (*last <= 0) break;
    got.append(buffer, static_cast<std::size_t>(*last));
  }
  return got;
}

TEST(QoHClient, OpenSendAndReceiveWithTheCookie) {
  fake_server server(server_mode::echo);
  run_real([&] {
    int error = 0;
    stream* s = s_connect_QNoHTTP(&error, "127.0.0.1", kLoopback, server.port(), nullptr, 0, 0, 0);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_EQ(s_get_kind(s)->letter, 'x');
    EXPECT_EQ(s_get_socketip(s), kLoopback);
    std::int32_t last = 0;
    EXPECT_EQ(read_some(s, 6, &last), "hello\n");
    EXPECT_EQ(s_write(s, "(+ 1 2)\n", 8), 8);
    // The written bytes are flushed before the reply is awaited, since the echo can only follow
    // once the server has them.
    EXPECT_EQ(s_flush(s), 0);
    EXPECT_EQ(read_some(s, 13, &last), "echo:(+ 1 2)\n");
    s_close(s);
  });
  std::vector<std::string> requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], "POST http://127.0.0.1:" + std::to_string(server.port()) + "/cgi-bin/qnsv.cgi HTTP/1.0 type=1 data=");
  bool sent = false;
  // Requests without data may lie in between, so the whole list is searched instead of relying on
  // a position.
  for (const std::string& r : requests) sent = sent || r.find("type=2 data=(+ 1 2)\n") != std::string::npos;
  EXPECT_TRUE(sent);
  EXPECT_TRUE(server.cookies_right());
}

TEST(QoHClient, RepliesThatEndTheStreamLeaveTheirDataReadable) {
  for (server_mode mode : {server_mode::wrong_sequence, server_mode::error_type}) {
    fake_server server(mode);
    run_real([&] {
      int error = 0;
      stream* s = s_connect_QNoHTTP(&error, "127.0.0.1", kLoopback, server.port(), nullptr, 0, 0, 0);
      ASSERT_NE(s, nullptr) << error;
      std::int32_t last = 0;
      EXPECT_EQ(read_some(s, 6, &last), "hello\n");
      EXPECT_EQ(s_write(s, "x", 1), 1);
      EXPECT_EQ(s_flush(s), 0);
      // Asking for far more than the six bytes that come keeps the loop reading until the stream
      // itself ends it.
      EXPECT_EQ(read_some(s, 1000, &last), "echo:x");
      EXPECT_EQ(last, -1);  // then failure, not the end
      // Once the bad reply has ended the stream, writing fails as well.
      EXPECT_EQ(s_write(s, "y", 1), -1);
      s_close(s);
    });
  }
}

TEST(QoHClient, FailedOpens) {
  run_real([] {
    int error = 0;
    // Nothing listens on this port, so the open fails before any transport reply; only a non-zero
    // error is required.
    EXPECT_EQ(s_connect_QNoHTTP(&error, "127.0.0.1", kLoopback, keldar_test::closed_port(), nullptr, 0, 0, 0), nullptr);
    EXPECT_NE(error, 0);
  });
  fake_server server(server_mode::refuse_open);
  run_real([&] {
    int error = 0;
    EXPECT_EQ(s_connect_QNoHTTP(&error, "127.0.0.1", kLoopback, server.port(), nullptr, 0, 0, 0x20), nullptr);
    // Here the server does answer, but with status 500, and the client reports its own code for a
    // failed open.
    EXPECT_EQ(error, kQoHOpenFailed);
  });
}

}  // namespace
