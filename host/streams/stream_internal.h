// Shared state of the stream layer's own files. Everything here is guarded
// by stream_lock unless said otherwise.
#pragma once

#include "host/stream_kind.h"

#include <cstdint>

// The open streams, newest first.
extern stream_record* stream_list;
// The registered kinds, newest first.
extern s_table* stream_table_list;
// The three static records behind the standard streams at start-up.
extern stream_record* standard_records[3];

// Closed records waiting to be freed, and their number.
extern stream_record* close_zonbie_list;
extern std::int32_t zonbie_count;
// Seconds a closed record stays; starts at 300 and only grows.
extern std::uint32_t zonbie_life_time;

// How long a close waits for the write-behind buffer to make progress
// before it drops the rest: 30 s. Only tests shorten it.
extern int stream_drain_patience_seconds;

// The stream layer's clock: monotonic whole seconds. Times are only ever
// compared with each other (ages, intervals).
std::uint32_t stream_now();

// Sleeps on `channel`, releasing stream_lock, and takes the lock again
// (the priority stays raised meanwhile).
void stream_sleep(const void* channel);

// The channel on which tasks wait for a stream's write-behind buffer.
inline const void* write_behind_channel(stream_record* s) { return &s->write_behind; }
// The channel on which a closer waits for a stream's operation list.
inline const void* operations_channel(stream_record* s) { return &s->operations; }

// Handle table.
stream* handle_assign(stream_record* s);
stream_record* handle_lookup(stream* h);
void handle_release(stream* h);

// Bytes queued for writing behind (buffer plus the block being written).
std::int64_t write_behind_pending(stream_record* s);

// Frees a stream's spare write-behind block when it went unused since the
// last call (the throughput task calls it every 2 s), or the stream is
// closed.
void release_idle_spare(stream_record* s);
// Wakes the write-behind tasks (they sleep on one channel).
void wake_write_behind();
// Starts the write-behind machinery: the 2-second tick.
void init_write_behind();
// The zombie tick.
void init_zombies();
// Frees a closed record that is on no list: its handle names nothing from
// now on.
void retire_stream_record(stream_record* s);
// The close-queue task bookkeeping.
void init_close_queue();
// The throughput task.
void init_throughput();

// Kind registration at start-up.
void init_machine_stream();
void init_chain_stream();
void init_string_stream();
// The standard streams' table and the three static records.
void open_standard_streams();

// Close-sync step of the file and socket kinds (stream_lock held): waits
// until no task is inside an operation on the stream, asking `abort` (null
// for kinds with nothing to abort) to end the operation of each in turn.
// One such close runs at a time in the whole program.
using operation_abort_func = void (*)(stream_record* s, LThread* task);
void _s_close_sync(stream_record* s, operation_abort_func abort);
// The stream being closed by _s_close_sync now (null when none).
extern stream_record* close_stream;

// Open-file accounting of the file kind.
extern std::int32_t now_open_files;
extern std::int32_t max_fid;
void count_open_file(int descriptor);
void uncount_open_file();

// Close-queue tasks now waiting for work (tests and diagnostics).
int close_queue_waiting_tasks();
// Write-behind tasks now running (tests and diagnostics).
int write_behind_tasks();
