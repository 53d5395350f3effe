// Realising delays. A reader delay is completed by reading tokens from its
// context until the placeholder itself has changed; one task at a time
// reads a context (its busy flag), the others sleep on the context and are
// woken after every token, so each goes on as soon as its own value is
// there. A function delay is completed by its record's produce function.
#include "lang/reader/parse_internal.h"

#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/lex.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/sleep_wake.h"

namespace {

bool is_delay(const qn_sexp* v) { return v != nullptr && v->type == SEXP_DELAY; }

void wake_waiters(qz_file* ctx) {
  if (ctx->waiters > 0) wakeup_task(ctx);
}

// Sleeps until the context's reader has applied a token.
void wait_for(qz_file* ctx) {
  ++ctx->waiters;
  sleep_releasing_parse_lock(ctx);
  --ctx->waiters;
}

// Kinds 1 and 2, with the parse lock held. The lexer keeps it between
// tokens and gives it up only where it may switch to another task (see
// parse_lock_pause): taking and giving it for every token cost more than
// a tenth of reading a large document.
void read_until_done(qn_sexp* value, qz_file* ctx) {
  ctx->flags |= kReadBusy;
  for (;;) {
    const int token = qz_lex(ctx);
    apply_token(ctx, token);
    wake_waiters(ctx);
    if (!is_delay(value)) break;
    if (ctx->delay_top == nullptr) {
      // A placeholder no longer on the stack can never be completed: it
      // reads as the end of its list rather than waiting for ever.
      set_sexp(ctx, SEXP_NULL, value);
      break;
    }
  }
  ctx->flags &= ~kReadBusy;
}

// read_until_done with what it makes registered in a check point of its
// own, dropped when it ends but for the completed value itself, which
// moves to the caller's. Everything the reader makes is linked, by the
// time a token is applied, into that value or into the context (its
// current list, its stack of placeholders, the pending and work values),
// and the collector marks both from there; so the caller keeps what
// completing the value gave it (a caller walking a list may hold its
// cells only in locals), and gets one entry for it instead of one for
// each value made (a large document read lazily left more than ten
// entries of 16 bytes per element in the caller's check point, a third
// of the resident size of a read of the whole document).
void read_until_done_in_own_check_point(qn_sexp* value, qz_file* ctx) {
  GcScope scope("realize_sexp");
  // The context too, for the first token: the delay that reached it may
  // just have been overwritten.
  gc_set(ctx, [](void* block) { gc_qz_file(static_cast<qz_file*>(block)); });
  read_until_done(value, ctx);
  scope.keep(value);
}

// Kind 3, with the parse lock held.
void produce(qn_sexp* value) {
  qn_delay* d = as_delay(value);
  qz_file* ctx = d->source;
  delay_func* record = d->from.record;
  if (ctx != nullptr) ctx->flags |= kReadBusy;
  unlock_parse("realize_sexp");
  qn_sexp* result = record->produce(value);
  lock_parse();
  if (is_delay(value) && as_delay(value)->kind == kDelayFunction && as_delay(value)->from.record == record) {
    // The produce function did not overwrite its delay: take what it
    // returned, or end as null, so that realising cannot loop for ever.
    over_write_sexp(value, result != value ? result : nullptr);
  }
  if (ctx != nullptr) {
    ctx->flags &= ~kReadBusy;
    wake_waiters(ctx);
  }
}

}  // namespace

qn_sexp* _realize_sexp(qn_sexp* value) {
  if (!is_delay(value)) return value;
  lock_parse();
  while (is_delay(value)) {
    qn_delay* d = as_delay(value);
    qz_file* header_ctx = d->source;
    if (header_ctx != nullptr && (header_ctx->flags & kReadBusy) != 0) {
      wait_for(header_ctx);
      continue;
    }
    switch (d->kind) {
      case kDelayFunction:
        produce(value);
        break;
      case kDelayListRest: case kDelayOneDatum: {
        qz_file* ctx = d->from.context;
        if (ctx != header_ctx && (ctx->flags & kReadBusy) != 0) {
          wait_for(ctx);
          break;
        }
        read_until_done_in_own_check_point(value, ctx);
        break;
      }
      default:
        er_panic("realize_sexp(1)");
    }
  }
  unlock_parse("realize_sexp");
  return value;
}

qn_sexp* realize_sexp(qn_sexp* value) { return _realize_sexp(value); }

int check_delay(qn_sexp* value, void* argument) {
  if (!is_delay(value)) return 3;
  qn_delay* d = as_delay(value);
  if (d->source != nullptr && (d->source->flags & kReadBusy) != 0) return 1;
  if (d->kind != kDelayFunction) return 4;
  if (d->from.record->check == nullptr) return 5;
  return d->from.record->check(d->from.record, argument);
}

int get_delay_info(stream** s, delay_func** record, qn_sexp* value) {
  *s = value != nullptr && value->source != nullptr ? value->source->input : nullptr;
  if (!is_delay(value)) return 3;
  qn_delay* d = as_delay(value);
  if (d->source == nullptr || (d->source->flags & kReadBusy) != 0) return 3;
  if (d->kind == kDelayFunction) {
    *record = d->from.record;
    gc_set(d->from.record, d->from.record->mark);
    return 2;
  }
  *s = d->from.context->input;
  return 4;
}
