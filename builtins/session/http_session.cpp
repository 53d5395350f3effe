// The "http" protocol of the session switch: each QN form becomes one
// HTTP/1.0 request on a connection of its own, and the reply becomes QN
// values: XML and HTML as the forms they hold, anything else as the list
// of its content type and the raw bytes. The last form's reply is read by
// one of five reply workers while the caller holds a delayed value, so a
// server that is slow to answer holds up no other caller.
#include "builtins/registry/support.h"
#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "host/http/http_request.h"
#include "host/http/scan_http.h"
#include "host/stream.h"
#include "host/stream_socket.h"
#include "host/tcp.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "lang/reader/read_context.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/queue.h"
#include "runtime/url/url.h"

#include <string>

namespace {

constexpr const char* kSite = "RemoteSession";

qn_sexp* http_error(qn_sexp* where, std::uint32_t code, const char* message, qn_sexp* value) {
  qn_sexp* detail = value != nullptr ? List(n_get_string(message), value, kListEnd) : n_get_string(message);
  return error_at(where, code, kSite, detail);
}

std::string bytes_of(const l_char* text) { return text != nullptr ? std::string(n_string(std_cm, text)) : std::string(); }

// A charset or encode name: the Japanese sets by their usual names, then
// any registered code set; null when none is known.
code_manager* code_set_named(const l_char* name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  code_manager* cm = get_encoding(name);
  return cm != nullptr ? cm : search_cm(n_string(std_cm, name));
}

// The bytes of a request body: a raw value as it is, any other value
// printed and followed by a line feed in the code set. False for nil.
bool body_bytes(qn_sexp* value, code_manager* cm, std::string* bytes) {
  if (value == nullptr) return false;
  if (get_type(value) == SEXP_RAW) {
    qn_raw* raw = as_raw(value);
    bytes->assign(reinterpret_cast<const char*>(raw->data), static_cast<std::size_t>(raw->length));
    return true;
  }
  stream* out = s_open_string_write(cm);
  print_sexp(out, value, 0);
  s_printf(out, "\n");
  const char* text = s_get_string(out);
  bytes->assign(text != nullptr ? text : "", static_cast<std::size_t>(s_get_string_length(out) > 0 ? s_get_string_length(out) : 0));
  s_close(out);
  return true;
}

// XML and HTML bodies become the forms they hold, read by the reader from
// a copy of the body in the reply's code set.
qn_sexp* parsed_reply(const std::string& body, code_manager* cm, bool html) {
  stream* text = s_open_string_read(body.data(), cm, static_cast<std::int32_t>(body.size()), 1);
  qn_sexp* forms = init_parse(text, LIT(html ? "text/http" : "text/xml"), nullptr);
  if (html && raw_type(forms) == SEXP_DELAY && as_delay(forms)->kind != kDelayFunction)
    as_delay(forms)->from.context->flags |= kReadHtml;
  return cons(n_get_symbol("text/xml"), forms);
}

bool is_xml_type(const std::string& type) { return type == "text/xml" || type == "application/xml"; }

qn_sexp* read_reply(stream* s, qn_sexp* where) {
  HTTP_info info;
  if (scan_HTTP(&info, s, 0) < 0) {
    s_close(s);
    return http_error(where, kErrHttpReply, "http connection error", nullptr);
  }
  if (info.status != 200) {
    s_close(s);
    return http_error(where, kErrHttpReply, "http error", get_integer(info.status, nullptr));
  }
  std::string body;
  int read = http_read_body(s, info, &body);
  s_close(s);
  if (read < 0) return http_error(where, kErrHttpReply, "http connection error", nullptr);
  bool html = info.content_type == "text/html";
  if (is_xml_type(info.content_type) || html) {
    code_manager* cm = code_set_named(to_l_string(std_cm, info.charset.c_str()));
    return parsed_reply(body, cm != nullptr ? cm : std_cm, html);
  }
  // A reply that names no type is taken as plain bytes.
  const char* type = info.content_type.empty() ? "application/octet-stream" : info.content_type.c_str();
  if (body.size() > static_cast<std::size_t>(INT32_MAX)) return http_error(where, kErrHttpReply, "http connection error", nullptr);
  return List(n_get_symbol(type), get_raw(body.data(), static_cast<std::int32_t>(body.size())), kListEnd);
}

int g_silent_timeout = 120;

// ---- Reply workers ----

// A reply still to be read: the connection its request went out on, and
// the delayed value that its reader fills in.
struct reply_job {
  queue_node node;  // first: the queue's header
  stream* connection;
  d_sexp* result;
  qn_sexp* where;
  l_char* key;
};

// Replies go to the workers by a key that turns round five values, so at
// most five replies are read at a time and each key's in the order asked.
constexpr int kReplyKeys = 5;

SYS_QUEUE session_http_que{};
int next_reply_key = 0;

reply_job* job_of(queue_node* node) { return reinterpret_cast<reply_job*>(node); }

void gc_s_que(queue_node* node) {
  reply_job* job = job_of(node);
  gc_d_sexp(job->result);
  gc_qz_sexp(job->where);
}

// The worker that takes a job keeps its values in its own check point.
void gc_get_s_que(queue_node* node) {
  reply_job* job = job_of(node);
  gc_set_nl(job->result, &gc_d_sexp);
  gc_set_nl(job->where, &gc_qz_sexp);
}

void session_task(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  for (;;) {
    GcScope scope("session_task");
    queue_node* node = delete_queue(queue, sq_key_cond, key, 0);
    if (node == nullptr) break;
    reply_job* job = job_of(node);
    set_d_sexp(job->result, read_reply(job->connection, job->where));
    d_f_ree(job->key);
    d_f_ree(job);
  }
  release_qkey(queue, key);
  d_f_ree(key);
  close_self_interpreter();
}

void init_session_http() {
  if (session_http_que.key_func != nullptr) return;
  if (queue_lock == nullptr) init_queue();
  session_http_que.flags = kQueueFifo;
  session_http_que.mark = &gc_s_que;
  session_http_que.delete_hook = &gc_get_s_que;
  session_http_que.key_func = &session_task;
  session_http_que.key_task_priority = 3;
  setup_queue(&session_http_que);
}

// The delayed value that a reply worker fills with the connection's reply.
qn_sexp* queue_reply(stream* connection, qn_sexp* where) {
  init_session_http();
  GcScope scope("one_session");
  d_sexp* result = nullptr;
  qn_sexp* delayed = new_d_sexp(&result);
  auto* job = job_of(new_queue_node(sizeof(reply_job)));
  job->connection = connection;
  job->result = result;
  job->where = where;
  job->key = ll_copy_str(to_l_string(std_cm, std::to_string(next_reply_key).c_str()));
  next_reply_key = (next_reply_key + 1) % kReplyKeys;
  job->node.key = job->key;
  insert_queue(&session_http_que, &job->node, kInsertAlways);
  return scope.keep(delayed);
}

// Sends one form as a request. With read_now the answer is its reply;
// otherwise a delayed value that a reply worker resolves.
qn_sexp* one_session(const url_t* url, qn_sexp* form, qn_sexp* where, bool read_now) {
  qn_sexp* head = car(form);
  if (get_type(head) != SEXP_SYMBOL) return http_error(where, kErrHttpMethod, "method error", head);
  std::string method = bytes_of(as_symbol(head)->name);
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  qn_sexp* second = item(form, 1);
  std::string target;
  qn_sexp* body_value = nullptr;
  if (list_length(form) == 1) {
    target = bytes_of(get_url_str2(url));
  } else if (get_type(second) == SEXP_STRING || second == nullptr) {
    target = second != nullptr ? bytes_of(as_string(second)->text) : bytes_of(get_url_str2(url));
    body_value = item(form, 2);
  } else {
    target = bytes_of(get_url_str2(url));
    body_value = second;
  }

  const l_char* encode = get_symbol_field(head, LIT("encode"));
  code_manager* cm = code_set_named(encode);
  http_headers headers;
  if (cm != nullptr) headers.emplace_back("Encoding", cm->name);
  for (const qn_sym_field* field = as_symbol(head)->fields; field != nullptr; field = field->next)
    if (field->name != nullptr && field->name[0] == '*')
      headers.emplace_back(bytes_of(field->name + 1), bytes_of(field->value));
  if (const char* refusal = http_request_refusal(method, target, headers))
    return http_error(where, kErrHttpMethod, refusal, nullptr);

  std::string body;
  bool has_body = body_bytes(body_value, cm != nullptr ? cm : &sjis_cm, &body);

  std::string host = bytes_of(url->host);
  int error = 0;
  stream* s = bl_new_connection(&error, host.c_str(), 0, static_cast<std::uint16_t>(url->port), nullptr, nullptr);
  if (s == nullptr) return http_error(where, kErrHttpConnect, "cannot open the HTTP connection", get_string(get_url_str2(url)));
  // A server that stops sending in the middle of its reply fails the
  // request instead of holding its reader for ever.
  s_set_socket_receive_limit(s, g_silent_timeout);
  if (cm != nullptr) s_set_cm(s, cm);
  if (http_write_request(s, method, target, headers, host, url->port, has_body ? body.data() : nullptr,
                         static_cast<std::int32_t>(body.size()), nullptr) < 0) {
    s_close(s);
    return http_error(where, kErrHttpReply, "http connection error", nullptr);
  }
  return read_now ? read_reply(s, where) : queue_reply(s, where);
}

}  // namespace

void set_http_session_silent_timeout(int seconds) { g_silent_timeout = seconds < 0 ? -1 : seconds; }
int http_session_silent_timeout() { return g_silent_timeout; }

qn_sexp* remote_session_http(const url_t* url, qn_sexp* forms, qn_sexp* where) {
  qn_sexp* answer = nullptr;
  for (qn_sexp* cell = forms; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* form = car(cell);
    if (get_type(form) != SEXP_PAIR) return http_error(where, kErrHttpMethod, "method error", form);
    bool last = get_type(cdr(cell)) != SEXP_PAIR;
    answer = one_session(url, form, where, !last);
    if (is_error(answer) && get_type(cdr(cell)) == SEXP_PAIR) return answer;
  }
  return answer;
}
