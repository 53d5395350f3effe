// The reader: opening a reader context on a stream yields one delay value,
// the list of all data in the stream, which is read exactly as far as the
// program looks into it. get_type (and so every type test) realises a
// delay: the parser reads tokens until that placeholder has become a real
// value. Delays driven by a function record (kind 3) are realised by
// calling the record's produce function.
//
// Reader errors never stop reading: they become error values in the data
// where they occurred.
#pragma once

#include "lang/reader/read_context.h"
#include "lang/values/value.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/task.h"

#include <cstdint>

struct stream;

// ---- Start-up ----

constexpr int kLockNumberLex = 90;
constexpr int kLockNumberParse = 100;
// Guards the reader list and the site name.
extern SEM* lex_lock;
// Creates lex_lock (once).
void init_lex_lock();
// Creates the parse lock and lex_lock, and joins the reader to the values
// and the collector: delay realisation, the texts errors take from a
// context, the context marker and finaliser, the lock order. Once, after
// the heap exists; later calls change nothing.
void init_parse_system();

// ---- Opening and closing ----

// Opens a reader on the stream; its bottom placeholder, or null for a null
// stream. The names are copied (a null display name: the file name).
qn_sexp* init_parse(stream* s, const l_char* file_name, const l_char* display_name);
// The same with byte-text names (through the standard code manager).
qn_sexp* n_init_parse(stream* s, const char* file_name, const char* display_name);
// A new delay value of kind 3 driven by the record.
qn_sexp* init_delay_func(delay_func* record);
void set_close_func(qz_file* ctx, qz_owner_callback callback, std::intptr_t data);
void qz_file_insert(qz_file* ctx);
// Closes a context whose input ended or failed.
void qz_file_delete(qz_file* ctx);

// The sentinel of the circular list of open contexts (guarded by lex_lock).
extern qz_file qz_file_root;
// Number of contexts on the list (for tests and tools).
int qz_file_count();

// ---- Realising ----

// Realises a delay in place and returns it; any other value (and null)
// comes back at once.
qn_sexp* realize_sexp(qn_sexp* value);
qn_sexp* _realize_sexp(qn_sexp* value);
// 3 not a delay, 1 its context is busy, 4 a reader delay, else the record's
// check (5 when it has none).
int check_delay(qn_sexp* value, void* argument);
// What a pending delay waits on: first the stream of the context in the
// value's header (or null); then 3 when the value is not a delay, has no
// context or its context is busy; for kind 3 the record (registered as a
// root of the caller's check point with its mark function) and 2; for a
// reader delay the stream of its reader context and 4.
int get_delay_info(stream** s, delay_func** record, qn_sexp* value);

// ---- The parse lock (re-entrant for its owner) ----

extern SEM* parse_lock;
extern TID parse_lock_task;
extern std::int32_t parse_lock_cnt;
void _xx_lock_parse(const char* file, int line);
void unlock_parse(const char* label);
#define lock_parse() _xx_lock_parse(__FILE__, __LINE__)

// ---- The delay stack and the parser's actions ----

qn_delay* qz_push_delay(qz_file* ctx, qn_sexp* from, int kind);
int qz_pop_delay(qz_file* ctx);
// Applies one token; called with the parse lock held (it is released while
// a printed error's fields are read).
void apply_token(qz_file* ctx, int token);

// ---- Values with a source position ----

qn_sexp* xx_get_sexp(qz_file* ctx, int type, const char* file, int line);
qn_sexp* xx_get_sexp_inh(qz_file* ctx, int type, qn_sexp* from, const char* file, int line);
#define get_sexp(ctx, type) xx_get_sexp((ctx), (type), __FILE__, __LINE__)
#define get_sexp_inh(ctx, type, from) xx_get_sexp_inh((ctx), (type), (from), __FILE__, __LINE__)
// Re-types a value in place (no larger than it was made).
void set_sexp(qz_file* ctx, int type, qn_sexp* value);
void set_sexp_inh(qz_file* ctx, int type, qn_sexp* value, qn_sexp* from);

// ---- Collector ----

// Marks a context and everything it holds.
void gc_qz_file(qz_file* ctx);
// Deletes every context the marking did not reach (a busy one is marked
// instead).
void sp_gc_qzlisp();

// Reader error codes.
enum : std::uint32_t {
  kErrCancelledRead = 0x80011406,
  kErrCancelElement = 0x80011404,
  kErrTooManyClose = 0x80020301,
  kErrNoClose = 0x80020402,
  kErrTooDeep = 0x80020403,
  kErrTokenTooLong = 0x80020404,
  kErrLineTooLong = 0x80020405,
  kErrUnterminated = 0x80020507,
  kErrBadEntity = 0x80020508,
  kErrMalformedError = 0x80021003,
  kErrFileEnd = 0x80021004,
  kErrToken = 0x80021005,
  kErrTagMismatch = 0x80021306,
};
