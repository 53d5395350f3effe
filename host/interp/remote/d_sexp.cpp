// Delayed results that another task fills in: the producer keeps the
// record, the consumer the delay value, which blocks until the value is
// set.
#include "host/interp/delay_notify.h"
#include "host/interp/interp_internal.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "runtime/scheduler/sleep_wake.h"

namespace {

qn_sexp* d_sexp_func(qn_sexp* delay) {
  auto* record = static_cast<d_sexp*>(as_delay(delay)->from.record);
  GcScope scope("d_sexp_func");
  gc_set(record, &gc_d_sexp);
  while (record->ready == 0) i_sleep_task(record, nullptr);
  over_write_sexp(delay, record->value);
  return delay;
}

}  // namespace

void gc_d_sexp(void* block) {
  if (block == nullptr || !mem_mark(block)) return;
  gc_qz_sexp(static_cast<d_sexp*>(block)->value);
}

int check_d_sexp(delay_func* record, void*) { return static_cast<d_sexp*>(record)->ready != 0 ? 2 : 1; }

qn_sexp* new_d_sexp(d_sexp** out) {
  GcScope scope("new_d_sexp");
  auto* record = static_cast<d_sexp*>(mmalloc(sizeof(d_sexp), &gc_d_sexp));
  record->produce = &d_sexp_func;
  record->mark = &gc_d_sexp;
  record->check = &check_d_sexp;
  *out = record;
  return scope.keep(init_delay_func(record));
}

void set_d_sexp(d_sexp* record, qn_sexp* value) {
  record->value = value;
  record->ready = 1;
  wakeup_task(record);
  notify_delay_queue();
}

d_sexp* search_d_sexp(qn_sexp* value) {
  // Lists are searched element by element, depth first, without
  // realising anything; the walk is bounded so a cyclic value ends.
  for (int steps = 0; steps < 100000 && value != nullptr; ++steps) {
    if (raw_type(value) == SEXP_DELAY) {
      qn_delay* d = as_delay(value);
      if (d->kind == kDelayFunction && d->from.record != nullptr && d->from.record->produce == &d_sexp_func)
        return static_cast<d_sexp*>(d->from.record);
      return nullptr;
    }
    if (raw_type(value) != SEXP_PAIR) return nullptr;
    if (d_sexp* found = search_d_sexp(as_pair(value)->car)) return found;
    value = as_pair(value)->cdr;
  }
  return nullptr;
}
