// Formatted output: the characters are encoded with the stream's code
// manager under stream_lock and then queued (write-behind kinds) or written
// with the kind's write outside the lock.
#include "host/streams/char_buffer.h"
#include "host/streams/stream_internal.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/codec_runs.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/task.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

class byte_buffer {
 public:
  explicit byte_buffer(std::int32_t capacity)
      : data_(static_cast<unsigned char*>(d_alloc(capacity))), capacity_(capacity) {}
  ~byte_buffer() { d_f_ree(data_); }
  byte_buffer(const byte_buffer&) = delete;
  byte_buffer& operator=(const byte_buffer&) = delete;

  // Makes sure `room` bytes are free, growing by that much when not.
  unsigned char* reserve(std::int32_t room) {
    if (capacity_ - size_ < room) {
      std::int32_t capacity = capacity_ + room;
      auto* grown = static_cast<unsigned char*>(d_alloc(capacity));
      std::memcpy(grown, data_, static_cast<std::size_t>(size_));
      d_f_ree(data_);
      data_ = grown;
      capacity_ = capacity;
    }
    return data_ + size_;
  }
  void commit(std::int32_t n) { size_ += n; }
  const unsigned char* data() const { return data_; }
  std::int32_t size() const { return size_; }

 private:
  unsigned char* data_;
  std::int32_t capacity_;
  std::int32_t size_ = 0;
};

void encode_one(stream_record* s, byte_buffer* out, l_char c) {
  std::int32_t room = s->cm->max_bytes > 0 ? s->cm->max_bytes : 4;
  int n = s->cm->encode(out->reserve(room), s->cm_state, c);
  if (n > 0) {
    out->commit(n);
    return;
  }
  // The encoding cannot carry the character: write its code as an escape.
  char escape[24];
  int length = std::snprintf(escape, sizeof escape, "&cx%x;", static_cast<unsigned>(c));
  for (int i = 0; i < length; ++i) {
    int m = s->cm->encode(out->reserve(room), s->cm_state, static_cast<unsigned char>(escape[i]));
    if (m > 0) out->commit(m);
  }
}

// Characters encoded at a time by a code manager's run: bounds the room
// made in advance.
constexpr std::int32_t kRunCharacters = 4096;

// Encodes the characters in order with the stream's code manager and its
// state: the built-in managers a run at a time, a character they cannot
// carry (and any other manager's characters) one at a time.
void encode_characters(stream_record* s, const l_char* chars, std::int32_t n, byte_buffer* out) {
  if (s->line_counting) {
    for (std::int32_t i = 0; i < n; ++i) {
      if (chars[i] == 10 || chars[i] == 13) ++s->line_count;
    }
  }
  const codec_runs* runs = find_codec_runs(s->cm);
  if (runs == nullptr) {
    for (std::int32_t i = 0; i < n; ++i) encode_one(s, out, chars[i]);
    return;
  }
  const std::int32_t room = s->cm->max_bytes > 0 ? s->cm->max_bytes : 4;
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t chunk = n - i < kRunCharacters ? n - i : kRunCharacters;
    std::size_t taken = 0;
    unsigned char* into = out->reserve(chunk * room);
    out->commit(static_cast<std::int32_t>(runs->encode_run(s->cm_state, chars + i, static_cast<std::size_t>(chunk), into, &taken)));
    i += static_cast<std::int32_t>(taken);
    if (static_cast<std::int32_t>(taken) < chunk) encode_one(s, out, chars[i++]);
  }
}

// Queues the bytes behind a write-behind stream. Output for a stream whose
// queued bytes can no longer be sent is dropped at once, and output that
// would pass the high-water mark marks the stream failed: a formatted text
// cannot be refused in part, and dropping it silently would corrupt what
// the peer reads.
void queue_bytes(stream_record* s, const byte_buffer& bytes, int* error) {
  if (s->writer_flags & kWriterFailed) {
    if (error != nullptr) *error = s->last_write_error != 0 ? s->last_write_error : U_EPIPE;
    return;
  }
  if (write_behind_pending(s) + bytes.size() > kWriteBehindHighWater) {
    s->writer_flags |= kWriterFailed;
    s->last_write_error = U_EWOULDBLOCK;
    if (error != nullptr) *error = U_EWOULDBLOCK;
    return;
  }
  copy_in_sbuf(&s->write_behind, bytes.data(), bytes.size());
  s->write_behind_queued += bytes.size();
  wake_write_behind();
}

// Writes from the front; a would-block halves the piece offered.
void write_directly(stream_record* s, const s_table* kind, const byte_buffer& bytes, int* error) {
  std::int32_t done = 0;
  std::int32_t offer = bytes.size();
  while (done < bytes.size()) {
    if (offer > bytes.size() - done) offer = bytes.size() - done;
    std::int32_t n = kind->write(s, bytes.data() + done, offer);
    if (n < 0) {
      int e = errno;
      if (e == U_EWOULDBLOCK) {
        offer = offer / 2 > 0 ? offer / 2 : 1;
        continue;
      }
      if (error != nullptr) *error = e;
      return;
    }
    if (n == 0) return;
    if (n > offer) {
      // The kind broke its contract; this task cannot go on safely.
      std::printf("BIG %i - %i\n", static_cast<int>(offer), static_cast<int>(n));
      std::fflush(stdout);
      for (;;) sleep_sec(1);
    }
    done += n;
    offer = bytes.size() - done;
  }
}

int output_characters(stream* h, int* error, const l_char* chars, std::int32_t n) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  if (s == nullptr) {
    stream_unlock(saved);
    if (error != nullptr) *error = U_EINVAL;
    errno = U_EINVAL;
    return -1;
  }
  s_thread_entry entry;
  _s_insert_thread(s, &entry);
  byte_buffer bytes(n * 4 + 1);
  encode_characters(s, chars, n, &bytes);
  const s_table* kind = s->kind;
  if (kind->flags & kStreamWriteBehind) {
    queue_bytes(s, bytes, error);
  } else {
    _unlock_task_f(stream_lock->lock, 0, __FILE__, __LINE__);
    write_directly(s, kind, bytes, error);
    _lock_task(stream_lock->lock, __FILE__, __LINE__);
  }
  _s_delete_thread(s, &entry);
  stream_unlock(saved);
  return n;
}

}  // namespace

int e_vprintf(stream* s, int* error, const char* format, va_list arguments) {
  char_buffer chars;
  format_characters(&chars, format, arguments);
  return output_characters(s, error, chars.data(), chars.size());
}

int e_write_characters(stream* s, int* error, const l_char* chars, std::int32_t n) {
  if (n <= 0) return 0;
  return output_characters(s, error, chars, n);
}

int s_vprintf(stream* s, const char* format, va_list arguments) { return e_vprintf(s, nullptr, format, arguments); }

int s_printf(stream* s, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = e_vprintf(s, nullptr, format, arguments);
  va_end(arguments);
  return n;
}

int e_printf(stream* s, int* error, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = e_vprintf(s, error, format, arguments);
  va_end(arguments);
  return n;
}

namespace {

stream* (*g_task_std_hook)(int channel) = nullptr;

}  // namespace

void set_task_std_hook(stream* (*hook)(int channel)) { g_task_std_hook = hook; }

stream* s_task_stdout() {
  stream* own = g_task_std_hook != nullptr ? g_task_std_hook('o') : nullptr;
  return own != nullptr ? own : s_stdout;
}

stream* s_task_stderr() {
  stream* own = g_task_std_hook != nullptr ? g_task_std_hook('e') : nullptr;
  return own != nullptr ? own : s_stderr;
}

int ss_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = e_vprintf(s_task_stdout(), nullptr, format, arguments);
  va_end(arguments);
  return n;
}

int ss_sprintf(l_char* buffer, const char* format, ...) {
  stream* s = s_open_string_write(&int_cm);
  if (s == nullptr) return -1;
  va_list arguments;
  va_start(arguments, format);
  int n = e_vprintf(s, nullptr, format, arguments);
  va_end(arguments);
  const l_char* text = s_get_l_string(s);
  std::int32_t length = s_get_string_length(s) / static_cast<std::int32_t>(sizeof(l_char));
  for (std::int32_t i = 0; i < length; ++i) buffer[i] = text[i];
  buffer[length > 0 ? length : 0] = 0;
  s_close(s);
  return n;
}
