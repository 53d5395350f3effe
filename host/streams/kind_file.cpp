// The file kind: a stream over a descriptor, with the count of open files.
#include "host/streams/kind_records.h"
#include "host/streams/stream_internal.h"
#include "host/stream_socket.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/sys_param.h"
#include "runtime/syscall/delim.h"
#include "runtime/syscall/u_calls.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>
#include <cstdio>
#include <new>

// Opens, reads, writes, seeks and closes descriptors as streams, calling the system directly with
// no buffer of its own for ordinary files. An open wraps the descriptor in a file_record,
// registers it and counts it under stream_lock; s_close_file waits for running operations, closes
// the descriptor and takes it off the count. The standard streams use a second table whose reads
// and writes go by way of stdio, and their records are static and uncounted. The resource checks
// compare the count with the descriptor limit.
std::int32_t now_open_files = 0;
std::int32_t max_fid = 0;

namespace {

std::int32_t s_read_file(stream_record* s, void* buffer, std::int32_t length) {
  int descriptor = static_cast<file_record*>(s)->descriptor;
  for (;;) {
    std::int32_t n = u_read(descriptor, buffer, length);
    // An interrupted read is repeated only while the stream has its kind; once that is cleared the
    // task must leave the operation instead of reading on.
    if (n >= 0 || errno != U_EINTR || s->kind == nullptr) return n;
  }
}

std::int32_t s_write_file(stream_record* s, const void* bytes, std::int32_t length) {
  int descriptor = static_cast<file_record*>(s)->descriptor;
  std::int32_t n;
  for (;;) {
    n = u_write(descriptor, bytes, length);
    if (n >= 0 || errno != U_EINTR || s->kind == nullptr) break;
  }
  s->last_write_size = length;
  s->last_write_error = n < 0 ? errno : 0;
  return n;
}

// The standard streams: what is buffered for standard output is written
// before standard input is read, so that a question is seen before the
// answer is awaited.
std::int32_t s_read_standard(stream_record* s, void* buffer, std::int32_t length) {
  std::fflush(stdout);
  return s_read_file(s, buffer, length);
}

int s_flush_standard(stream_record*) { return s_flush_standard_output(); }

int s_flush_file(stream_record*) {
  // s_write_file holds nothing back, so there is nothing to push out; errno is cleared so that an
  // older error is not taken for a failed flush.
  errno = 0;
  return 0;
}

int s_close_file(stream_record* s) {
  int descriptor = static_cast<file_record*>(s)->descriptor;
  // Descriptors 0 to 2 are refused, which keeps the process's standard streams open and the count
  // right, as open_standard_streams does not count them.
  if (descriptor >= 0 && descriptor <= 2) {
    errno = U_EINVAL;
    return -1;
  }
  // Must come before u_close: the system may give the number to the next open, and a task still
  // inside a read or write would then work on the wrong file. With no abort function, the close
  // waits for those operations to end by themselves.
  _s_close_sync(s, nullptr);
  u_close(descriptor);
  uncount_open_file();
  return 0;
}

// The hand-over record of a descriptor for a child process.
struct proc_hand_over {
  char letter;
  char zero;
  std::int32_t descriptor;
  std::int32_t extra;
};

struct proc_context {
  std::int32_t next_descriptor;
  const s_table* table;
};

int s_proc_send_file(stream_record* s, void* hand_over) {
  auto* record = static_cast<proc_hand_over*>(hand_over);
  record->letter = static_cast<char>(s->kind != nullptr ? s->kind->letter : 'f');
  record->zero = 0;
  record->descriptor = static_cast<file_record*>(s)->descriptor;
  record->extra = -1;
  return 0;
}

// Each call takes the next descriptor in sequence: with next_descriptor at 3 it opens 3 and leaves
// 4 for the following call.
stream* s_proc_recv_file(void* context) {
  auto* c = static_cast<proc_context*>(context);
  return s_open_file_descripter(c->next_descriptor++, c->table);
}

file_record* new_file_record(int descriptor, const s_table* table) {
  auto* s = new (d_alloc(sizeof(file_record))) file_record{};
  s->kind = table;
  s->descriptor = descriptor;
  return s;
}

}  // namespace

s_table s_file_table = {'f', 0, nullptr, s_open_file_descripter, s_close_file, s_write_file, s_read_file,
                        s_flush_file, s_proc_send_file, s_proc_recv_file, nullptr};
// Shares the letter and the close with s_file_table, but being a separate table it makes
// s_seek_file refuse the standard streams.
s_table s_file_table_terminal = {'f', 0, nullptr, s_open_file_descripter, s_close_file, s_write_terminal,
                                 s_read_standard, s_flush_standard, s_proc_send_file, s_proc_recv_file, nullptr};

// max_fid is a high-water mark that uncount_open_file leaves alone: opening 5, 9 and 7 gives 9,
// also after 9 is closed.
void count_open_file(int descriptor) {
  ++now_open_files;
  if (descriptor > max_fid) max_fid = descriptor;
}

void uncount_open_file() { --now_open_files; }

stream* s_open_file(const char* path, int flags, int mode) {
  char* system_path = change_delim_str(path);
  bool retried = false;
  for (;;) {
    int descriptor = u_open(system_path, flags, mode);
    if (descriptor >= 0) {
      file_record* s = new_file_record(descriptor, &s_file_table);
      int saved = stream_lock_up();
      stream* h = _xx_s_open(s, flags, __FILE__, __LINE__);
      count_open_file(descriptor);
      stream_unlock(saved);
      d_f_ree(system_path);
      return h;
    }
    // Saved at once, since the collector and the free below may change errno before the caller
    // sees it.
    int error = errno;
    // Running out of descriptors is retried once only; a second U_EMFILE is returned to the caller
    // instead of looping.
    if (error == U_EMFILE && !retried && stream_gc != nullptr) {
      // The collector frees the streams nothing refers to any more.
      retried = true;
      stream_gc();
      continue;
    }
    d_f_ree(system_path);
    errno = error;
    return nullptr;
  }
}

// Needs stream_lock held. The socket table is handled apart because its streams need a record of
// their own kind, not a file_record.
stream* _s_open_file_descripter(int descriptor, const s_table* table) {
  if (descriptor < 0) return nullptr;
  stream* h;
  if (table == &s_socket_table) {
    h = _s_open_bare_socket(descriptor);
  } else {
    h = _xx_s_open(new_file_record(descriptor, table), 0, __FILE__, __LINE__);
  }
  count_open_file(descriptor);
  return h;
}

stream* s_open_file_descripter(int descriptor, const s_table* table) {
  if (descriptor < 0) return nullptr;
  int saved = stream_lock_up();
  stream* h = _s_open_file_descripter(descriptor, table);
  stream_unlock(saved);
  return h;
}

stream* s_open_descripter(int descriptor, const s_table* table) {
  if (table == nullptr || table->open_descriptor == nullptr) return nullptr;
  return table->open_descriptor(descriptor, table);
}

// The lock covers only the lookup, so a seek does not hold up other streams. A dead handle or one
// of another kind gives -1 with U_EINVAL.
std::int64_t s_seek_file(stream* h, std::int64_t offset, int whence) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  int descriptor = s != nullptr && s->kind == &s_file_table ? static_cast<file_record*>(s)->descriptor : -1;
  stream_unlock(saved);
  if (descriptor < 0) {
    errno = U_EINVAL;
    return -1;
  }
  return u_lseek64(descriptor, offset, whence);
}

// Fails once more than half the limit is in use: with fd_max 1024, 512 open files still give 0 and
// 513 give -1.
int s_check_resource() { return now_open_files > sys_param.fd_max / 2 ? -1 : 0; }

int s_check_resource2(int* limit) {
  if (limit != nullptr) *limit = sys_param.fd_max;
  return now_open_files;
}

void init_file_stream() { insert_s_table(&s_file_table); }

void open_standard_streams() {
  // Static, so these three records do not come from d_alloc as those of new_file_record do.
  static file_record records[3];
  static const int modes[3] = {0, 2, 2};
  stream** standard[3] = {&s_stdin, &s_stdout, &s_stderr};
  int saved = stream_lock_up();
  for (int fd = 0; fd < 3; ++fd) {
    records[fd] = file_record{};
    records[fd].kind = &s_file_table_terminal;
    records[fd].descriptor = fd;
    *standard[fd] = _xx_s_open(&records[fd], modes[fd], __FILE__, __LINE__);
    standard_records[fd] = &records[fd];
  }
  stream_unlock(saved);
}
