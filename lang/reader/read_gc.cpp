// The collector's side of reader contexts: marking everything a context
// holds, and deleting the contexts nothing reaches any more.
#include "lang/reader/parse_internal.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "runtime/charcode/code_manager.h"

void unlink_context(qz_file* ctx);

void gc_qz_file(qz_file* ctx) {
  if (ctx == nullptr || ctx == &qz_file_root || !mem_mark(ctx)) return;
  gc_text(ctx->file_name);
  gc_text(ctx->display_name);
  gc_text(ctx->site);
  gc_text(ctx->buffer);
  gc_text(ctx->token);
  gc_text(ctx->name_text);
  gc_text(ctx->skip_levels);
  for (l_char* name : ctx->names) gc_text(name);
  gc_qz_sexp(ctx->current);
  gc_qz_sexp(ctx->delay_top);
  gc_text(ctx->delay_stack);
  for (std::int32_t i = 0; i < ctx->stack_size; ++i) {
    gc_qz_sexp(ctx->delay_stack[i].placeholder);
    gc_qz_sexp(ctx->delay_stack[i].open_tag);
  }
  gc_qz_sexp(ctx->pending);
  gc_qz_sexp(ctx->work);
  gc_qz_sexp(ctx->tag);
  for (qz_entity* e = ctx->entities; e != nullptr; e = e->next) {
    gc_text(e);
    gc_text(e->name);
    gc_text(e->value);
  }
  for (qz_entity_frame* f = ctx->entity_stack; f != nullptr; f = f->next) gc_text(f);
  if (ctx->owner_callback != nullptr) ctx->owner_callback(2, ctx->owner_data);
  // A stream closed behind the reader's back is let go.
  if (ctx->input != nullptr && _s_exist(ctx->input) == 0) {
    ctx->input = nullptr;
    qz_owner_callback callback = ctx->owner_callback;
    const std::intptr_t data = ctx->owner_data;
    ctx->owner_callback = nullptr;
    ctx->owner_data = 0;
    if (callback != nullptr) callback(1, data);
  }
}

namespace {

// Deletes an unreachable context; -1 when it is being read.
int _qz_file_delete(qz_file* ctx) {
  if ((ctx->flags & kReadBusy) != 0) return -1;
  stream* s = ctx->input;
  ctx->input = nullptr;
  // The collector holds stream_lock already.
  if (s != nullptr && (ctx->flags & kReadKeepStream) == 0) __d_s_close(s, __FILE__, __LINE__);
  qz_owner_callback callback = ctx->owner_callback;
  ctx->owner_callback = nullptr;
  if (callback != nullptr) callback(1, ctx->owner_data);
  if (ctx->cm != nullptr && ctx->cm_state != nullptr) ctx->cm->close(nullptr, ctx->cm_state);
  ctx->cm = nullptr;
  ctx->cm_state = nullptr;
  ctx->flags |= kReadClosed;
  unlink_context(ctx);
  return 0;
}

}  // namespace

void sp_gc_qzlisp() {
  if (qz_file_root.next == nullptr) return;
  qz_file* next = nullptr;
  for (qz_file* ctx = qz_file_root.next; ctx != &qz_file_root; ctx = next) {
    next = ctx->next;
    if (mem_is_marked(ctx) || (ctx->flags & kReadClosed) != 0) continue;
    // A context being read survives this collection with all it reaches.
    if (_qz_file_delete(ctx) != 0) gc_qz_file(ctx);
  }
}
