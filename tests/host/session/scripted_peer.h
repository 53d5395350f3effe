// A peer on its own thread that speaks the interpreter wire by script:
// it accepts connections one after another on a loopback port, answers
// Allow, records every request line (code-set announcements taken off)
// and answers each with (Result N 1), or the connection time-out for
// (GetQNIinfo 0). Told to, it drops the connection it serves.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedPeer {
 public:
  ScriptedPeer();
  ~ScriptedPeer();
  int port() const { return port_; }
  std::vector<std::string> lines();
  int connections() const { return connections_.load(); }
  // Closes the connection being served; the next one is accepted.
  void drop() { drop_ = true; }

 private:
  void serve();
  int port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};
