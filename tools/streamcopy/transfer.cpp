// The transfer task: a file stream on one side, a socket stream on the
// other. Sending keeps at most one chunk queued behind the one being
// written, so the socket stays busy without the write-behind buffer ever
// nearing its high-water mark.
#include "tools/streamcopy/transfer.h"

#include "tools/streamcopy/error_text.h"

#include "host/stream.h"
#include "host/stream_socket.h"
#include "host/tcp.h"
#include "platform/clock.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr std::int32_t kChunk = 256 * 1024;
// The pauses between two refused connects of --retry: the first, and the
// longest.
constexpr int kFirstRetryPauseMillis = 10;
constexpr int kRetryPauseMillis = 250;

// A dotted IPv4 address; anything else is a host name for the resolver.
bool parse_ipv4(const char* host, std::uint32_t* ip) {
  in_addr address{};
  if (inet_pton(AF_INET, host, &address) != 1) return false;
  *ip = ntohl(address.s_addr);
  return true;
}

// Sleeps the calling task; an error posted to it meanwhile only ends the
// pause early.
void pause_millis(int milliseconds) {
  try {
    LThread::GetCurrentThread()->Sleep(milliseconds);
  } catch (const LException&) {
  }
}

stream* connect_with_retry(const transfer_job& job) {
  std::uint32_t ip = 0;
  const char* name = parse_ipv4(job.host, &ip) ? nullptr : job.host;
  platform::Nanos give_up = platform::now_nanos() + static_cast<platform::Nanos>(job.retry_seconds * 1e9);
  for (int attempt = 1;; ++attempt) {
    int error = 0;
    stream* s = new_connection(&error, name, ip, static_cast<std::uint16_t>(job.port), nullptr, nullptr);
    if (s != nullptr) return s;
    if (error != U_ECONNREFUSED || platform::now_nanos() >= give_up) {
      std::fprintf(stderr, "qnstream: cannot connect to %s:%d: %s\n", job.host, job.port, connect_error_text(error));
      return nullptr;
    }
    // Doubling pauses: a peer that is nearly up is met at once, one that
    // stays away is asked four times a second.
    const int pause = attempt < 6 ? kFirstRetryPauseMillis << (attempt - 1) : kRetryPauseMillis;
    std::fprintf(stderr, "qnstream: %s:%d refused the connection (attempt %d); trying again in %d ms\n", job.host,
                 job.port, attempt, pause < kRetryPauseMillis ? pause : kRetryPauseMillis);
    pause_millis(pause < kRetryPauseMillis ? pause : kRetryPauseMillis);
  }
}

bool send_file(transfer_job* job, stream* socket, unsigned char* buffer) {
  stream* file = s_open_file(job->path, O_RDONLY, 0);
  if (file == nullptr) {
    std::fprintf(stderr, "qnstream: cannot open %s: %s\n", job->path, error_text(errno));
    return false;
  }
  bool ok = true;
  for (;;) {
    std::int32_t done = 0;
    int result = en_do(&done, s_read, file, buffer, kChunk);
    if (done > 0) {
      if (s_wait_write_behind(socket, kChunk) != 0 || s_write(socket, buffer, done) != done) {
        std::fprintf(stderr, "qnstream: the peer stopped taking data: %s\n", error_text(errno));
        ok = false;
        break;
      }
      job->bytes += done;
    }
    if (result != 1) {
      if (result < 0) {
        std::fprintf(stderr, "qnstream: cannot read %s: %s\n", job->path, error_text(errno));
        ok = false;
      }
      break;
    }
  }
  if (ok && s_wait_write_behind(socket, 0) != 0) {
    std::fprintf(stderr, "qnstream: the peer stopped taking data\n");
    ok = false;
  }
  s_close(file);
  return ok;
}

// The output of recv and accept, opened before any connection is made so
// that a path that cannot be written fails before a peer sends anything.
stream* open_output(const transfer_job& job) {
  stream* file = s_open_file(job.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file == nullptr) std::fprintf(stderr, "qnstream: cannot create %s: %s\n", job.path, error_text(errno));
  return file;
}

bool receive_file(transfer_job* job, stream* socket, stream* file, unsigned char* buffer) {
  bool ok = true;
  for (;;) {
    std::int32_t n = s_read(socket, buffer, kChunk);
    if (n <= 0) {
      // Only the peer's release ends a socket's data; a reset may have cut
      // it short.
      if (s_socket_peer_reset(socket)) {
        std::fprintf(stderr, "qnstream: the peer reset the connection after %lld bytes\n",
                     static_cast<long long>(job->bytes));
        ok = false;
      } else if (s_get_socket_state(socket) != kSocketPeerClosed) {
        std::fprintf(stderr, "qnstream: the connection broke: %s\n", error_text(errno));
        ok = false;
      }
      break;
    }
    if (en_do(nullptr, s_write, file, buffer, n) != 1) {
      std::fprintf(stderr, "qnstream: cannot write %s: %s\n", job->path, error_text(errno));
      ok = false;
      break;
    }
    job->bytes += n;
  }
  return ok;
}

stream* accept_one(const transfer_job& job, stream** server) {
  int port = 0;
  *server = init_server(&port, job.port, 1);
  if (*server == nullptr) {
    std::fprintf(stderr, "qnstream: cannot listen on port %d: %s\n", job.port, error_text(errno));
    return nullptr;
  }
  accepted_connection* accepted = accept_connection(*server);
  if (accepted == nullptr) return nullptr;
  stream* s = accepted->s;
  d_f_ree(accepted);
  return s;
}

void run_transfer(void* argument) {
  auto* job = static_cast<transfer_job*>(argument);
  init_longchar();
  init_stream();
  auto* buffer = static_cast<unsigned char*>(d_alloc(kChunk));
  stream* server = nullptr;
  stream* output = nullptr;
  const bool receiving = job->mode != transfer_mode::send;
  stream* socket = nullptr;
  if (!receiving || (output = open_output(*job)) != nullptr) {
    socket = job->mode == transfer_mode::accept ? accept_one(*job, &server) : connect_with_retry(*job);
  }
  if (socket != nullptr) {
    platform::Nanos start = platform::now_nanos();
    job->succeeded = receiving ? receive_file(job, socket, output, buffer) : send_file(job, socket, buffer);
    if (receiving && s_close(output) != 0) job->succeeded = false;
    output = nullptr;
    if (s_close(socket) != 0) job->succeeded = false;
    job->seconds = static_cast<double>(platform::now_nanos() - start) / 1e9;
    double rate = job->seconds > 0 ? static_cast<double>(job->bytes) / job->seconds / 1e6 : 0;
    const char* done = job->mode == transfer_mode::send ? "sent" : "received";
    if (job->succeeded) {
      std::printf("qnstream: %s %lld bytes in %.3f s: %.1f MB/s\n", done, static_cast<long long>(job->bytes),
                  job->seconds, rate);
    } else {
      std::fprintf(stderr, "qnstream: failed, %s %lld bytes before\n", done, static_cast<long long>(job->bytes));
    }
  }
  if (output != nullptr) s_close(output);
  if (server != nullptr) s_close(server);
  d_f_ree(buffer);
  job->finished = true;
}

}  // namespace

void start_transfer(transfer_job* job) { create_task(&run_transfer, job, 3, "qnstream"); }
