// The common header of streams: the lock, the kind registry, the opener
// that fills the header, the live check and the operation list.
#include "host/streams/stream_internal.h"

#include "platform/clock.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

// Must be set before the first stream call, since stream_lock_up dereferences it without a test.
SEM* stream_lock = nullptr;
SEM* cq_lock = nullptr;
// Open streams, newest first, linked through next; closing unlinks the record and may reuse next
// for the zombie list.
stream_record* stream_list = nullptr;
s_table* stream_table_list = nullptr;
void (*stream_gc)() = nullptr;

std::uint32_t stream_now() { return platform::mono_seconds(); }

// i_lock_task keeps the priority to restore in the lock's handle, which a
// sleep in the middle would lose; the layer keeps it with the caller.
int stream_lock_up() {
  // The priority changes before the lock is taken and is restored only after its release. Each
  // caller passes the returned value to its own stream_unlock.
  int saved = push_pri(3);
  _lock_task(stream_lock->lock, __FILE__, __LINE__);
  return saved;
}

void stream_unlock(int saved_priority) {
  _unlock_task(stream_lock->lock, "stream_lock", __FILE__, __LINE__);
  change_pri(nullptr, saved_priority);
}

// The lock is free during the sleep and held again on return. Other tasks may have closed or freed
// a record meanwhile, so callers look it up again, as drain_write_behind does.
void stream_sleep(const void* channel) {
  i_sleep_task(channel, stream_lock);
  _lock_task(stream_lock->lock, __FILE__, __LINE__);
}

// The link is the table's own next field, so a table goes in once only; inserting the head again
// would make it point to itself.
void insert_s_table(s_table* table) {
  int saved = stream_lock_up();
  table->next = stream_table_list;
  stream_table_list = table;
  stream_unlock(saved);
}

// The caller holds the lock and has set the kind and the kind's own fields; this fills the common
// header.
stream* _xx_s_open(stream_record* s, int flags, const char* file, int line) {
  std::uint32_t now = stream_now();
  // Only the low four bits are the mode: flags of 0x12 would give mode 2.
  s->mode = flags & 0xF;
  s->writer_flags = 0;
  s->line_counting = 0;
  s->line_count = 0;
  s->cm = std_cm;
  s->cm_state = std_cm->open(nullptr);
  s->operations = nullptr;
  init_sbuf(&s->write_behind);
  s->write_behind_queued = 0;
  s->write_behind_in_flight = 0;
  s->write_behind_spare = nullptr;
  s->spare_idle = 0;
  s->last_write_size = 0;
  s->last_write_error = 0;
  s->measure_time = now;
  s->measure_interval = 10;
  s->measure_bytes = 0;
  // Negative means not measured yet, which s_get_thput reports as -2.
  s->throughput = -1;
  s->pushed_byte = 0;
  s->pushed = 0;
  s->close_time = 0;
  s->last_close_attempt = 0;
  s->open_time = now;
  s->opener_file = file;
  s->opener_line = line;
  s->self = s;
  // Assigned once the header is filled, because s_get_thput looks records up without the lock.
  s->handle = handle_assign(s);
  s->next = stream_list;
  stream_list = s;
  return s->handle;
}

stream* xx_s_open(stream_record* s, int flags, const char* file, int line) {
  int saved = stream_lock_up();
  stream* h = _xx_s_open(s, flags, file, line);
  stream_unlock(saved);
  return h;
}

// Also finds closed records still kept as zombies, whose kind is null. The self pointer must match
// the record's address.
stream_record* _s_record_any(stream* h) {
  stream_record* s = handle_lookup(h);
  if (s == nullptr || s->self != s) return nullptr;
  return s;
}

// A null kind marks a closed stream. The record can be relied on only while the lock is held.
stream_record* _s_record(stream* h) {
  stream_record* s = _s_record_any(h);
  return s != nullptr && s->kind != nullptr ? s : nullptr;
}

int _s_exist(stream* h) { return _s_record(h) != nullptr ? 1 : 0; }

int s_exist(stream* h) {
  int saved = stream_lock_up();
  int live = _s_exist(h);
  stream_unlock(saved);
  return live;
}

const s_table* s_get_kind(stream* h) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  const s_table* kind = s != nullptr ? s->kind : nullptr;
  stream_unlock(saved);
  return kind;
}

// The entry is linked, not copied, so it must outlive the operation. It records the calling task,
// so the operating task itself must make the call.
void _s_insert_thread(stream_record* s, s_thread_entry* entry) {
  entry->task = get_tid();
  entry->next = s->operations;
  s->operations = entry;
}

void _s_delete_thread(stream_record* s, s_thread_entry* entry) {
  // Walking the links rather than the entries lets the first one be removed like the others; an
  // entry not in the list changes nothing.
  for (s_thread_entry** link = &s->operations; *link != nullptr; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      break;
    }
  }
  // A closer waits for the list to empty.
  if (s->kind == nullptr) wakeup_task(operations_channel(s));
}

void s_delete_thread(stream_record* s, s_thread_entry* entry) {
  int saved = stream_lock_up();
  _s_delete_thread(s, entry);
  stream_unlock(saved);
}

void s_set_cm(stream* h, code_manager* cm) {
  if (cm == nullptr) return;
  int saved = stream_lock_up();
  if (stream_record* s = _s_record(h)) {
    // The old state goes back to the manager that opened it, before cm is replaced. With a null
    // buffer, no closing bytes are written to the stream.
    s->cm->close(nullptr, s->cm_state);
    s->cm = cm;
    s->cm_state = cm->open(nullptr);
  }
  stream_unlock(saved);
}

code_manager* s_get_cm(stream* h) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  code_manager* cm = s != nullptr ? s->cm : nullptr;
  stream_unlock(saved);
  return cm;
}

// Switches line counting on and starts it at the given line; s_get_cr gives 0 for a stream never
// set.
void s_set_cr(stream* h, int line) {
  int saved = stream_lock_up();
  if (stream_record* s = _s_record(h)) {
    s->line_counting = 1;
    s->line_count = line;
  }
  stream_unlock(saved);
}

int s_get_cr(stream* h) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  int line = s != nullptr ? s->line_count : -1;
  stream_unlock(saved);
  return line;
}

int s_get_mode(stream* h) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  int mode = s != nullptr ? s->mode : -1;
  stream_unlock(saved);
  return mode;
}

std::uint32_t s_get_socketip(stream* h) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  std::uint32_t address = 0;
  // The kind's function runs under the stream lock. Kinds without one, such as strings and
  // terminals, give 0.
  if (s != nullptr && s->kind->get_ip != nullptr) address = s->kind->get_ip(s);
  stream_unlock(saved);
  return address;
}

std::int32_t s_get_thput(stream* h) {
  // Read without the lock: a single word of a record the table vouches for.
  stream_record* s = _s_record(h);
  // Two different negatives: -1 for no live stream, -2 for one without a measurement.
  if (s == nullptr) return -1;
  return s->throughput < 0 ? -2 : s->throughput;
}

// Bytes in flight count too: 300 queued and 200 in flight give 500, and a closer goes on waiting
// after the queue itself is empty.
std::int64_t write_behind_pending(stream_record* s) { return s->write_behind_queued + s->write_behind_in_flight; }
