// A data server for session tests: a listener of this process on a
// loopback port whose environment answers SetAgent (recording who
// introduced themselves), GetPrefixMode (from a small suffix table),
// Note (recording its argument), and two forms that break their own
// connection: (BreakOnce n) closes the connection it came on the first
// time and answers n afterwards; (BreakTimes k n) closes it on its first
// k calls and answers n afterwards (both count in break_calls); (Slow n)
// answers n after a second.
#pragma once

#include "lang/values/env.h"

#include <string>
#include <vector>

namespace fake_server {

struct Introduction {
  std::string client, agent, user;
  int connection;  // the server-side interpreter the SetAgent came on
};

struct Record {
  std::vector<Introduction> introductions;
  std::vector<std::string> prefix_questions;  // suffixes asked for
  std::vector<std::string> notes;
  int break_calls = 0;
  void clear() { *this = Record{}; }
};

Record& record();

// Opens the listener (once per call) evaluating in a child of Env1; its
// port, or -1. `listener` gets its interpreter id.
int open(int* listener);
// The qnp URL of the server with the path.
std::string url(int port, const std::string& path);

}  // namespace fake_server
