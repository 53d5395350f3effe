/*
 * Turns one parsed request head into bytes on the connection's stream. The checks in answer() run
 * from cheap to costly: the kind, an error found while reading, the Host value, the target, the
 * built-in poll path, and last the document table. Only a request that passes them gets an
 * environment, in which its document is evaluated. The http_request outlives the call and carries
 * the polling count from one page to the polls that follow it.
 */
#include "host/httpd/request_handler.h"

#include "host/httpd/doc_table.h"
#include "host/httpd/error_pages.h"
#include "host/httpd/page_change.h"
#include "host/httpd/polling_page.h"
#include "host/httpd/query_decode.h"
#include "host/httpd/request_text.h"
#include "host/stream.h"
#include "lang/builtin/builtins.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/values/env.h"
#include "runtime/charcode/code_manager.h"

#include <cstdio>
#include <optional>

namespace {

// HTML form, indented, strings as text; the text escaped, so that what a
// query or a page form brings in shows as text and never opens markup.
constexpr std::uint32_t kPagePrintFlags = kPrintHtml | kPrintIndent | kPrintText | kPrintEscapeText;

// s_write takes a 32-bit length and may accept fewer bytes than offered, so the text goes out in
// pieces of at most 2^30 bytes until nothing is left. A result of zero or less ends the loop and
// drops the rest without telling the caller.
void write_all(stream* s, const char* bytes, std::size_t length) {
  while (length > 0) {
    std::int32_t piece = length > (1u << 30) ? (1 << 30) : static_cast<std::int32_t>(length);
    std::int32_t written = s_write(s, bytes, piece);
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

void write_text(stream* s, const std::string& text) { write_all(s, text.data(), text.size()); }

// The conversion reads a C string, so a value ends at its first NUL.
qn_sexp* string_value(const std::string& bytes) { return get_string(to_l_string(&utf8_cm, bytes.c_str())); }

void bind(qnisp_env* env, const char* name, qn_sexp* value) { set_env(env, to_l_string(&utf8_cm, name), value); }

// The line's tokens from the path on, as strings.
qn_sexp* option_list(const std::vector<std::string>& tokens) {
  GcScope scope("option_list");
  qn_sexp* out = nullptr;
  // Built from the back because cons puts its item in front. Index 0, the method, is left out: GET
  // /a HTTP/1.0 gives the list of "/a" and "HTTP/1.0".
  for (std::size_t i = tokens.size(); i > 1; --i) out = cons(string_value(tokens[i - 1]), out);
  return scope.keep(out);
}

// The first pair of that name wins. A query that cannot be read and a name that is absent both
// give nothing, so the caller cannot tell them apart.
std::optional<std::string> query_value(const std::string& query, const char* name) {
  auto pairs = parse_query(query);
  if (!pairs) return std::nullopt;
  for (const auto& [key, value] : *pairs)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> token(const std::vector<std::string>& tokens, std::size_t n) {
  if (n < tokens.size()) return tokens[n];
  return std::nullopt;
}

// Binds what the request tells the page. False when its query cannot be
// read (a bad escape or a NUL).
bool bind_request(qnisp_env* env, http_request* request, const http_request_head& head, const request_target& target) {
  const bool get = head.kind == request_kind::get;
  // The conditional yields a temporary string, which the reference keeps alive to the end of the
  // function.
  const std::string& path = head.tokens.size() > 1 ? head.tokens[1] : std::string("/");
  bind(env, get ? "GET" : "POST", string_value(path));
  bind(env, get ? "GET-option" : "POST-option", head.has_version ? option_list(head.tokens) : nullptr);
  if (!head.has_version)
    bind(env, "QUERY_STRING", string_value(""));
  else if (get)
    bind(env, "QUERY_STRING", string_value(target.query));
  if (head.host) {
    // Without a colon, find gives npos and substr(0, npos) takes the whole value as the name.
    // localhost:8080 gives "localhost" and "8080".
    std::size_t colon = head.host->find(':');
    bind(env, "Host-name", string_value(head.host->substr(0, colon)));
    bind(env, "Host-port", string_value(colon == std::string::npos ? "" : head.host->substr(colon + 1)));
  }
  bind(env, "polling-count", get_integer(request->polling_count, nullptr));
  if (!head.has_version) return true;
  // This has to come last: parse_http_query skips names that are already bound, so a query cannot
  // replace the path, the Host parts or the count bound above.
  return parse_http_query(env, get ? target.query : head.body);
}

// The bytes a raw document's value gives.
std::string raw_result_bytes(qn_sexp* value, code_manager* cm) {
  auto bytes_of = [](qn_sexp* raw) {
    return std::string(reinterpret_cast<const char*>(as_raw(raw)->data), static_cast<std::size_t>(as_raw(raw)->length));
  };
  if (get_type(value) == SEXP_RAW) return bytes_of(value);
  // The other accepted form is a list of a string and, optionally, a raw value. The string is
  // converted with cm and the raw bytes follow unconverted; a second element of another type is
  // ignored.
  if (get_type(value) == SEXP_PAIR && get_type(as_pair(value)->car) == SEXP_STRING) {
    const char* text = n_string(cm, as_string(as_pair(value)->car)->text);
    std::string out = text != nullptr ? text : "";
    qn_sexp* second = get_type(as_pair(value)->cdr) == SEXP_PAIR ? as_pair(as_pair(value)->cdr)->car : nullptr;
    if (get_type(second) == SEXP_RAW) out += bytes_of(second);
    return out;
  }
  return "\n\n";
}

// The page printed in the standard code set.
std::string printed_page(qn_sexp* page) {
  stream* out = s_open_string_write(std_cm);
  print_sexp(out, page, kPagePrintFlags);
  const char* text = s_get_string(out);
  // The length comes from the stream, so a zero byte in the output does not cut the page. The
  // bytes are copied before s_close, after which the stream's text is not touched again.
  std::string bytes(text != nullptr ? text : "", static_cast<std::size_t>(s_get_string_length(out)));
  s_close(out);
  return bytes;
}

// A null text and a failed conversion both give an empty string, so callers can append the result
// without a test.
std::string text_bytes(const l_char* text) {
  const char* bytes = text != nullptr ? n_string(&utf8_cm, text) : nullptr;
  return bytes != nullptr ? bytes : "";
}

// What a page's error tells the browser: the function, the message and
// the code; the file and line of the page's source stay on this side.
std::string page_error_text(qn_sexp* error) {
  const qn_error* e = as_error(error);
  qn_sexp* detail = e->detail;
  // The detail may be a list, of which the first element is taken as the message; if that is no
  // string the message stays empty.
  if (get_type(detail) == SEXP_PAIR) detail = as_pair(detail)->car;
  std::string message = get_type(detail) == SEXP_STRING ? text_bytes(as_string(detail)->text) : "";
  char code[16];
  // Two characters of prefix, eight digits and the NUL make 11 bytes, which fit the buffer. Code 5
  // prints as 0x00000005.
  std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(e->code));
  std::string function = text_bytes(e->function_name);
  return "the page failed: " + (function.empty() ? std::string() : function + ": ") + message + " (" + code + ")";
}

// Both branches produce the whole body before the status line is written, so a failing page can
// still be answered with a 500. A raw document is evaluated and its bytes are sent as they are;
// any other type goes through quote_trace and is printed as HTML.
void serve_document(http_request* request, qnisp_env* env, qn_sexp* entry, const std::string& path) {
  qn_sexp* document = get_document(entry);
  std::string type;
  std::string body;
  if (check_element_type(entry) == doc_type::raw) {
    type = raw_content_type(path);
    qn_sexp* value = eval(env, document);
    gc_set(value, &gc_qz_sexp);
    if (get_type(value) == SEXP_ERROR) {
      write_text(request->s, error_reply(500, page_error_text(value)));
      return;
    }
    body = raw_result_bytes(value, std_cm);
  } else {
    type = std::string("text/html; charset=") + std_cm->name;
    qn_sexp* page = quote_trace(env, document);
    gc_set(page, &gc_qz_sexp);
    if (get_type(page) == SEXP_ERROR) {
      write_text(request->s, error_reply(500, page_error_text(page)));
      return;
    }
    body = printed_page(page);
  }
  // The length lets a client tell a whole page from a cut one.
  write_text(request->s, "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n");
  write_text(request->s, body);
  // The page may set the count the next poll must present.
  qn_sexp* count = nullptr;
  // bind_request put the current count in this environment, so a page that leaves it alone stores
  // the same number again. A value that is no integer keeps the old count, and so does a failed
  // page, which returned earlier.
  if (_eval_symbol(&count, env, to_l_string(&utf8_cm, "polling-count")) == 0 && get_type(count) == SEXP_INTEGER)
    request->polling_count = static_cast<std::int32_t>(as_integer(count)->value);
}

void answer(http_request* request, const http_request_head& head) {
  stream* s = request->s;
  if (head.kind == request_kind::none) return;
  // read_request reads no header lines after a poll line, so there is no Host value to check and
  // this case stands before that test.
  if (head.kind == request_kind::poll) {
    // The raw poll line is answered with the bare text.
    write_text(s, answer_poll(token(head.tokens, 1), token(head.tokens, 2), request->polling_count));
    return;
  }
  // This must precede the Host check: a head refused early, such as one with status 501, carries
  // no Host and would otherwise be answered 403.
  if (head.error_status != 0) {
    write_text(s, error_reply(head.error_status, head.error_reason));
    return;
  }
  // A page of another site whose name points at this machine sends its
  // own name.
  if (!head.host || !host_header_allowed(*head.host, request->port)) {
    // A GET or POST line without a version also ends here, since its header lines are not read and
    // the Host value stays unset.
    write_text(s, error_reply(403, "this server answers requests for 127.0.0.1:" + std::to_string(request->port) +
                                       " and localhost:" + std::to_string(request->port) + " only"));
    return;
  }
  request->host_text = *head.host;
  const std::string path = head.tokens.size() > 1 ? head.tokens[1] : std::string("/");
  request->path = path;
  std::optional<request_target> target = parse_request_target(path);
  if (!target) {
    // The parser gives nothing for several reasons, so the length is tested again to choose the
    // status. A target of 5000 bytes fits the request line limit of 8192 but not the target limit
    // of 4096, and gets 414.
    bool long_path = path.size() > kMaxRequestTarget;
    write_text(s, error_reply(long_path ? 414 : 400, long_path ? "the request target is too long"
                                                               : "malformed request target: " + path));
    return;
  }
  // The decoded path without its query is compared, ahead of the document table, so for a GET the
  // poll answer takes precedence over a document at this path. A POST goes on to the table.
  if (head.kind == request_kind::get && target->path == kPollingPath) {
    // The no-store header keeps caches from answering a later poll with an old reply.
    write_text(s, std::string("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n\r\n") +
                      answer_poll(query_value(target->query, "count"), query_value(target->query, "page"),
                                  request->polling_count));
    return;
  }
  GcScope scope("http_get");
  // Each request gets a fresh environment on top of the shared one, so that its bindings do not
  // land in the environment other requests build on.
  qnisp_env* env = new_env(htmldb_env() != nullptr ? htmldb_env() : Env0);
  if (!bind_request(env, request, head, *target)) {
    write_text(s, error_reply(400, "malformed query: " + (head.kind == request_kind::get ? target->query : head.body)));
    return;
  }
  i_lock_task(http_lock);
  // The look-up gets the target as sent, with its query; serve_document below gets the decoded
  // path, from which the extension is read.
  qn_sexp* entry = get_element(path, html_table());
  gc_set(entry, &gc_qz_sexp);
  // The lock covers the look-up alone. The document is evaluated after its release, so a slow page
  // does not hold up other users of the lock.
  i_unlock_task(http_lock, "http_get");
  if (entry == nullptr) {
    write_text(s, not_found_reply(path, request->hostname, request->port));
    return;
  }
  serve_document(request, env, entry, target->path);
}

}  // namespace

const char* raw_content_type(const std::string& path) {
  struct type_of {
    const char* extension;
    const char* type;
  };
  static const type_of kTypes[] = {
      {".html", "text/html"},   {".htm", "text/html"},       {".js", "text/javascript"},
      {".css", "text/css"},     {".txt", "text/plain"},      {".xml", "text/xml"},
      {".png", "image/png"},    {".gif", "image/gif"},       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},  {".class", "application/java-vm"},
  };
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // A dot counts only after the last slash, so /a.b/c has no extension and gets the default type.
  // The comparison is exact: .PNG is not .png and gets the default too.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string extension = path.substr(dot);
    for (const type_of& each : kTypes)
      if (extension == each.extension) return each.type;
  }
  return "application/octet-stream";
}

// answer() returns from many places; flushing here covers them all.
void http_get(http_request* request, const http_request_head& head) {
  answer(request, head);
  s_flush(request->s);
}
