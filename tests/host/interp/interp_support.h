// The interpreter tests' ground: the runtime, the language core, the
// builtin library and the interpreters, brought up once per test binary;
// and a peer at the other end of an in-process pipe that writes lines and
// reads the interpreter's.
#pragma once

#include "host/interp/interp.h"
#include "lang/values/env.h"

#include <functional>
#include <string>
#include <vector>

struct stream;

namespace interp_test {

// On the virtual clock unless real_clock is set (first call decides).
void start(bool real_clock = false);
bool in_task(const std::function<void()>& body, double limit_sec = 600);
// Makes a pipe interpreter that nobody closes the main interpreter (start
// does; a test that closes the main one calls it again).
void install_main_interpreter();

// Printed form of a value (list form), for comparisons.
std::string printed(qn_sexp* value);
// Evaluates QN text in the environment; the last datum's value.
qn_sexp* eval_text_value(qnisp_env* env, const std::string& text);

// The far end of a pipe an interpreter reads and writes.
class Peer {
 public:
  Peer();
  ~Peer();
  stream* interpreter_end() const { return ours_; }
  void write(const std::string& text);
  // The next line without its "\n"; false when the pipe closed or nothing
  // came within `wait_sec` seconds of (virtual) time.
  bool read_line(std::string* line, int wait_sec = 30);
  // Every byte that arrives within `wait_sec`.
  std::string drain(int wait_sec);
  // Closes the test's end.
  void close();

 private:
  stream* ours_ = nullptr;
  stream* theirs_ = nullptr;
  std::string buffer_;
  bool closed_ = false;
};

// An l-string of ASCII text, alive as long as the object.
class LStr {
 public:
  explicit LStr(const char* text) {
    for (; *text != 0; ++text) codes_.push_back(static_cast<unsigned char>(*text));
    codes_.push_back(0);
  }
  operator const l_char*() const { return codes_.data(); }

 private:
  std::vector<l_char> codes_;
};

// A session interpreter (kind 5, as a listener starts one) whose peer is
// `peer`, evaluating in a child of Env1. Its id; the "\n" of the opening is
// read off already.
int open_session(Peer& peer, qnisp_env** env_out = nullptr);

// A port the system reports free on 127.0.0.1 at this moment; -1 if none.
// Tests in other processes pick theirs the same way, so none shares one
// with them (a port taken in between fails the bind, and callers try the
// next one the system reports).
int free_port();
// Evaluates the OpenInterpreter text that make_text builds for a port, on
// free ports until one opens; the port, or -1. The value (an id, or the
// last error) goes to *value.
int open_on_free_port(qnisp_env* env, const std::function<std::string(int)>& make_text, qn_sexp** value);

}  // namespace interp_test
