// Routing queries over the session switch: (MPRouting P S) to the qzstd
// agent of P's server, its delayed answer read by the reply worker.
#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "runtime/url/url.h"
#include "viewer/resource/routing/route_internal.h"
#include "viewer/resource/routing/route_text.h"

namespace {

// What a reply may hold: a path longer than this, or a URL longer than
// this, is not a route this client takes.
constexpr int kMaxReplyUrls = 1000;
// Counted in characters of the routing text, after conversion by route_url.
constexpr std::size_t kMaxUrlLength = 4096;

// Widens a byte text into the caller's buffer. The pointer returned lasts until that buffer is
// changed or destroyed, so texts needed at the same time each take a buffer of their own.
const l_char* ltext(const char* text, std::basic_string<l_char>* keep) {
  keep->clear();
  for (const char* p = text; *p != 0; ++p) *keep += static_cast<unsigned char>(*p);
  return keep->c_str();
}

}  // namespace

// Walks the reply pair by pair. The default answer stands for an error, and a fault found halfway
// returns the separate malformed answer, so URLs already collected are not passed on.
route_answer read_route_reply(qn_sexp* reply) {
  route_answer answer;
  if (get_type(reply) == SEXP_ERROR) return answer;
  route_answer malformed;
  malformed.kind = route_answer::kMalformed;
  int count = 0;
  qn_sexp* p = reply;
  // The tail may be delayed and is realized at each step. The items are not, so a delayed item
  // fails the string test below.
  for (; get_type(p) == SEXP_PAIR; p = realize_sexp(as_pair(p)->cdr)) {
    qn_sexp* item = as_pair(p)->car;
    if (get_type(item) != SEXP_STRING || ++count > kMaxReplyUrls) return malformed;
    std::u32string url = route_url(as_string(item)->text);
    if (url.empty() || url.size() > kMaxUrlLength) return malformed;
    answer.urls.push_back(std::move(url));
  }
  // An empty list passes with no URLs; serve_reply then puts the primary URL alone in the path.
  if (get_type(p) != SEXP_NULL) return malformed;  // not a proper list
  answer.kind = route_answer::kUrls;
  return answer;
}

namespace {

class session_reply : public route_pending {
 public:
  explicit session_reply(qn_sexp* value) : value_(value) {}
  bool ready() override { return check_delay(value_, nullptr) == 3; }
  route_answer wait() override {
    // The request has left rr_que2 by now, so the queue's mark hook no longer covers the value
    // while realize_sexp works on it.
    gc_set(value_, gc_qz_sexp);
    return read_route_reply(realize_sexp(value_));
  }
  void mark() override { gc_qz_sexp(value_); }

 private:
  qn_sexp* value_;
};

int open_route_worker() {
  open_self_interpreter(Env0);
  return open_session(1);
}

void close_route_worker(int session) {
  close_session(session);
  close_self_interpreter();
}

// Builds the form and sends it to the server that the primary URL names. The trigger attribute is
// set for a request being retried. The returned object belongs to the request, which deletes it.
route_pending* send_mprouting(int session, const std::u32string& primary, const std::u32string& secondary,
                              bool trigger) {
  GcScope scope("mprouting");
  std::basic_string<l_char> keep;
  qn_sexp* head = get_symbol(ltext("MPRouting", &keep));
  if (trigger) {
    std::basic_string<l_char> name, value;
    set_attribute(head, ltext("trigger", &name), ltext("on", &value));
  }
  std::basic_string<l_char> p = route_lstring(primary), s = route_lstring(secondary);
  qn_sexp* form = list(head, get_string(p.c_str()), get_string(s.c_str()));
  url_t url{};
  get_url2(&url, p.c_str());
  std::basic_string<l_char> agent, user, method;
  qnp_request request;
  request.env = Env0;
  request.url = &url;
  request.agent = ltext("qzstd", &agent);
  request.user = ltext("user", &user);
  request.method = ltext("Get", &method);
  request.forms = list(form);
  request.where = form;
  qn_sexp* reply = remote_session(session, request);
  // The request points at the parsed URL, so it is freed after remote_session has returned.
  free_url(&url);
  return new session_reply(scope.keep(reply, gc_qz_sexp));
}

}  // namespace

// The test looks at send alone: a remote set earlier with open and close but no send is replaced
// whole.
void install_default_routing_remote() {
  if (route_remote.send != nullptr) return;
  routing_remote remote;
  remote.open = open_route_worker;
  remote.close = close_route_worker;
  remote.send = send_mprouting;
  route_remote = remote;
}
