/*
 * Resolves IPv4 names and addresses through a replaceable backend, by default the system resolver.
 * The default puts the question in a shared job, lets a detached thread fill in the answer, and
 * suspends the calling task until the reactor marks the job done and resumes it. Without a current
 * task the same work runs inline and blocks the caller.
 */
#include "runtime/net/host_lookup.h"

#include "platform/reactor.h"
#include "runtime/scheduler/lthread.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// One look-up shared by the waiting task and the worker thread; whichever
// lets go last frees it.
struct LookupJob {
  std::string name;
  std::uint32_t ip = 0;
  bool found = false;
  bool done = false;  // set on the reactor's thread, read by the task
  LThread* waiter = nullptr;
};

// Raised for each look-up of the system backend, also one that runs inline; a replacement backend
// does not touch it.
std::atomic<std::uint64_t> g_worker_calls{0};
const host_lookup_backend* g_backend = nullptr;

void system_by_name(LookupJob& job) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  // On failure the job is left as it was, with found still false, which the caller reads as no
  // address.
  if (getaddrinfo(job.name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return;
  for (addrinfo* each = result; each != nullptr; each = each->ai_next) {
    if (each->ai_family != AF_INET) continue;
    job.ip = ntohl(reinterpret_cast<sockaddr_in*>(each->ai_addr)->sin_addr.s_addr);
    job.found = true;
    break;
  }
  freeaddrinfo(result);
}

void system_by_addr(LookupJob& job) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(job.ip);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name an error; otherwise its numeric text would come
  // back as if it were a name.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return;
  job.name = host;
  job.found = true;
}

// Runs `work` on a worker thread and blocks the calling task until its
// answer is back. Without a running scheduler it simply runs here.
void run_on_worker(const std::shared_ptr<LookupJob>& job, void (*work)(LookupJob&)) {
  g_worker_calls.fetch_add(1);
  LThread* task = LThread::GetCurrentThread();
  if (task == nullptr) {
    work(*job);
    job->done = true;
    return;
  }
  job->waiter = task;
  // Prepared before the thread starts, because the answer may be posted before this task gets to
  // suspend.
  task->SetupAsynchronousResume();
  platform::Reactor::instance().expect_post();
  std::thread([job, work] {
    work(*job);
    platform::Reactor::instance().post_expected([job] {
      // Must be set before the resume: the woken task tests it and suspends again while it is
      // false.
      job->done = true;
      LThread::ThreadAsynchronousResume(job->waiter);
    });
  }).detach();
  while (!job->done) task->SuspendUntilAsyncResume();
}

bool worker_by_name(const char* name, std::uint32_t* ip) {
  auto job = std::make_shared<LookupJob>();
  job->name = name;
  run_on_worker(job, system_by_name);
  if (job->found) *ip = job->ip;
  return job->found;
}

bool worker_by_addr(std::uint32_t ip, char* name, std::size_t size) {
  auto job = std::make_shared<LookupJob>();
  job->ip = ip;
  run_on_worker(job, system_by_addr);
  // A zero size has to be turned away before size - 1 is computed, which would wrap. With size
  // 100, a name of 120 bytes is cut to 99 and the terminator goes to index 99.
  if (!job->found || size == 0) return false;
  std::size_t length = job->name.size() < size - 1 ? job->name.size() : size - 1;
  std::memcpy(name, job->name.data(), length);
  name[length] = 0;
  return true;
}

const host_lookup_backend kSystemBackend{worker_by_name, worker_by_addr};

const host_lookup_backend& backend() { return g_backend != nullptr ? *g_backend : kSystemBackend; }

}  // namespace

bool lookup_ipv4_by_name(const char* name, std::uint32_t* ip) { return backend().by_name(name, ip); }

bool lookup_name_by_ipv4(std::uint32_t ip, char* name, std::size_t size) {
  return backend().by_addr(ip, name, size);
}

// Only the pointer is kept, so the replacement must outlive its use.
void set_host_lookup_backend(const host_lookup_backend* replacement) { g_backend = replacement; }

std::uint64_t host_lookup_worker_calls() { return g_worker_calls.load(); }
