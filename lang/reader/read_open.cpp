// Reader contexts: opening one over a stream (its bottom placeholder is the
// list of all data in the stream), the contexts behind function delays, the
// list of all contexts, and closing a context when its input ends.
#include "lang/reader/parse_internal.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/lex.h"
#include "lang/reader/site.h"
#include "platform/clock.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"

// Sentinel of a circular, doubly linked list of contexts. Its next stays null until init_lex_lock
// closes the ring, and sp_gc_qzlisp takes that null to mean there is nothing to sweep.
qz_file qz_file_root{};
SEM* lex_lock = nullptr;

namespace {

const l_char kEmptyText[1] = {0};

void gc_qz_file_block(void* block) { gc_qz_file(static_cast<qz_file*>(block)); }

// Inserts at the front, with lex_lock held by the caller. The empty ring needs no special case:
// root.next is then the root itself, so its prev is set to the new context.
void link_context(qz_file* ctx) {
  ctx->prev = &qz_file_root;
  ctx->next = qz_file_root.next;
  qz_file_root.next->prev = ctx;
  qz_file_root.next = ctx;
}

qz_file* new_context(int line) {
  return static_cast<qz_file*>(xx_mmalloc(sizeof(qz_file), &gc_qz_file_block, "qnlisp_parse", line));
}

}  // namespace

// The caller holds lex_lock. A null next marks a context that is not in the ring, so unlinking
// twice does nothing.
void unlink_context(qz_file* ctx) {
  if (ctx->next == nullptr) return;
  ctx->prev->next = ctx->next;
  ctx->next->prev = ctx->prev;
  ctx->next = ctx->prev = nullptr;
}

void init_lex_lock() {
  if (lex_lock == nullptr) i_new_lock(&lex_lock, kLockNumberLex);
  // The ring must be closed before the first link_context, which writes through root.next.
  if (qz_file_root.next == nullptr) qz_file_root.next = qz_file_root.prev = &qz_file_root;
}

void qz_file_insert(qz_file* ctx) {
  i_lock_task(lex_lock);
  link_context(ctx);
  i_unlock_task(lex_lock, "qz_file_insert");
}

int qz_file_count() {
  i_lock_task(lex_lock);
  int n = 0;
  for (qz_file* ctx = qz_file_root.next; ctx != &qz_file_root; ctx = ctx->next) ++n;
  i_unlock_task(lex_lock, "qz_file_count");
  return n;
}

// Returns the bottom placeholder, not the context; realising it drives the reading. A null stream
// gives null.
qn_sexp* init_parse(stream* s, const l_char* file_name, const l_char* display_name) {
  if (s == nullptr) return nullptr;
  init_parse_system();
  // The site and the code manager are fetched before the heap lock is
  // taken: the collector takes lex_lock and stream_lock before it.
  l_char* site = copy_qnlisp_site();
  code_manager* cm = s_get_cm(s);
  if (cm == nullptr) cm = std_cm;
  GcScope scope("init_parse");
  lock_mem();
  qz_file* ctx = new_context(167);
  ctx->file_name = heap_copy_lstr(file_name != nullptr ? file_name : kEmptyText);
  ctx->site = heap_copy_lstr(site);
  // Without a display name both fields share one heap text.
  ctx->display_name = display_name != nullptr ? heap_copy_lstr(display_name) : ctx->file_name;
  ctx->input = s;
  ctx->buffer = static_cast<unsigned char*>(mmalloc(kReadBufferSize, &gc_text));
  ctx->last_read_time = platform::mono_seconds();
  ctx->flags = kReaderDefaultFlags;
  ctx->state = kLexXmlItems;
  ctx->line = 1;
  ctx->token_line = 1;
  set_reader_cm(ctx, cm);
  qn_delay* bottom = qz_push_delay(ctx, nullptr, kDelayListRest);
  new_entity(ctx, _l_string_2(std_cm, "lt"), _l_string_2(std_cm, "&#x3c;"));
  new_entity(ctx, _l_string_2(std_cm, "amp"), _l_string_2(std_cm, "&#x26;"));
  new_entity(ctx, _l_string_2(std_cm, "quot"), _l_string_2(std_cm, "\""));
  unlock_mem();
  // The context holds its own heap copy by now, so the debug allocator's copy can go.
  d_f_ree(site);
  // Inserted only after the heap lock is released, because this takes lex_lock and the collector
  // takes the two in the opposite order. Nesting them here could deadlock.
  qz_file_insert(ctx);
  return scope.keep(static_cast<qn_sexp*>(bottom));
}

// Null names stay null, so init_parse applies its own defaults to them.
qn_sexp* n_init_parse(stream* s, const char* file_name, const char* display_name) {
  return init_parse(s, file_name != nullptr ? _l_string_1(std_cm, file_name) : nullptr,
                    display_name != nullptr ? _l_string_1(std_cm, display_name) : nullptr);
}

// This context gets no input stream. It gives the delay a busy flag and something to sleep on
// while produce runs the record's function.
qn_sexp* init_delay_func(delay_func* record) {
  init_parse_system();
  GcScope scope("init_delay_func");
  lock_mem();
  qz_file* ctx = new_context(223);
  auto* d = as_delay(alloc_sexp(SEXP_DELAY));
  d->source = ctx;
  d->kind = kDelayFunction;
  d->from.record = record;
  unlock_mem();
  qz_file_insert(ctx);
  return scope.keep(static_cast<qn_sexp*>(d));
}

// The callback receives 2 each time the collector marks the context and 1 when the context closes
// or its stream is found closed.
void set_close_func(qz_file* ctx, qz_owner_callback callback, std::intptr_t data) {
  ctx->owner_callback = callback;
  ctx->owner_data = data;
}

// Setting kReadClosed under lex_lock decides who closes: a second caller returns at once, and the
// sweep skips the context. The lock is dropped while the stream, the callback and the code manager
// run.
void qz_file_delete(qz_file* ctx) {
  i_lock_task(lex_lock);
  if ((ctx->flags & kReadClosed) != 0) {
    i_unlock_task(lex_lock, "qz_file_delete");
    return;
  }
  ctx->flags |= kReadClosed;
  i_unlock_task(lex_lock, "qz_file_delete");

  stream* s = ctx->input;
  // Cleared before the close, so that gc_qz_file does not find a closed stream here and deliver
  // the callback itself.
  ctx->input = nullptr;
  if (s != nullptr && (ctx->flags & kReadKeepStream) == 0) s_close(s);

  i_lock_task(lex_lock);
  // Taken and cleared in one locked step, so the closing call is not repeated for the same
  // registration.
  qz_owner_callback callback = ctx->owner_callback;
  const std::intptr_t data = ctx->owner_data;
  ctx->owner_callback = nullptr;
  ctx->owner_data = 0;
  i_unlock_task(lex_lock, "qz_file_delete");
  if (callback != nullptr) callback(1, data);

  if (ctx->cm != nullptr && ctx->cm_state != nullptr) ctx->cm->close(nullptr, ctx->cm_state);
  ctx->cm = nullptr;
  ctx->cm_state = nullptr;

  i_lock_task(lex_lock);
  unlink_context(ctx);
  i_unlock_task(lex_lock, "qz_file_delete");
}
