// The terminal kind: a read and write stream over the standard streams,
// with a function called after each line read.
#include "host/streams/kind_records.h"
#include "host/streams/stream_internal.h"

#include "platform/reactor.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include <sys/epoll.h>
#include <unistd.h>

namespace {

struct terminal_record : stream_record {
  stream* input;
  stream* output;
  terminal_line_func line_function;
};

// The byte the reader takes as a cancel.
constexpr unsigned char kCancelByte = 3;

// When the terminal's input is the process's standard input, the calling
// task waits for it through the reactor before it reads, so that the other
// tasks run while the user types: a read of a terminal or a pipe with input
// waiting does not block. Input the reactor cannot watch (a regular file)
// is read at once.
void wait_for_standard_input(stream* input) {
  int saved = stream_lock_up();
  bool standard = _s_record(input) == standard_records[0] && standard_records[0] != nullptr;
  stream_unlock(saved);
  LThread* task = LThread::GetCurrentThread();
  if (!standard || task == nullptr) return;
  bool ready = false;
  task->SetupAsynchronousResume();
  platform::Reactor& reactor = platform::Reactor::instance();
  bool watched = reactor.watch(STDIN_FILENO, EPOLLIN, [&ready, task](std::uint32_t) {
    if (ready) return;
    ready = true;
    LThread::ThreadAsynchronousResume(task);
  });
  if (!watched) return;
  while (!ready) task->SuspendUntilAsyncResume();
  reactor.unwatch(STDIN_FILENO);
}

std::int32_t s_read_terminal(stream_record* s, void* buffer, std::int32_t length) {
  auto* t = static_cast<terminal_record*>(s);
  // What was written before the read (a prompt) is seen before the wait.
  std::fflush(stdout);
  if (t->line_function != nullptr) t->line_function(t->handle, 0, true);
  wait_for_standard_input(t->input);
  std::int32_t n = s_read(t->input, buffer, length);
  if (n < 0) {
    if (errno == U_EINTR) {
      *static_cast<unsigned char*>(buffer) = kCancelByte;
      return 1;
    }
    return -1;
  }
  if (t->line_function != nullptr) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    int since_line_feed = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      if (bytes[i] == '\n') {
        t->line_function(t->handle, since_line_feed, false);
        since_line_feed = 0;
      } else {
        ++since_line_feed;
      }
    }
  }
  return n;
}

int s_flush_terminal(stream_record* s) {
  const int result = s_flush(static_cast<terminal_record*>(s)->output);
  return s_flush_standard_output() == 0 ? result : -1;
}

// Neither standard stream is ever closed.
int s_close_terminal(stream_record*) { return 0; }

}  // namespace

namespace {

// A byte below the space other than the line feed is shown, not sent.
constexpr bool shown_as_code(unsigned char b) { return b < 32 && b != '\n'; }

// Whether standard output is a terminal, asked once: someone may be
// reading it as it is written.
bool output_is_terminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

}  // namespace

// The bytes go through stdio's buffer of standard output, a run of bytes
// without control bytes in one call. What is written to a terminal, or
// through the standard error stream, is flushed at once; otherwise the
// buffer fills and is flushed by s_flush, before standard input is read,
// and at exit, so that a large output costs few system calls.
std::int32_t s_write_terminal(stream_record* s, const void* bytes, std::int32_t length) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::int32_t run = 0;
  for (std::int32_t i = 0; i < length; ++i) {
    if (!shown_as_code(p[i])) continue;
    if (i > run) std::fwrite(p + run, 1, static_cast<std::size_t>(i - run), stdout);
    std::fprintf(stdout, "[^%02x]", p[i]);
    run = i + 1;
  }
  if (length > run) std::fwrite(p + run, 1, static_cast<std::size_t>(length - run), stdout);
  const bool error_stream = s != nullptr && s->kind == &s_file_table_terminal &&
                            static_cast<file_record*>(s)->descriptor == STDERR_FILENO;
  if (error_stream || output_is_terminal()) std::fflush(stdout);
  if (std::ferror(stdout) != 0) {
    errno = U_EPIPE;
    return -1;
  }
  return length;
}

int s_flush_standard_output() {
  if (std::fflush(stdout) != 0) return -1;
  errno = 0;
  return 0;
}

s_table s_terminal_table = {'e', 0, nullptr, s_error_stream, s_close_terminal, s_write_terminal, s_read_terminal,
                            s_flush_terminal, s_error_send, s_error_receive, nullptr};

stream* s_open_terminal(terminal_line_func line_function) {
  auto* t = new (d_alloc(sizeof(terminal_record))) terminal_record{};
  t->kind = &s_terminal_table;
  t->input = s_stdin;
  t->output = s_stdout;
  t->line_function = line_function;
  stream* h = xx_s_open(t, 2, __FILE__, __LINE__);
  // What the terminal shows is written in the standard output's code set,
  // and typed in it too.
  if (s_stdout != nullptr) s_set_cm(h, s_get_cm(s_stdout));
  if (line_function != nullptr) line_function(h, 0, true);
  return h;
}

void init_terminal_stream() { insert_s_table(&s_terminal_table); }
