/*
 * Runs a server thread on a loopback port chosen by the system, so that a test can read back what
 * a client sent. The constructor binds and listens before it starts the thread, so a client can
 * connect as soon as the object exists. The thread serves one connection at a time and polls for
 * 100 ms at a time, looking at the stop and drop flags in between. Recorded lines are shared with
 * the test's thread under the mutex; the flags and the connection count are atomics.
 */
#include "tests/host/session/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The line without the "&cx...;" announcements the client puts in front.
std::string without_announcements(std::string line) {
  // Takes off several in a row: "&cxdfff0006;(+ 1 2)" becomes "(+ 1 2)". One without its ';' stays
  // in the line.
  while (line.rfind("&cx", 0) == 0) {
    std::size_t end = line.find(';');
    if (end == std::string::npos) break;
    line.erase(0, end + 1);
  }
  return line;
}

void send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

ScriptedPeer::ScriptedPeer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listen_fd_, 4);
  socklen_t n = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &n);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

std::vector<std::string> ScriptedPeer::lines() {
  std::lock_guard<std::mutex> hold(mutex_);
  return lines_;
}

void ScriptedPeer::serve() {
  while (!stop_) {
    pollfd wait{listen_fd_, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    connections_ += 1;
    // A drop asked for while no connection was served is forgotten here and does not close this
    // one.
    drop_ = false;
    send_all(fd, "\n&cxdfff0006;\n<Permission>Allow</Permission>\n");
    std::string pending;
    int line_number = 0;
    while (!stop_ && !drop_) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = without_announcements(pending.substr(0, end));
        pending.erase(0, end + 1);
        ++line_number;
        // A new page starts the count again: its next line is line 1.
        if (line == "\f") {
          line_number = 0;
          continue;
        }
        if (line.empty() || line == "<Cancel/>") continue;
        {
          std::lock_guard<std::mutex> hold(mutex_);
          lines_.push_back(line);
        }
        std::string value = line.rfind("(GetQNIinfo", 0) == 0 ? "((connection-timeout 10))" : "1";
        send_all(fd, "<Result> " + std::to_string(line_number) + " " + value + "</Result>\n");
      }
    }
    close(fd);
  }
}
