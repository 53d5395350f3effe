// The pipe kind: a connected pair of in-process streams. Bytes written on
// one end wait in memory until the other end reads them; a reader waits
// for bytes or for the other end's close (then the end of the data).
#include "host/streams/kind_records.h"
#include "host/streams/stream_internal.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>
#include <new>

namespace {

struct pipe_shared {
  sbuf_chain waiting[2];          // bytes to be read at end i
  std::int64_t waiting_bytes[2];
  bool closed[2];
  std::uint32_t flushes[2];       // flushes made at end i
  std::int32_t references;        // open ends plus operations in progress
};

struct pipe_record : stream_record {
  pipe_shared* pipe;
  std::int32_t side;
  std::uint32_t address;  // what get-IP reports
};

pipe_record* as_pipe(stream_record* s) { return static_cast<pipe_record*>(s); }

void release(pipe_shared* p) {
  if (--p->references > 0) return;
  free_sbuf(&p->waiting[0]);
  free_sbuf(&p->waiting[1]);
  d_f_ree(p);
}

// Holds the pair for the length of an operation, so that both ends may
// close meanwhile.
class pipe_hold {
 public:
  explicit pipe_hold(pipe_shared* p) : p_(p) { ++p_->references; }
  ~pipe_hold() { release(p_); }
  pipe_hold(const pipe_hold&) = delete;
  pipe_hold& operator=(const pipe_hold&) = delete;

 private:
  pipe_shared* p_;
};

std::int32_t s_read_fpipe(stream_record* s, void* buffer, std::int32_t length) {
  pipe_record* end = as_pipe(s);
  pipe_shared* p = end->pipe;
  pipe_hold hold(p);
  const int me = end->side;
  while (p->waiting_bytes[me] == 0) {
    if (s->kind == nullptr) {
      errno = U_EPIPE;
      return -1;
    }
    if (p->closed[1 - me]) return 0;
    i_sleep_task(&p->waiting[me], nullptr);
  }
  std::int32_t n = copy_out_sbuf(&p->waiting[me], buffer, length);
  p->waiting_bytes[me] -= n;
  return n;
}

std::int32_t s_write_fpipe(stream_record* s, const void* bytes, std::int32_t length) {
  pipe_record* end = as_pipe(s);
  pipe_shared* p = end->pipe;
  const int other = 1 - end->side;
  if (p->closed[other]) {
    errno = U_EPIPE;
    return -1;
  }
  if (length <= 0) return 0;
  // A reader that stops reading must not let the writer fill the memory.
  if (p->waiting_bytes[other] + length > kWriteBehindHighWater) {
    errno = U_EWOULDBLOCK;
    return -1;
  }
  pipe_hold hold(p);
  copy_in_sbuf(&p->waiting[other], bytes, length);
  p->waiting_bytes[other] += length;
  s->last_write_size = length;
  wakeup_task(&p->waiting[other]);
  return length;
}

int s_flush_fpipe(stream_record* s) {
  pipe_record* end = as_pipe(s);
  ++end->pipe->flushes[end->side];
  wakeup_task(&end->pipe->flushes[end->side]);
  return 0;
}

int s_close_fpipe(stream_record* s) {
  pipe_record* end = as_pipe(s);
  pipe_shared* p = end->pipe;
  const int me = end->side;
  p->closed[me] = true;
  // Nobody reads this end any more.
  free_sbuf(&p->waiting[me]);
  p->waiting_bytes[me] = 0;
  wakeup_task(&p->waiting[0]);
  wakeup_task(&p->waiting[1]);
  wakeup_task(&p->flushes[0]);
  wakeup_task(&p->flushes[1]);
  end->pipe = nullptr;
  release(p);
  return 0;
}

std::uint32_t s_get_ip_fpipe(stream_record* s) { return as_pipe(s)->address; }

pipe_record* new_end(pipe_shared* p, int side) {
  auto* end = new (d_alloc(sizeof(pipe_record))) pipe_record{};
  end->kind = &s_fpipe_table;
  end->pipe = p;
  end->side = side;
  return end;
}

// A live pipe end's record (lock held), or null.
pipe_record* pipe_of(stream* h) {
  stream_record* s = _s_record(h);
  return s != nullptr && s->kind == &s_fpipe_table ? as_pipe(s) : nullptr;
}

}  // namespace

s_table s_fpipe_table = {'P', 0, nullptr, s_error_stream, s_close_fpipe, s_write_fpipe, s_read_fpipe,
                         s_flush_fpipe, s_error_send, s_error_receive, s_get_ip_fpipe};

int s_open_fpipe(stream* pair[2]) {
  if (pair == nullptr) return -1;
  auto* p = new (d_alloc(sizeof(pipe_shared))) pipe_shared{};
  init_sbuf(&p->waiting[0]);
  init_sbuf(&p->waiting[1]);
  p->references = 2;
  pipe_record* ends[2] = {new_end(p, 0), new_end(p, 1)};
  int saved = stream_lock_up();
  pair[0] = _xx_s_open(ends[0], 2, __FILE__, __LINE__);
  pair[1] = _xx_s_open(ends[1], 2, __FILE__, __LINE__);
  stream_unlock(saved);
  return 0;
}

int s_wait_flush_fpipe(stream* h) {
  int saved = stream_lock_up();
  pipe_record* end = pipe_of(h);
  if (end == nullptr) {
    stream_unlock(saved);
    return -1;
  }
  pipe_shared* p = end->pipe;
  pipe_hold hold(p);
  const int other = 1 - end->side;
  std::uint32_t seen = p->flushes[other];
  stream_unlock(saved);
  while (p->flushes[other] == seen) {
    if (p->closed[other] || p->closed[end->side]) return -1;
    i_sleep_task(&p->flushes[other], nullptr);
  }
  return 0;
}

std::int32_t s_get_fpipe_data_size(stream* h) {
  int saved = stream_lock_up();
  pipe_record* end = pipe_of(h);
  std::int32_t size = end != nullptr ? static_cast<std::int32_t>(end->pipe->waiting_bytes[end->side]) : -1;
  stream_unlock(saved);
  return size;
}

int s_set_fpipe_ip_addr(stream* h, std::uint32_t address) {
  int saved = stream_lock_up();
  pipe_record* end = pipe_of(h);
  if (end != nullptr) end->address = address;
  stream_unlock(saved);
  return end != nullptr ? 0 : -1;
}

void init_flush_pipe_stream() { insert_s_table(&s_fpipe_table); }
