// The http protocol's replies against raw peers on loopback: the last
// form's reply is read by a reply worker while the caller holds a delayed
// value, so a server that stalls in the middle of its body holds up no
// other session; replies become values by their content type, a reply
// without one as raw bytes.
#include "builtins/session/session_switch.h"
#include "host/interp/remote.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"
#include "tests/host/interp/interp_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

bool in_task(const std::function<void()>& body, double limit = 120) {
  interp_test::start(true);
  return interp_test::in_task(body, limit);
}

// An HTTP server on a loopback port, run by a thread of its own: each
// connection's request line is recorded and answered with the reply given
// for its path. A reply may be split at a mark, the rest held back until
// the test lets it go.
class RawServer {
 public:
  static constexpr const char* kHold = "\x01HOLD\x01";

  explicit RawServer(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    release();
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Lets held replies send their rest.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // True once a held reply's first part is out and its rest still waits.
  bool holding() const { return holding_; }
  std::vector<std::string> request_lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      // Each connection on a thread of its own, so a held one stalls
      // only itself.
      workers_.emplace_back([this, fd] { answer(fd); });
    }
    for (std::thread& t : workers_) t.join();
  }

  void answer(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1) head.push_back(c);
    std::string line = head.substr(0, head.find("\r\n"));
    std::string path = line.substr(line.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      auto found = replies_.find(path);
      reply = found != replies_.end() ? found->second : "HTTP/1.0 404 Not Found\r\n\r\n";
    }
    std::size_t mark = reply.find(kHold);
    send_all(fd, reply.substr(0, mark));
    if (mark != std::string::npos) {
      std::unique_lock<std::mutex> lock(mutex_);
      holding_ = true;
      changed_.wait(lock, [this] { return released_; });
      holding_ = false;
      lock.unlock();
      send_all(fd, reply.substr(mark + std::string(kHold).size()));
    }
    shutdown(fd, SHUT_WR);
    char sink[256];
    while (read(fd, sink, sizeof sink) > 0) {}
    close(fd);
  }

  static void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::map<std::string, std::string> replies_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> holding_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<std::string> lines_;
};

std::string xml_reply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The request's answer from the switch, in a session of its own.
qn_sexp* ask(int session, const std::string& url_text, const std::string& forms) {
  url_t url{};
  get_url2(&url, to_l_string(std_cm, url_text.c_str()));
  qn_sexp* answer = remote_session(session, &url, eval_text_value(Env0, "(quote (" + forms + "))"), nullptr);
  free_url(&url);
  return answer;
}

bool resolved(qn_sexp* value) {
  d_sexp* record = search_d_sexp(value);
  return record != nullptr && record->ready != 0;
}

// An error value's message, and the value after it when there is one.
std::string error_text(qn_sexp* value) {
  if (raw_type(value) != SEXP_ERROR) return "(not an error) " + printed(value);
  qn_sexp* detail = as_error(value)->detail;
  if (raw_type(detail) == SEXP_STRING) return text_of(as_string(detail)->text);
  std::string text = text_of(as_string(car(detail))->text);
  if (get_type(cdr(detail)) == SEXP_PAIR) text += " " + printed(car(cdr(detail)));
  return text;
}

std::string head_name(qn_sexp* value) {
  return raw_type(value) == SEXP_SYMBOL ? text_of(as_symbol(value)->name) : "(not a symbol) " + printed(value);
}

TEST(HttpReplyWorkers, AServerThatStallsItsBodyDelaysNoOtherSession) {
  const std::string slow_body = "<list><item>late</item></list>\n";
  std::string slow = xml_reply(slow_body);
  slow.insert(slow.size() - slow_body.size() + 10, RawServer::kHold);  // the body's first ten bytes, then a stall
  RawServer stalling({{"/slow.xml", slow}});
  RawServer prompt({{"/fast.xml", xml_reply("<list><item>early</item></list>\n")}});
  ASSERT_TRUE(in_task([&] {
    int first = open_session(1);
    int second = open_session(1);
    // The request goes out and the caller holds a delayed value while the
    // server is still in the middle of its body.
    qn_sexp* late = ask(first, stalling.url(), "(get \"/slow.xml\")");
    ASSERT_EQ(raw_type(late), SEXP_DELAY);
    for (int i = 0; i < 20 && !stalling.holding(); ++i) sleep_sec(1);
    ASSERT_TRUE(stalling.holding());
    EXPECT_FALSE(resolved(late));
    qn_sexp* early = ask(second, prompt.url(), "(get \"/fast.xml\")");
    EXPECT_EQ(printed(force(early)), "(text/xml (list (item \"early\")))");
    // The other reply is still held back by its server.
    EXPECT_TRUE(stalling.holding());
    EXPECT_FALSE(resolved(late));
    stalling.release();
    EXPECT_EQ(printed(force(late)), "(text/xml (list (item \"late\")))");
    close_session(first);
    close_session(second);
  }));
  EXPECT_EQ(stalling.request_lines(), (std::vector<std::string>{"GET /slow.xml HTTP/1.0"}));
}

TEST(HttpReplyWorkers, RepliesBecomeValuesByTheirContentType) {
  const std::string bytes("GIF89a\x00\x01\xff\r\n", 11);
  RawServer server({
      {"/untyped", "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n" + bytes},
      {"/untyped-to-end", "HTTP/1.0 200 OK\r\n\r\n" + bytes},
      {"/b.gif", "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\n" + bytes},
      {"/page.html", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>a</p>\n"},
      {"/short", "HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nonly a few"},
      {"/silent", ""},
  });
  struct Case {
    const char* path;
    const char* type;  // the answer's head, or null for an error
    const char* error;
  };
  const Case cases[] = {
      {"/untyped", "application/octet-stream", nullptr},
      {"/untyped-to-end", "application/octet-stream", nullptr},
      {"/b.gif", "image/gif", nullptr},
      {"/page.html", "text/xml", nullptr},
      {"/short", nullptr, "http connection error"},
      {"/silent", nullptr, "http connection error"},
      {"/missing", nullptr, "http error 404"},
  };
  ASSERT_TRUE(in_task([&] {
    int session = open_session(1);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      qn_sexp* answer = force(ask(session, server.url(), std::string("(get \"") + c.path + "\")"));
      if (c.type == nullptr) {
        EXPECT_EQ(error_text(answer), c.error);
        continue;
      }
      ASSERT_EQ(get_type(answer), SEXP_PAIR) << printed(answer);
      EXPECT_EQ(head_name(car(answer)), c.type);
      qn_sexp* value = car(cdr(answer));
      if (std::string(c.type) == "text/xml") {
        EXPECT_EQ(printed(value), "(P \"a\")");
        continue;
      }
      ASSERT_EQ(get_type(value), SEXP_RAW);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(as_raw(value)->data), as_raw(value)->length), bytes);
    }
    close_session(session);
  }));
}

TEST(HttpReplyWorkers, EarlierFormsAreAnsweredInOrderBeforeTheLastGoesOut) {
  RawServer server({{"/one", xml_reply("<a/>\n")}, {"/two", xml_reply("<b/>\n")}, {"/three", xml_reply("<c/>\n")}});
  ASSERT_TRUE(in_task([&] {
    int session = open_session(1);
    qn_sexp* answer = ask(session, server.url(), "(get \"/one\") (get \"/two\") (get \"/three\")");
    EXPECT_EQ(raw_type(answer), SEXP_DELAY);
    EXPECT_EQ(printed(force(answer)), "(text/xml (c))");
    // More requests than there are workers are all answered, each its own.
    std::vector<qn_sexp*> many;
    GcScope scope("many");
    for (int i = 0; i < 12; ++i) {
      qn_sexp* value = ask(session, server.url(), i % 2 == 0 ? "(get \"/one\")" : "(get \"/two\")");
      gc_set_nl(value, &gc_qz_sexp);
      many.push_back(value);
    }
    for (int i = 0; i < 12; ++i) EXPECT_EQ(printed(force(many[i])), i % 2 == 0 ? "(text/xml (a))" : "(text/xml (b))");
    close_session(session);
  }));
  std::vector<std::string> lines = server.request_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{"GET /one HTTP/1.0", "GET /two HTTP/1.0", "GET /three HTTP/1.0"}));
}

// A server that sends half its reply (the head, or part of the body) and
// then nothing, keeping the connection open: the request fails with the
// connection error once the silent time-out has passed, for the last form
// read at once and for an earlier one read by a worker alike.
TEST(HttpReplyWorkers, AReplyThatStallsFailsAfterTheSilentTimeOut) {
  const std::string body = "<list><item>late</item></list>\n";
  std::string half_body = xml_reply(body);
  half_body.insert(half_body.size() - body.size() + 10, RawServer::kHold);
  std::string half_head = "HTTP/1.0 200 OK\r\nContent-Type: te" + std::string(RawServer::kHold) + "xt/xml\r\n\r\n";
  RawServer stalling({{"/body.xml", half_body}, {"/head.xml", half_head}});
  const int before = http_session_silent_timeout();
  set_http_session_silent_timeout(2);
  struct Case {
    const char* forms;
  } cases[] = {{"(get \"/body.xml\")"}, {"(get \"/head.xml\")"}, {"(get \"/body.xml\") (get \"/head.xml\")"}};
  ASSERT_TRUE(in_task([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.forms);
      const int session = open_session(1);
      // Without the time-out this waits until the task's limit fails it.
      qn_sexp* answer = force(ask(session, stalling.url(), c.forms));
      EXPECT_EQ(error_text(answer), "http connection error");
    }
  }, 60));
  set_http_session_silent_timeout(before);
  stalling.release();
}

}  // namespace
