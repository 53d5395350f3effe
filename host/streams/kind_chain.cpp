// The chain kind: output forwarded to another interpreter. Writers fill a
// 4096-byte buffer; a forwarding task of its own sends each filling as one
// piece and waits for the reply before taking the next.
#include "host/stream_chain.h"
#include "host/streams/kind_records.h"
#include "host/streams/stream_internal.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/task.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Hands bytes from any number of writing tasks to one forwarding task per stream, through a single
// buffer in the stream's record. s_write_chain copies in and wakes the channel; chain_thread
// copies the whole filling out, empties the buffer and sends it with chain_lock released, so
// writers can refill it meanwhile. Flush and close wait until the buffer is empty, no writer is
// inside and the task is idle or has ended. A negative reply ends forwarding, and the task then
// closes its own stream. chain_lock guards the records' changing fields, and init_chain_stream
// must have made it before a stream is opened.
SEM* chain_lock = nullptr;
const chain_forwarder* g_forwarder = nullptr;

// kChainEnded is final: chain_thread sets it just before it leaves, and wait_drained stops waiting
// on it, since nobody would empty the buffer any more.
enum : std::uint8_t { kChainIdle = 0, kChainForwarding = 1, kChainEnded = 255 };

struct chain_record : stream_record {
  std::int32_t target;  // interpreter id; -1 once closed
  std::uint8_t state;
  // Calls now inside s_write_chain. A writer waiting for room between two pieces still counts, so
  // a flush does not take the momentarily empty buffer for the end of the output.
  std::uint8_t writers;
  char channel[2];
  // Bytes held, from the start of the buffer, 0 to kChainBufferSize. The forwarding task takes all
  // of them at once, so no read position is needed.
  std::uint16_t fill;
  unsigned char buffer[kChainBufferSize];
};

// Writers, the forwarding task and flushers all wait on the target field
// and re-test their condition when woken.
const void* chain_channel(chain_record* c) { return &c->target; }

// Needs chain_lock held; the sleep gives it up and it is taken again before returning. Other tasks
// may have changed the record meanwhile, so callers loop on their condition.
void chain_sleep(chain_record* c) {
  i_sleep_task(chain_channel(c), chain_lock);
  _lock_task(chain_lock->lock, __FILE__, __LINE__);
}

// Copies as much as fits, then sleeps until the task has emptied the buffer. With 4000 bytes
// already held, a write of 200 puts in 96, waits, and puts in the other 104. If the target goes to
// -1 on the way, the result is -1 with U_EPIPE, while last_write_size still tells how many bytes
// were taken.
std::int32_t s_write_chain(stream_record* s, const void* bytes, std::int32_t length) {
  auto* c = static_cast<chain_record*>(s);
  const auto* p = static_cast<const unsigned char*>(bytes);
  int saved = push_pri(3);
  _lock_task(chain_lock->lock, __FILE__, __LINE__);
  ++c->writers;
  std::int32_t taken = 0;
  std::int32_t result = length;
  while (taken < length) {
    while (c->fill == kChainBufferSize && c->target >= 0) chain_sleep(c);
    if (c->target < 0) {
      result = -1;
      errno = U_EPIPE;
      break;
    }
    std::int32_t room = kChainBufferSize - c->fill;
    std::int32_t piece = length - taken < room ? length - taken : room;
    std::memcpy(c->buffer + c->fill, p + taken, static_cast<std::size_t>(piece));
    c->fill = static_cast<std::uint16_t>(c->fill + piece);
    taken += piece;
    wakeup_task(chain_channel(c));
  }
  --c->writers;
  wakeup_task(chain_channel(c));
  s->last_write_size = taken;
  s->last_write_error = result < 0 ? errno : 0;
  _unlock_task(chain_lock->lock, "chain_lock", __FILE__, __LINE__);
  change_pri(nullptr, saved);
  return result;
}

// Chains carry output only, so a read reports the end of the data at once.
std::int32_t s_read_chain(stream_record*, void*, std::int32_t) { return 0; }

// Waits until everything written has been forwarded (chain_lock held).
void wait_drained(chain_record* c) {
  while ((c->state != kChainIdle || c->writers > 0 || c->fill > 0) && c->state != kChainEnded) chain_sleep(c);
}

int s_flush_chain(stream_record* s) {
  auto* c = static_cast<chain_record*>(s);
  int saved = push_pri(3);
  _lock_task(chain_lock->lock, __FILE__, __LINE__);
  wait_drained(c);
  _unlock_task(chain_lock->lock, "chain_lock", __FILE__, __LINE__);
  change_pri(nullptr, saved);
  return 0;
}

int s_close_chain(stream_record* s) {
  auto* c = static_cast<chain_record*>(s);
  // Called with stream_lock held; the forwarding task needs streams for its
  // remote query, so the wait must not keep the lock.
  _unlock_task_f(stream_lock->lock, 0, __FILE__, __LINE__);
  _lock_task(chain_lock->lock, __FILE__, __LINE__);
  wait_drained(c);
  c->target = -1;
  wakeup_task(chain_channel(c));
  _unlock_task(chain_lock->lock, "chain_lock", __FILE__, __LINE__);
  // Taken again only after chain_lock is released, so this task never waits for stream_lock while
  // holding chain_lock; the caller gets its lock back as it left it.
  _lock_task(stream_lock->lock, __FILE__, __LINE__);
  return 0;
}

// Ends forwarding (chain_lock held).
void end_forwarding(chain_record* c) {
  c->state = kChainEnded;
  wakeup_task(chain_channel(c));
}

// Without a forwarder the result is -1, which chain_thread treats like a failed reply: it ends
// forwarding and closes the stream.
int forward(int iid, char channel, const unsigned char* bytes, std::int32_t length) {
  if (g_forwarder == nullptr || g_forwarder->forward == nullptr) return -1;
  return g_forwarder->forward(iid, channel, bytes, length);
}

struct chain_start {
  stream* handle;
  chain_record* record;
};

// Owns the start block and frees it. The forwarder is read once here so that begin and end are
// called on the same one, even if set_chain_forwarder replaces it in between.
void chain_thread(void* argument) {
  auto* start = static_cast<chain_start*>(argument);
  stream* handle = start->handle;
  chain_record* c = start->record;
  d_f_ree(start);
  const chain_forwarder* forwarder = g_forwarder;
  if (forwarder != nullptr && forwarder->begin != nullptr) forwarder->begin();
  unsigned char piece[kChainBufferSize];
  _lock_task(chain_lock->lock, __FILE__, __LINE__);
  for (;;) {
    while (c->fill == 0 && c->target >= 0) {
      // Idle is announced only with the buffer empty, and the wake-up lets flushers in
      // wait_drained test again.
      c->state = kChainIdle;
      wakeup_task(chain_channel(c));
      chain_sleep(c);
    }
    if (c->target < 0) {
      end_forwarding(c);
      break;
    }
    std::int32_t length = c->fill;
    std::memcpy(piece, c->buffer, static_cast<std::size_t>(length));
    // Emptying the buffer and marking the state must both happen before the lock is released: the
    // first makes room for writers, the second keeps flushers waiting for a piece that has left
    // the buffer but has no reply yet.
    c->fill = 0;
    c->state = kChainForwarding;
    int target = c->target;
    char channel = c->channel[0];
    wakeup_task(chain_channel(c));
    _unlock_task(chain_lock->lock, "chain_lock", __FILE__, __LINE__);
    int reply = forward(target, channel, piece, length);
    _lock_task(chain_lock->lock, __FILE__, __LINE__);
    if (reply < 0) {
      // The state must be ended before s_close, because s_close_chain waits for the drain and
      // would otherwise wait for this very task. The lock is released first because s_close_chain
      // takes it itself.
      end_forwarding(c);
      _unlock_task(chain_lock->lock, "chain_lock", __FILE__, __LINE__);
      s_close(handle);
      if (forwarder != nullptr && forwarder->end != nullptr) forwarder->end();
      return;
    }
  }
  _unlock_task(chain_lock->lock, "chain_lock", __FILE__, __LINE__);
  if (forwarder != nullptr && forwarder->end != nullptr) forwarder->end();
}

}  // namespace

s_table s_chain_table = {'c', 0, nullptr, s_error_stream, s_close_chain, s_write_chain, s_read_chain,
                         s_flush_chain, s_error_send, s_error_receive, nullptr};

// Keeps the pointer, not a copy, so the forwarder must outlive its use by the chains.
void set_chain_forwarder(const chain_forwarder* forwarder) { g_forwarder = forwarder; }

stream* s_open_chain(int iid, int channel) {
  if (channel != 'o' && channel != 'e') return nullptr;
  auto* c = new (d_alloc(sizeof(chain_record))) chain_record{};
  c->kind = &s_chain_table;
  c->target = iid;
  c->state = kChainIdle;
  c->channel[0] = static_cast<char>(channel);
  c->channel[1] = 0;
  stream* h = xx_s_open(c, 2, __FILE__, __LINE__);
  s_set_cm(h, &int_cm);
  // Allocated rather than local, since s_open_chain may return before the new task has read it.
  auto* start = static_cast<chain_start*>(d_alloc(sizeof(chain_start)));
  start->handle = h;
  start->record = c;
  create_task(&chain_thread, start, 1, "chain_thread");
  return h;
}

void init_chain_stream() {
  i_new_lock(&chain_lock, kLockNumberChain);
  insert_s_table(&s_chain_table);
}
