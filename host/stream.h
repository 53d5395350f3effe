// Byte streams: the one handle through which bytes enter and leave the
// program (files, the terminal, TCP connections, in-memory strings, text
// forwarded to another interpreter, in-process pipes).
//
// A `stream*` is an opaque handle, never an address to read through: it
// names a slot of the stream layer's handle table together with the slot's
// generation. A handle of a stream that was closed, or whose record has
// since been freed, is recognised as dead without touching freed memory,
// and a later stream reusing the slot has another generation, so an old
// handle never names it.
//
// Failures are -1 (0 or null where the result is a test or a handle) with
// the program's error number (runtime/syscall/u_errno.h) in errno: 22
// invalid argument, 24 too many open files, 32 broken pipe, 35 would block,
// 60 timed out, 61 refused.
//
// Every operation may switch tasks (it takes stream_lock, and a kind's read
// or write may block the calling task). None may be called from a reactor
// callback or the main thread's idle hooks.
#pragma once

#include "runtime/scheduler/lock.h"
#include "runtime/lstring.h"

#include <cstdarg>
#include <cstdint>

struct code_manager;
struct s_table;

struct stream;  // opaque: see above

// Guards the stream records, the kind registry, the write-behind buffers
// and the zombie list (lock number 50). Nobody holds it while a kind reads,
// writes or flushes.
extern SEM* stream_lock;
// Guards the close queue (lock number 47); never held with stream_lock.
extern SEM* cq_lock;

inline constexpr int kLockNumberStream = 50;
inline constexpr int kLockNumberCloseQueue = 47;
inline constexpr int kLockNumberChain = 44;

// The standard streams: at start-up three records of the file kind's
// terminal variant over descriptors 0, 1 and 2, never closed. Other parts
// of the program may point s_stdout and s_stderr elsewhere.
extern stream* s_stdin;
extern stream* s_stdout;
extern stream* s_stderr;

// Called once by the file opener when the process has run out of
// descriptors (the collector's immediate run, once the language is up).
extern void (*stream_gc)();

// Brings the layer up: locks, the standard streams, the kinds, the
// throughput task and the zombie and write-behind ticks. Needs the code
// managers (init_longchar), the tick wheel and the debug allocator.
void init_stream();

// --- Input and output -------------------------------------------------------

// A pending pushed-back byte alone (1), else the kind's read: the bytes
// read, 0 at the end of the data, -1 on failure or for length <= 0.
std::int32_t s_read(stream* s, void* buffer, std::int32_t length);
// Buffered kinds (sockets) copy the bytes and return length at once; other
// kinds write and return the kind's result. -1 on failure. A socket stream
// refuses (-1, error 35) a write that would take its unsent bytes above
// kWriteBehindHighWater: a peer that stops reading cannot grow the buffer
// without bound.
std::int32_t s_write(stream* s, const void* bytes, std::int32_t length);
int s_flush(stream* s);
// Pushes one byte back for the next read; 0, or -1 when one is pending.
int s_push(stream* s, int byte);

inline constexpr std::int32_t kWriteBehindHighWater = 16 * 1024 * 1024;

// Waits until the stream's write-behind buffer holds at most `bytes`
// unsent bytes: 0 then; -1 when the stream is not live or its buffered
// output can no longer be sent (an earlier failure). Lets a bulk writer
// keep a socket busy without passing the high-water mark.
int s_wait_write_behind(stream* s, std::int32_t bytes);

// Calls function on the part of buffer still missing until length bytes
// are done: 1 when all are (at once for 0), 0 when a call answered 0 (end
// of data) before that, -1 when one failed. *count gets the bytes done.
using s_io_func = std::int32_t (*)(stream* s, void* buffer, std::int32_t length);
using s_out_func = std::int32_t (*)(stream* s, const void* buffer, std::int32_t length);
int en_do(std::int32_t* count, s_io_func function, stream* s, void* buffer, std::int32_t length);
int en_do(std::int32_t* count, s_out_func function, stream* s, const void* buffer, std::int32_t length);

// Copies length bytes (-1: up to the source's end). 0 done, -1 a read
// failed (also a source ending before length bytes), -2 a write failed;
// *count gets the bytes of the pieces fully written.
int s_copy_to_stream(std::int32_t* count, stream* source, stream* destination, std::int32_t length);

// --- Formatted output ---------------------------------------------------------
//
// printf-like formats whose plain text and "%s" arguments are UTF-8; "%ls"
// takes a zero-terminated 32-bit character string. The characters are
// encoded with the stream's code manager; one it cannot carry is written
// "&cx%x;". The result is the number of characters formatted, -1 for a
// stream that is not live.

int s_printf(stream* s, const char* format, ...);
int s_vprintf(stream* s, const char* format, va_list arguments);
// As s_printf; a dead stream sets *error to 22, a failed write stores its
// error number (error may be null).
int e_printf(stream* s, int* error, const char* format, ...);
int e_vprintf(stream* s, int* error, const char* format, va_list arguments);
// Writes n characters encoded as e_printf encodes what it formats, without
// a format; n (0 for none), or -1 for a dead stream.
int e_write_characters(stream* s, int* error, const l_char* chars, std::int32_t n);
// The standard output and error of the calling task: a redirection of its
// interpreter (a document declaration's stdout and stderr) when the
// interpreters installed a hook and it names one, else s_stdout and
// s_stderr. The hook gets 'o' or 'e' and answers null for none.
stream* s_task_stdout();
stream* s_task_stderr();
void set_task_std_hook(stream* (*hook)(int channel));
// s_printf on the calling task's standard output (s_task_stdout).
int ss_printf(const char* format, ...);
// Formats into `buffer` (zero-terminated 32-bit characters; the caller
// makes it large enough); the number of characters.
int ss_sprintf(l_char* buffer, const char* format, ...);

// --- Settings and queries --------------------------------------------------------

// Replaces the conversion state by one of the new code manager (the old
// state's closing bytes are not written).
void s_set_cm(stream* s, code_manager* cm);
code_manager* s_get_cm(stream* s);
// Turns line counting of formatted output on, starting at `line`.
void s_set_cr(stream* s, int line);
// The current line count of formatted output; -1 for a dead stream.
int s_get_cr(stream* s);
// The peer's IPv4 address (host order); 0 when unknown.
std::uint32_t s_get_socketip(stream* s);
// Bytes per second read through the stream; -2 while not yet measured,
// -1 for a dead stream.
std::int32_t s_get_thput(stream* s);
// The open flags & 0xF the stream was opened with (0 read, 1 write, 2
// both); -1 for a dead stream.
int s_get_mode(stream* s);
// 1 when live, else 0. `_s_exist` for a caller holding stream_lock.
int s_exist(stream* s);
int _s_exist(stream* s);
// The kind table of a live stream (null when dead).
const s_table* s_get_kind(stream* s);

// --- Closing ---------------------------------------------------------------------

// Drains queued output while the writer makes progress, marks the stream
// closed and calls the kind's close; its result, or -1 for a dead handle,
// a standard stream or a stream another task closed meanwhile.
int _d_s_close(stream* s, const char* file, int line);
// The same for a caller holding stream_lock.
int __d_s_close(stream* s, const char* file, int line);
#define s_close(s) _d_s_close((s), __FILE__, __LINE__)
// The same without the caller's site.
int _d_s_close(stream* s);
// Hands the stream to a close task and returns at once (null: nothing).
void s_close_queue(stream* s);

// --- Openers ---------------------------------------------------------------------

// A file stream; null on failure (errno set). The mode applies when the
// file is created.
stream* s_open_file(const char* path, int flags, int mode);
// The mode for files that hold settings, caches or logs: only the user may
// read them.
inline constexpr int kPrivateFileMode = 0600;
// A stream of `table` over an existing descriptor (null for a negative
// one), mode 0, counted as an open file. `_s_open_file_descripter` for a
// caller holding stream_lock. s_open_descripter asks the table's own
// open-descriptor operation.
stream* s_open_file_descripter(int descriptor, const s_table* table);
stream* _s_open_file_descripter(int descriptor, const s_table* table);
stream* s_open_descripter(int descriptor, const s_table* table);
// lseek on a plain file stream's descriptor; -1 for any other kind.
std::int64_t s_seek_file(stream* s, std::int64_t offset, int whence);
// -1 when more than half of the descriptor limit is open through the file
// kind, else 0.
int s_check_resource();
// The number of open files; the descriptor limit through `limit`.
int s_check_resource2(int* limit);

// A terminal stream over s_stdin and s_stdout. line_function(s, 0, true)
// is called at the opening and before each read of the terminal (the
// stream asks for input: the moment to prompt), and line_function(s, n,
// false) after each line read, n being the bytes before its line feed.
using terminal_line_func = void (*)(stream* s, int count, bool at_open);
stream* s_open_terminal(terminal_line_func line_function);

// A read stream over `length` bytes: a private copy when `copy` is set,
// else the caller's bytes, which must outlive the stream.
stream* s_open_string_read(const void* bytes, code_manager* cm, std::int32_t length, int copy);
// A write stream into a growing buffer.
stream* s_open_string_write(code_manager* cm);
// The bytes written so far, zero-terminated, owned by the stream (valid
// until the next write or the close); null for another kind or before the
// first write.
char* s_get_string(stream* s);
// The same terminated by a 32-bit 0, to be read as an l-string.
l_char* s_get_l_string(stream* s);
// The number of bytes written to a string write stream; -1 otherwise.
std::int32_t s_get_string_length(stream* s);

// A write stream whose text is forwarded to interpreter `iid` on channel
// 'o' or 'e' (null for any other). Forwarding needs the interpreters'
// hook (stream_chain.h).
stream* s_open_chain(int iid, int channel);

// A connected pair of in-process pipe ends: bytes written on one are read
// on the other. 0, or -1 (the pair untouched).
int s_open_fpipe(stream* pair[2]);
// Waits until the other end flushes: 0 then, negative once it is closed.
int s_wait_flush_fpipe(stream* end);
// Bytes waiting to be read on this end; -1 for another kind.
std::int32_t s_get_fpipe_data_size(stream* end);
// The address this end's get-IP reports; 0, or -1 for another kind.
int s_set_fpipe_ip_addr(stream* end, std::uint32_t address);
