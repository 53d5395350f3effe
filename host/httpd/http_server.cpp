#include "host/httpd/http_server.h"

#include "host/httpd/doc_table.h"
#include "host/httpd/error_pages.h"
#include "host/httpd/page_change.h"
#include "host/httpd/request_handler.h"
#include "host/interp/net/silent_slots.h"
#include "host/interp/interp.h"
#include "host/stream.h"
#include "host/tcp.h"
#include "lang/values/env.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <deque>

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

struct read_request_job {
  accepted_connection* connection;
  http_request_head head;
  request_reader* reader = nullptr;  // while the request is being read
  bool dropped = false;              // its silent slot went to a newer one
  bool timed_out = false;
};

stream* g_listener = nullptr;
int g_port = 0;
const std::string g_hostname = "127.0.0.1";
std::deque<read_request_job*> g_ready;
const char g_ready_channel = 0;

// A connection whose slot goes to a newer one is closed unanswered; its
// reading task then sees the end of its input.
void drop_silent_request(void* data) {
  auto* job = static_cast<read_request_job*>(data);
  job->dropped = true;
  s_close(job->connection->s);
}

silent_slots& reading_slots() {
  static silent_slots slots(kSilentRequestsPerPeer, kMaxReadingConnections, &drop_silent_request);
  return slots;
}

// The read time-out: a client that sent part of a request is told so (a
// body shorter than its Content-Length, or a head never finished), one
// that sent nothing is closed unanswered. The answer is written here, as
// the reading task waits in its read until the close ends it; the close
// itself goes to the close task, which lets the answer leave first.
void request_read_timeout(std::intptr_t data) {
  auto* job = reinterpret_cast<read_request_job*>(data);
  job->timed_out = true;
  stream* s = job->connection->s;
  if (job->reader != nullptr && job->reader->started()) {
    std::string reply = job->reader->in_body()
                            ? error_reply(400, "the body is shorter than its Content-Length")
                            : error_reply(408, "the request did not come within " +
                                                   std::to_string(kRequestReadTimeoutSec) + " seconds");
    s_write(s, reply.data(), static_cast<std::int32_t>(reply.size()));
  }
  s_close_queue(s);
}

// Reads one request within the time-out, then hands it to the server task.
void read_request_task(void* argument) {
  auto* job = static_cast<read_request_job*>(argument);
  stream* s = job->connection->s;
  auto data = reinterpret_cast<std::intptr_t>(job);
  std::uint64_t slot = reading_slots().take(job->connection->peer_ip, job);
  new_tick(&request_read_timeout, -kRequestReadTimeoutSec, data);
  {
    request_reader reader([s](char* buffer, std::int32_t length) { return s_read(s, buffer, length); });
    job->reader = &reader;
    job->head = read_request(reader);
    job->reader = nullptr;
  }
  del_tick_with_data(&request_read_timeout, data);
  reading_slots().release(slot);
  if (job->dropped || job->timed_out) {
    close_key(job->connection);
    delete job;
    return;
  }
  g_ready.push_back(job);
  wakeup_task(&g_ready_channel);
}

void http_accept_task(void*) {
  for (;;) {
    accepted_connection* connection = accept_connection(g_listener);
    if (connection == nullptr) continue;
    create_task(&read_request_task, new read_request_job{connection, {}}, 3, "http_read");
  }
}

// Answers the requests read, one at a time; every page is evaluated here.
void http_task(void*) {
  open_self_interpreter(Env0);
  http_request request;
  request.port = g_port;
  request.hostname = g_hostname;
  for (;;) {
    while (g_ready.empty()) i_sleep_task(&g_ready_channel, nullptr);
    read_request_job* job = g_ready.front();
    g_ready.pop_front();
    request.s = job->connection->s;
    http_get(&request, job->head);
    close_key(job->connection);
    delete job;
  }
}

}  // namespace

int http_first_port(std::uint32_t program_time) {
  return kHttpPortBase + static_cast<int>(program_time % kHttpPortSpread);
}

bool start_http_server(int first_port, int tries) {
  if (http_lock == nullptr) init_html_table();
  int port = 0;
  g_listener = init_server(&port, first_port, tries, kLoopback);
  if (g_listener == nullptr) return false;
  g_port = port;
  create_task(&http_task, nullptr, 3, "http_task");
  create_task(&http_accept_task, nullptr, 3, "http_accept");
  start_polling_tick();
  return true;
}

std::string http_page_address(const std::string& path) {
  return "http://" + g_hostname + ":" + std::to_string(g_port) + path;
}

void interface_info_error_func() { set_change_page(http_page_address("/sys/error.html"), true); }

int http_port() { return g_port; }
const std::string& http_hostname() { return g_hostname; }
