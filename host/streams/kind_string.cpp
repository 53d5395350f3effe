// The string kind: read streams over bytes in memory and write streams
// into a growing buffer.
#include "host/streams/kind_records.h"
#include "host/streams/stream_internal.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

struct string_record : stream_record {
  unsigned char* buffer;
  std::int32_t cursor;
  // Read stream: bytes left (-1 once the end was reported). Write stream:
  // bytes written.
  std::int32_t length;
  std::int32_t capacity;  // write stream: bytes allocated
  std::uint8_t owned;
  std::uint8_t writing;
};

std::int32_t s_read_string(stream_record* s, void* buffer, std::int32_t length) {
  auto* t = static_cast<string_record*>(s);
  if (t->writing) {
    errno = U_EINVAL;
    return -1;
  }
  if (t->length == 0) {
    t->length = -1;
    return 0;
  }
  if (t->length < 0) {
    errno = U_EINVAL;
    return -1;
  }
  std::int32_t n = length < t->length ? length : t->length;
  std::memcpy(buffer, t->buffer + t->cursor, static_cast<std::size_t>(n));
  t->cursor += n;
  t->length -= n;
  return n;
}

// Makes room for `extra` more bytes after the written ones.
void grow_to_hold(string_record* t, std::int32_t extra) {
  std::int32_t needed = t->length + extra;
  if (needed <= t->capacity) return;
  std::int32_t capacity = t->capacity > 0 ? t->capacity : 64;
  while (capacity < needed) capacity = capacity <= (1 << 29) ? capacity * 2 : needed;
  auto* grown = static_cast<unsigned char*>(d_alloc(capacity));
  if (t->buffer != nullptr) {
    std::memcpy(grown, t->buffer, static_cast<std::size_t>(t->length));
    d_f_ree(t->buffer);
  }
  t->buffer = grown;
  t->capacity = capacity;
  t->owned = 1;
}

std::int32_t s_write_string(stream_record* s, const void* bytes, std::int32_t length) {
  auto* t = static_cast<string_record*>(s);
  if (!t->writing) {
    errno = U_EINVAL;
    return -1;
  }
  if (length <= 0) return 0;
  grow_to_hold(t, length);
  std::memcpy(t->buffer + t->length, bytes, static_cast<std::size_t>(length));
  t->length += length;
  s->last_write_size = length;
  return length;
}

int s_close_string(stream_record* s) {
  auto* t = static_cast<string_record*>(s);
  if (t->owned && t->buffer != nullptr) d_f_ree(t->buffer);
  t->buffer = nullptr;
  return 0;
}

string_record* new_string_record() {
  auto* t = new (d_alloc(sizeof(string_record))) string_record{};
  t->kind = &s_string_table;
  return t;
}

stream* open_with_cm(string_record* t, int flags, code_manager* cm) {
  stream* h = xx_s_open(t, flags, __FILE__, __LINE__);
  if (cm != nullptr) s_set_cm(h, cm);
  return h;
}

// A live string write stream's record, lock held; null otherwise.
string_record* writer_of(stream* h) {
  stream_record* s = _s_record(h);
  if (s == nullptr || s->kind != &s_string_table) return nullptr;
  auto* t = static_cast<string_record*>(s);
  return t->writing ? t : nullptr;
}

// Terminates the written bytes with `zeros` zero bytes (not counted).
unsigned char* terminated(stream* h, std::int32_t zeros) {
  int saved = stream_lock_up();
  string_record* t = writer_of(h);
  unsigned char* result = nullptr;
  if (t != nullptr && t->buffer != nullptr) {
    grow_to_hold(t, zeros);
    std::memset(t->buffer + t->length, 0, static_cast<std::size_t>(zeros));
    result = t->buffer;
  }
  stream_unlock(saved);
  return result;
}

}  // namespace

s_table s_string_table = {'t', kStreamInMemory, nullptr, s_error_stream, s_close_string, s_write_string, s_read_string,
                          s_error, s_error_send, s_error_receive, nullptr};

stream* s_open_string_read(const void* bytes, code_manager* cm, std::int32_t length, int copy) {
  if (length < 0) length = 0;
  string_record* t = new_string_record();
  if (copy) {
    t->buffer = static_cast<unsigned char*>(d_alloc(length > 0 ? length : 1));
    if (length > 0) std::memcpy(t->buffer, bytes, static_cast<std::size_t>(length));
    t->owned = 1;
  } else {
    t->buffer = static_cast<unsigned char*>(const_cast<void*>(bytes));
  }
  t->length = length;
  t->writing = 0;
  return open_with_cm(t, 0, cm);
}

stream* s_open_string_write(code_manager* cm) {
  string_record* t = new_string_record();
  t->writing = 1;
  return open_with_cm(t, 2, cm);
}

char* s_get_string(stream* h) { return reinterpret_cast<char*>(terminated(h, 1)); }

l_char* s_get_l_string(stream* h) {
  // The buffer comes from the allocator, so it is aligned for l_char; the
  // written length of a stream of the internal code is a multiple of 4.
  return reinterpret_cast<l_char*>(terminated(h, static_cast<std::int32_t>(sizeof(l_char))));
}

std::int32_t s_get_string_length(stream* h) {
  int saved = stream_lock_up();
  string_record* t = writer_of(h);
  std::int32_t length = t != nullptr ? t->length : -1;
  stream_unlock(saved);
  return length;
}

void init_string_stream() { insert_s_table(&s_string_table); }
