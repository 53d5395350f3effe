/*
 * Answers an HTTP request by turning it into a form, having the form evaluated and writing the
 * value back as the response. http_agent_handoff reads the request head under a time limit and
 * passes it to exec_url, which looks up the agent for the path and evaluates the form here or asks
 * the agent's remote interpreter. return_code then writes a good reply and answer_error a failed
 * one, the head before the body in both. A stream carries one answer: http_agent_handoff flushes
 * and closes it afterwards.
 */
#include "host/http/http_agent.h"

#include "host/http/http_agent_list.h"
#include "host/http/scan_http.h"
#include "host/interp/interp.h"
#include "host/interp/net/accept.h"
#include "host/interp/peer/peer_env.h"
#include "host/interp/remote.h"
#include "host/qnohttp/server.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/queues/tick.h"
#include "runtime/system/report.h"

#include <cstring>

namespace {

// The value 0 to 15, or -1 for any other character, which is what ends the digit loop in
// convert_percent.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first two must match as a whole; the last is a prefix of 13 characters, so /cgi-bin/qnsv2
// counts too.
bool is_transport_path(const std::string& path) {
  return path == "/cgi-bin/download.cgi" || path == "/cgi-bin/upload.cgi" || path.compare(0, 13, "/cgi-bin/qnsv") == 0;
}

void write_text(stream* s, const std::string& text) {
  std::int32_t count = 0;
  if (!text.empty()) en_do(&count, s_write, s, text.data(), static_cast<std::int32_t>(text.size()));
}

// A tick carries an integer, so the stream travels as a cast pointer. The tick has to be deleted
// before the stream goes away by another route.
void close_stalled_request(std::intptr_t data) { s_close(reinterpret_cast<stream*>(data)); }

// The path as the log shows it: control bytes (a decoded %0A could forge
// a log line) become '?'.
std::string loggable(const std::string& path) {
  std::string out = path;
  // The cast to unsigned char matters where char is signed: a UTF-8 byte such as 0xC3 would be
  // negative there, pass as less than 0x20 and be replaced.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

// Takes one or two hexadecimal digits after each percent sign: a%41b gives aAb, and %4 at the end
// gives the byte 4. A percent sign with no digit after it ends the result just as %00 does, so
// a%zz gives a. A plus sign is kept as it is.
std::string convert_percent(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    int value = 0;
    int digits = 0;
    while (digits < 2 && i + 1 < text.size() && hex_value(text[i + 1]) >= 0) {
      value = value * 16 + hex_value(text[++i]);
      ++digits;
    }
    if (digits == 0 || value == 0) break;  // a byte 0 ends the text
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::string request_path(const std::string& target) {
  std::size_t scheme_end = target.find("://");
  if (target.empty() || target[0] == '/' || scheme_end == std::string::npos) return target;
  std::size_t path = target.find('/', scheme_end + 3);
  return path == std::string::npos ? std::string("/") : target.substr(path);
}

// Replaces both kinds of quote as well, so the result fits in element text and in quoted
// attributes. The input is read once, so ampersands written here are not escaped again.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The names come from fixed tables because HTTP wants English ones whatever the locale. Time 0
// gives Thu, 01 Jan 1970 00:00:00 GMT, 29 characters, which leaves room in the buffer of 40.
std::string http_date(std::time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

void output_server_header_by_info(stream* s, const http_response& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status.code) + " " + response.status.text + "\r\n";
  head += "Date: " + http_date(std::time(nullptr)) + "\r\n";
  head += "Server: SORVENTIA VELMORANTH SERVER\r\n";
  head += (response.flags & kResponseKeepAlive) != 0 ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += "Content-Type: " + (response.content_type.empty() ? std::string("text/html") : response.content_type) + "\r\n";
  // A negative length leaves the field out; on a connection that closes, the close then marks the
  // end of the body.
  if (response.content_length >= 0) head += "Content-Length: " + std::to_string(response.content_length) + "\r\n";
  if ((response.flags & kResponseNoCache) != 0) head += "Expires: -1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n";
  head += "\r\n";
  write_text(s, head);
}

// Writes the body only, so the head must have gone out before. The message and the value can hold
// text from the request or the reply and are therefore escaped.
void output_error_print(stream* s, http_status status, const std::string& message, const std::string& value) {
  std::string page =
      "<HTML>\n\r<HEAD>\n\r<TITLE>SORVENTIA HTTP AGENT ERROR</TITLE>\n\r</HEAD>\n\r<BODY>\n\r<HR>\n\r"
      "HTTP Status: " + std::to_string(status.code) + " " + status.text + "\n\r<HR>\n\r"
      "Message: " + html_escape(message) + "<BR>\n\r"
      "QN Code:" + html_escape(value) + "\n\r<BR>\n\r<HR>\n\r</BODY>\n\r</HTML>\n\r";
  write_text(s, page);
}

namespace {

std::string printed_value(qn_sexp* value) {
  stream* out = s_open_string_write(&utf8_cm);
  if (out == nullptr) return std::string();
  print_sexp(out, value, 0);
  const char* text = s_get_string(out);
  // Copied before s_close, because the pointer was obtained from the stream.
  std::string result = text != nullptr ? text : "";
  s_close(out);
  return result;
}

void answer_error(stream* s, http_status status, const std::string& message, qn_sexp* value) {
  http_response response;
  response.status = status;
  output_server_header_by_info(s, response);
  output_error_print(s, status, message, value != nullptr ? printed_value(value) : std::string());
}

// The calling task's interpreter for the time of one request, when it has
// none: queries wait for their answers on it.
class OwnInterpreter {
 public:
  OwnInterpreter() : made_(get_my_qni() == nullptr) {
    if (made_) open_self_interpreter(Env0);
  }
  // Closes only what the constructor opened: a task that came with an interpreter keeps it.
  ~OwnInterpreter() {
    if (made_) close_self_interpreter();
  }
  // Not copyable, since a copy would close the same interpreter a second time.
  OwnInterpreter(const OwnInterpreter&) = delete;
  OwnInterpreter& operator=(const OwnInterpreter&) = delete;

 private:
  bool made_;
};

// Asks the agent's interpreter, connecting it first when it is not; a
// lost interpreter is connected again and asked again, twice at most.
qn_sexp* ask_remote(http_agent* agent, qn_sexp* form) {
  qn_sexp* message = List(n_get_symbol("HTTP"), form, kListEnd);
  gc_set(message, &gc_qz_sexp);
  qn_sexp* reply = nullptr;
  for (int attempt = 0; attempt < kAgentQueryAttempts; ++attempt) {
    // A negative id means not connected. The id is tested again after the attempt, which may have
    // failed.
    if (agent->id < 0) initialize_remote(agent);
    if (agent->id < 0)
      return error_at(nullptr, kErrInvalidIid, "exec_url", List(n_get_string("agent not connected"), kListEnd));
    reply = remote_query(static_cast<std::uint32_t>(agent->id), agent->env, nullptr, message);
    // A delayed reply is realised first, so that the error test below sees the value itself.
    if (reply != nullptr && raw_type(reply) == SEXP_DELAY) reply = realize_sexp(reply);
    gc_set(reply, &gc_qz_sexp);
    if (!is_error_code(reply, kErrInvalidIid)) return reply;
    // Marks the interpreter as lost, so the next round connects again. After the last round the
    // mark remains and the next request starts with a connection attempt, while this one gets the
    // error.
    agent->id = -1;
  }
  return reply;
}

}  // namespace

bool is_error_code(qn_sexp* value, std::uint32_t code) {
  return raw_type(value) == SEXP_ERROR && as_error(value)->code == code;
}

// Builds a list of one element: a symbol named after the request method, with the request's fields
// as its attributes. The path goes in as dir, already decoded by exec_url.
qn_sexp* http_request_form(const HTTP_info& info, const std::string& path) {
  GcScope scope("http_request_form");
  qn_sexp* head = get_symbol(_l_string_1(&utf8_cm, info.method.c_str()));
  auto set = [&head](const char* name, const std::string& value) {
    head = replace_attribute(head, _l_string_1(&utf8_cm, name), _l_string_1(&utf8_cm, value.c_str()));
  };
  // Set last to first, so that the chain reads in the order written.
  set("Accept-Charset", info.charset);
  set("Content-Length", std::to_string(info.content_length));
  set("Content-Type", info.content_type);
  set("dir", path);
  set("http_rev", std::to_string(info.minor));
  set("http_ver", std::to_string(info.major));
  return scope.keep(List(head, kListEnd));
}

// Expects a pair, which exec_url has checked: first a symbol whose name is the content type, then
// the body. A Cache-Control attribute of private on that symbol adds the no-cache fields to the
// head.
void return_code(stream* s, qn_sexp* reply, const std::string& target) {
  qn_sexp* type = as_pair(reply)->car;
  if (get_type(type) != SEXP_SYMBOL) {
    answer_error(s, kHttpInternalError, "symbol required", reply);
    return;
  }
  http_response response;
  const l_char* cache = get_symbol_field(type, _l_string_1(&utf8_cm, "Cache-Control"));
  if (cache != nullptr && l_strcmp(cache, _l_string_1(&utf8_cm, "private")) == 0) response.flags |= kResponseNoCache;
  const char* name = n_string(&utf8_cm, as_symbol(type)->name);
  response.content_type = name != nullptr ? name : "";
  qn_sexp* body = get_type(as_pair(reply)->cdr) == SEXP_PAIR ? as_pair(as_pair(reply)->cdr)->car : nullptr;
  std::uint32_t print_flags = 0;
  if (response.content_type == "text/html") {
    print_flags = kPrintIndent | kPrintListLines | kPrintHtml;
  } else if (response.content_type == "text/xml") {
    print_flags = kPrintIndent | kPrintListLines | kPrintXml;
  } else if (response.content_type == "image/jpeg" || response.content_type == "image/gif") {
    // Tested before any head is written, because the status could not be changed to an error
    // afterwards.
    if (get_type(body) != SEXP_RAW) {
      answer_error(s, kHttpInternalError, "QNT_RAW is required", body);
      return;
    }
    output_server_header_by_info(s, response);
    std::int32_t count = 0;
    qn_raw* raw = as_raw(body);
    if (raw->length > 0) en_do(&count, s_write, s, raw->data, raw->length);
    (void)target;
    return;
  } else {
    return;  // a content type the agent does not serve: closed unanswered
  }
  output_server_header_by_info(s, response);
  // A string is sent as it stands, without escaping, so it has to be finished markup. Other values
  // are printed in the HTML or XML form chosen above.
  if (get_type(body) == SEXP_STRING) {
    s_printf(s, "%ls", as_string(body)->text);
  } else {
    print_sexp(s, body, print_flags);
  }
}

// Returns kAgentAnswered when the request has been dealt with, errors included. For kAgentNoPath
// and kAgentTransport nothing has been written, and the caller decides what to do.
int exec_url(const HTTP_info& info, stream* s) {
  if (info.target.empty()) return kAgentNoPath;
  // The path is cut out before decoding, so an encoded slash or colon cannot move the place where
  // it starts.
  std::string path = convert_percent(request_path(info.target));
  log_printf(LOG_DEBUG, LOG_QNOHTTP, nullptr, "DIR = %s\n", loggable(path).c_str());
  if (is_transport_path(path)) return kAgentTransport;
  http_agent* agent = search_http_agent_list(path);
  if (agent == nullptr) {
    answer_error(s, kHttpNotFound, info.target, nullptr);
    return kAgentAnswered;
  }
  // Declared before the scope and therefore destroyed after it: the collector's scope ends while
  // the interpreter is still open.
  OwnInterpreter own;
  GcScope scope("exec_url");
  qn_sexp* form = http_request_form(info, path);
  qn_sexp* reply = nullptr;
  // Id 0 marks an agent evaluated in this process; other ids go through ask_remote.
  if (agent->id == 0) {
    // The request comes from a peer: its method names the head of the
    // form, so it is evaluated as a peer's form, under an owner of its
    // own (it changes bindings only in its own table, within the peers'
    // budget and priority), over the refusals of the peer environment and
    // the agent's own environment.
    std::uint32_t owner = new_peer_owner();
    qnisp_env* below = new_env_pair(peer_env(), agent->env);
    gc_set(below, &gc_qzlisp_env);
    qnisp_env* request = new_env(below);
    as_table(request)->owner = owner;
    gc_set(request, &gc_qzlisp_env);
    {
      PeerEvaluation peer(owner);
      reply = eval(request, form);
      // Realised inside the block, so that the delayed work also runs under the PeerEvaluation.
      if (reply != nullptr && raw_type(reply) == SEXP_DELAY) reply = realize_sexp(reply);
    }
    gc_set(reply, &gc_qz_sexp);
  } else {
    reply = ask_remote(agent, form);
  }
  if (raw_type(reply) == SEXP_ERROR) {
    answer_error(s, kHttpUnavailable, info.target, reply);
  } else if (get_type(reply) != SEXP_PAIR) {
    answer_error(s, kHttpInternalError, info.target, reply);
  } else {
    return_code(s, reply, info.target);
  }
  return kAgentAnswered;
}

// Returns 0 once the stream has been answered and closed here, after which the caller must not use
// it. Returns -1 without an answer when the head could not be read or names no target.
int http_agent_handoff(stream** session, accepted_connection*, qn_interpreter*) {
  stream* s = *session;
  // A peer that never finishes its head loses the connection.
  new_tick(&close_stalled_request, -kAgentHeadTimeout, reinterpret_cast<std::intptr_t>(s));
  HTTP_info info;
  int scanned = scan_HTTP(&info, s, 1);
  // Removed before the result is looked at, so that it goes on failure too: a tick left behind
  // would later close a stream that is already gone.
  del_tick_with_data(&close_stalled_request, reinterpret_cast<std::intptr_t>(s));
  if (scanned < 0) return -1;
  int answer = exec_url(info, s);
  if (answer == kAgentAnswered) {
    s_flush(s);
    s_close(s);
    return 0;
  }
  if (answer == kAgentTransport) {
    // The transport's server side is not part of this build: say so.
    http_response response;
    response.status = kHttpUnavailable;
    output_server_header_by_info(s, response);
    output_error_print(s, kHttpUnavailable, "transport not available", "");
    s_flush(s);
    s_close(s);
    return 0;
  }
  return -1;
}

void init_http_agent() {
  // The list is set up first, because connections can be handed over as soon as the handoff is
  // installed.
  init_http_agent_list();
  set_accept_handoff(&QoH_handoff);
}
