/*
 * Opens an interpreter port on loopback behind a token gate and writes the port, process id and
 * token to a file for client programs. open_control_port makes the token, tries ports by
 * evaluating an OpenInterpreter form, and sets control_gate on the listener it finds. The gate
 * reads a connection's first line under a timer and lets classify_first_line judge it. The port
 * and token are shared by the gate, the getters and the file's text, and the token has to exist
 * before the gate can admit anyone.
 */
#include "app/shell/control_port.h"

#include "app/shell/launch.h"
#include "app/shell/shell.h"
#include "app/shell/view_param.h"
#include "host/interp/interp.h"
#include "app/shell/host_paths.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/queues/tick.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Stays 0 until a listener was found, which is how control_port() tells that nothing is open.
int g_port = 0;
std::string g_token;

// A token line is short: a longer first line is not one.
constexpr std::size_t kFirstLineLimit = 200;
constexpr int kFirstLineSeconds = 10;
// Each random byte gives two letters, so 32 letters carry 16 bytes or 128 bits.
constexpr int kTokenLetters = 32;

void close_waiting(std::intptr_t data) { s_close(reinterpret_cast<stream*>(data)); }

// The connection's first line within the time limit; false when none came.
bool read_first_line(stream* s, std::string* line) {
  // The tick is set once for the whole line, so sending single bytes slowly does not extend the
  // time. The stream pointer is also the key by which the tick is deleted.
  new_tick(&close_waiting, -kFirstLineSeconds, reinterpret_cast<std::intptr_t>(s));
  bool complete = false;
  // At 200 characters without a newline the loop ends, and the text so far is still returned to be
  // classified.
  while (line->size() < kFirstLineLimit) {
    unsigned char byte = 0;
    if (s_read(s, &byte, 1) != 1) {
      // The tick may have closed the stream: it is not touched again.
      del_tick_with_data(&close_waiting, reinterpret_cast<std::intptr_t>(s));
      return false;
    }
    if (byte == '\n') {
      complete = true;
      break;
    }
    if (byte != '\r') line->push_back(static_cast<char>(byte));
  }
  del_tick_with_data(&close_waiting, reinterpret_cast<std::intptr_t>(s));
  // An empty line ended by a newline counts as a line and is then classified as other.
  return complete || !line->empty();
}

bool control_gate(stream* s, qn_interpreter*) {
  std::string line;
  // Without a first line there is no answer and no log entry, since the tick may have closed the
  // stream.
  if (!read_first_line(s, &line)) return false;
  first_line_kind kind = classify_first_line(line, g_token);
  if (kind == first_line_kind::token) return true;
  if (kind == first_line_kind::other) {
    s_printf(s, "<Permission>Denied</Permission>\n");
    s_flush(s);
  }
  std::fprintf(stderr, "control port: a connection without the token was closed\n");
  return false;
}

qn_sexp* eval_text(qnisp_env* env, const std::string& text) {
  stream* input = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* forms = n_init_parse(input, "control port", "control port");
  gc_set(forms, &gc_qz_sexp);
  // Only the first form is evaluated. Text without a form gives back the parser's result as it is.
  qn_sexp* result = get_type(forms) == SEXP_PAIR ? eval(env, as_pair(forms)->car) : forms;
  s_close(input);
  return result;
}

std::string open_form(int port) {
  return "(OpenInterpreter \"accept\" Env0 (Port " + std::to_string(port) +
         ") (IP \"127.0.0.1\") (MaxConnection 10) (Permission (List \"user\" \"root\") (Allow \"domain\" "
         "\"localhost\") (Allow \"ip\" \"127.0.0.1\" \"255.255.255.255\") (Deny \"all\")))";
}

bool equal_in_constant_time(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // Differences are collected without leaving early, so the time taken does not show how many
  // leading letters were right.
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

std::string trimmed(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

first_line_kind classify_first_line(const std::string& line, const std::string& token) {
  // METHOD SP TARGET SP HTTP/x.y
  std::size_t space = line.find(' ');
  // "GET / HTTP/1.1" has its first space at 3 with capitals before it, so it is http. A token line
  // starts with '<' and fails the capitals test.
  if (space != std::string::npos && space > 0) {
    bool method = true;
    for (std::size_t i = 0; i < space; ++i)
      if (line[i] < 'A' || line[i] > 'Z') method = false;
    if (method && line.find(" HTTP/", space) != std::string::npos) return first_line_kind::http;
  }
  std::string t = trimmed(line);
  const std::string open = "<token>", close = "</token>";
  // The length test keeps the two tags from overlapping: "<token></token>" has 15 characters, the
  // least that passes, and leaves an empty token.
  if (t.size() < open.size() + close.size() || t.compare(0, open.size(), open) != 0 ||
      t.compare(t.size() - close.size(), close.size(), close) != 0)
    return first_line_kind::other;
  std::string given = trimmed(t.substr(open.size(), t.size() - open.size() - close.size()));
  // Before a token is made g_token is empty, and without the first test an empty token line would
  // match it.
  return !token.empty() && equal_in_constant_time(given, token) ? first_line_kind::token : first_line_kind::other;
}

std::string make_control_token() {
  unsigned char bytes[kTokenLetters / 2];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    // getrandom can be interrupted or return fewer bytes than asked for, so the loop goes on until
    // the array is full.
    if (n <= 0) continue;
    got += static_cast<std::size_t>(n);
  }
  // Letters only, so that the language reader takes the token as one name.
  std::string token;
  for (unsigned char b : bytes) {
    // The byte 0x3c becomes "dm": 3 steps after 'a' is 'd', 12 steps after is 'm'.
    token.push_back(static_cast<char>('a' + (b >> 4)));
    token.push_back(static_cast<char>('a' + (b & 15)));
  }
  return token;
}

// No separator is added, so the preferences path has to end in one.
std::string control_file_path() { return std::string(get_preference_path()) + "daviri.ap"; }

std::string control_file_text(int port, int pid, const std::string& token) {
  return "<port> " + std::to_string(port) + " </port>\n<pid> " + std::to_string(pid) + " </pid>\n<token> " + token +
         " </token>\n";
}

int control_port() { return g_port; }
const std::string& control_token() { return g_token; }

bool open_control_port() {
  if (!shell_launch().control_port) {
    std::fprintf(stderr, "control port: switched off\n");
    return false;
  }
  GcScope scope("open_control_port");
  g_token = make_control_token();
  int port = control_port_first(get_qntime());
  // Every port of the range once at most.
  for (int tries = 0; tries <= kControlPortTop - kControlPortBase; ++tries, port = control_port_next(port)) {
    GcScope step("open_control_port try");
    qn_sexp* result = eval_text(Env1, open_form(port));
    // Success is an integer, the id of the new listener; any other result moves on to the next
    // port.
    if (get_type(result) != SEXP_INTEGER) continue;
    qn_interpreter* listener = search_qni_id(static_cast<std::uint32_t>(as_integer(result)->value));
    if (listener == nullptr) continue;
    // The gate is in place before the file is written, so a client that learns the port from the
    // file meets it.
    listener->connection_gate = &control_gate;
    g_port = port;
    std::fprintf(stderr, "CONTROL PORT ====> %d\n", port);
    std::fflush(stdout);
    std::string path = control_file_path();
    // A failed write is only logged. The port stays open and the result is still true.
    if (!write_private_file(path, control_file_text(port, getpid(), g_token)))
      std::fprintf(stderr, "cannot open the file %s\n", path.c_str());
    return true;
  }
  std::fprintf(stderr, "control port: no port of %d to %d opened\n", kControlPortBase, kControlPortTop);
  return false;
}
