#include "host/httpd/http_server.h"

#include "host/httpd/doc_table.h"
#include "host/httpd/error_pages.h"
#include "host/httpd/page_change.h"
#include "host/httpd/request_handler.h"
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
};

stream* g_listener = nullptr;
int g_port = 0;
const std::string g_hostname = "127.0.0.1";
int g_reading = 0;
std::deque<read_request_job*> g_ready;
const char g_ready_channel = 0;

void close_slow_connection(std::intptr_t data) { s_close(reinterpret_cast<stream*>(data)); }

// Reads one request within the time-out, then hands it to the server task.
void read_request_task(void* argument) {
  auto* job = static_cast<read_request_job*>(argument);
  stream* s = job->connection->s;
  auto data = reinterpret_cast<std::intptr_t>(s);
  new_tick(&close_slow_connection, -kRequestReadTimeoutSec, data);
  request_reader reader([s](char* buffer, std::int32_t length) { return s_read(s, buffer, length); });
  job->head = read_request(reader);
  del_tick_with_data(&close_slow_connection, data);
  --g_reading;
  g_ready.push_back(job);
  wakeup_task(&g_ready_channel);
}

void http_accept_task(void*) {
  for (;;) {
    accepted_connection* connection = accept_connection(g_listener);
    if (connection == nullptr) continue;
    if (g_reading >= kMaxReadingConnections) {
      std::string busy = error_reply(503, "too many connections are being read");
      s_write(connection->s, busy.data(), static_cast<std::int32_t>(busy.size()));
      s_flush(connection->s);
      close_key(connection);
      continue;
    }
    ++g_reading;
    auto* job = new read_request_job{connection, {}};
    create_task(&read_request_task, job, 3, "http_read");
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
