// What a stream kind sees: the record behind a handle, the kind's
// operation table, the opener that fills the common header, and the
// operation list through which a close finds the tasks inside a stream.
#pragma once

#include "host/stream.h"
#include "host/stream_sbuf.h"

#include <cstdint>

class LThread;
struct stream_record;

// Kinds whose writes go through the write-behind buffer.
inline constexpr std::uint8_t kStreamWriteBehind = 0x08;
// Kinds that hold no outside resource (in-memory text): a closed record
// nobody is inside is freed at its close instead of waiting as a zombie,
// since its handle's generation already marks it as gone.
inline constexpr std::uint8_t kStreamInMemory = 0x10;

// A kind's static operation table.
struct s_table {
  std::uint8_t letter;
  std::uint8_t flags;
  s_table* next;  // kind registry link, set by insert_s_table
  stream* (*open_descriptor)(int descriptor, const s_table* table);
  // Called once, after the stream was marked closed, with stream_lock held.
  int (*close)(stream_record* s);
  std::int32_t (*write)(stream_record* s, const void* bytes, std::int32_t length);
  std::int32_t (*read)(stream_record* s, void* buffer, std::int32_t length);
  int (*flush)(stream_record* s);
  int (*send_to_process)(stream_record* s, void* hand_over);
  stream* (*receive_from_process)(void* context);
  std::uint32_t (*get_ip)(stream_record* s);  // may be null
};

// A task inside a kind operation on a stream; lives on that task's stack.
struct s_thread_entry {
  s_thread_entry* next;
  LThread* task;
};

// Writer flags.
inline constexpr std::uint8_t kWriterBusy = 0x01;      // a write-behind task writes it now
inline constexpr std::uint8_t kWriterGaveUp = 0x02;    // a close stopped waiting for the buffer
inline constexpr std::uint8_t kWriterFailed = 0x04;    // a write-behind write failed

// The common header; a kind's record derives from it and adds its part.
// Records are plain data allocated with the debug allocator by the kind's
// opener and freed by the zombie tick, so a kind part holds no objects that
// need destroying (its close releases what it owns).
struct stream_record {
  const s_table* kind;  // null once closed
  std::int32_t mode;    // open flags & 0xF
  std::uint8_t writer_flags;
  std::uint8_t line_counting;
  std::int32_t line_count;
  code_manager* cm;
  void* cm_state;
  s_thread_entry* operations;
  sbuf_chain write_behind;
  std::int64_t write_behind_queued;     // bytes in write_behind
  std::int64_t write_behind_in_flight;  // bytes a write-behind pass holds
  sbuf* write_behind_spare;             // a written block kept for reuse
  std::uint8_t spare_idle;              // the spare was not used since the last look
  stream_record* next;  // stream_list, later the zombie list
  std::int32_t last_write_size;
  std::int32_t last_write_error;
  std::uint32_t measure_time;
  std::int32_t measure_interval;
  std::int32_t measure_bytes;
  std::int32_t throughput;
  std::uint8_t pushed_byte;
  std::uint8_t pushed;
  stream_record* self;  // the validity mark
  std::uint32_t close_time;
  std::uint32_t last_close_attempt;
  std::uint32_t open_time;
  const char* opener_file;
  std::int32_t opener_line;
  stream* handle;  // this record's handle (slot and generation)
};

// Registers a kind (newest first).
void insert_s_table(s_table* table);

// Fills the common header of a record whose kind (and kind part) the
// opener has set, gives it a handle and puts it at the head of the open
// streams. `_xx_s_open` for a caller holding stream_lock.
stream* _xx_s_open(stream_record* s, int flags, const char* file, int line);
stream* xx_s_open(stream_record* s, int flags, const char* file, int line);

// The record of a live handle, or null. `_s_record` needs stream_lock held;
// `s_record_any` also gives closed records that are still zombies.
stream_record* _s_record(stream* s);
stream_record* _s_record_any(stream* s);

// Enter / leave the calling task into / from the stream's operation list.
// Leaving a stream that was closed meanwhile wakes its closer.
void _s_insert_thread(stream_record* s, s_thread_entry* entry);
void s_delete_thread(stream_record* s, s_thread_entry* entry);
void _s_delete_thread(stream_record* s, s_thread_entry* entry);

// Stub operations of kind tables.
int s_error(stream_record* s);
std::int32_t s_error_write(stream_record* s, const void* bytes, std::int32_t length);
std::int32_t s_error_read(stream_record* s, void* buffer, std::int32_t length);
int s_error_send(stream_record* s, void* hand_over);
stream* s_error_stream(int descriptor, const s_table* table);
stream* s_error_receive(void* context);

// Raises the calling task to priority 3 at least and takes stream_lock;
// the returned priority goes back to stream_unlock.
int stream_lock_up();
void stream_unlock(int saved_priority);
