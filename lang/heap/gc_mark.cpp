// Mark functions of values and environments.
//
// Marking never recurses through the data: a mark function stamps and marks
// its block, then pushes what the block refers to on the collector's mark
// stack, which the outermost call drains. Lists are followed along their
// rests in a loop, so neither long nor deeply nested data can overflow the
// stack of the task that collects.
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/heap/heap.h"
#include "runtime/system/panic.h"

#include <cstdio>
#include <vector>

const char* gc_file = "memory_routine";
std::int32_t gc_line = 0;

namespace {

using scan_func = void (*)(void* block);

struct mark_item {
  void* block;
  scan_func scan;
};

std::vector<mark_item>& mark_stack() {
  static auto* stack = new std::vector<mark_item>();
  return *stack;
}
bool g_draining = false;

void drain() {
  g_draining = true;
  std::vector<mark_item>& stack = mark_stack();
  while (!stack.empty()) {
    mark_item item = stack.back();
    stack.pop_back();
    item.scan(item.block);
  }
  g_draining = false;
}

// Schedules a block's scan; the outermost call also runs the scans.
void visit(void* block, scan_func scan) {
  if (block == nullptr) return;
  mark_stack().push_back(mark_item{block, scan});
  if (!g_draining) drain();
}

void mark_leaf(const void* block) {
  if (block != nullptr) mem_mark(block);
}

// Most values of a run come from one reader context: the one marked last
// in this collection is not marked again for each of them.
qz_file* g_last_context = nullptr;

void mark_context(const qn_sexp* v) {
  if (v->source == nullptr || v->source == g_last_context) return;
  gc_mark_reader_context(v->source);
  g_last_context = v->source;
}

void scan_sexp(void* block);
void scan_env(void* block);

void scan_flat(qn_sexp* v);

// Values that refer only to texts are marked on the spot, so a long list of
// numbers or strings does not fill the mark stack with its elements.
void push_value(qn_sexp* v) {
  if (v == nullptr) return;
  switch (v->type) {
    case SEXP_NULL:
    case SEXP_SYMBOL:
    case SEXP_STRING:
    case SEXP_INTEGER:
    case SEXP_FLOATING:
    case SEXP_RAW:
      scan_flat(v);
      return;
    default:
      mark_stack().push_back(mark_item{v, &scan_sexp});
  }
}

void push_env(qnisp_env* e) {
  if (e != nullptr) mark_stack().push_back(mark_item{e, &scan_env});
}

void scan_header(void* block) {
  auto* v = static_cast<qn_sexp*>(block);
  if (!mem_mark(v)) return;
  mark_context(v);
}

void scan_error(void* block) {
  auto* v = static_cast<qn_error*>(block);
  if (!mem_mark(v)) return;
  mark_context(v);
  if ((v->flags & kSexpFlagErrorLink) != 0) {
    // A compact block standing for the error it links to.
    push_value(static_cast<qn_error_link*>(block)->error);
    return;
  }
  mark_leaf(v->site);
  mark_leaf(v->file);
  mark_leaf(v->function_name);
  push_value(v->detail);
}

void scan_pair(void* block) {
  auto* cell = static_cast<qn_pair*>(block);
  for (;;) {
    if (!mem_mark(cell)) return;
    mark_context(cell);
    push_value(cell->car);
    qn_sexp* rest = cell->cdr;
    if (rest == nullptr) return;
    if (rest->type != SEXP_PAIR) {
      push_value(rest);
      return;
    }
    cell = as_pair(rest);
  }
}

void mark_field_chain(qn_sym_field* f) {
  for (; f != nullptr; f = f->next) {
    if (!mem_mark(f)) return;  // the rest of a shared chain is marked already
    mark_leaf(f->name);
    mark_leaf(f->value);
  }
}

void scan_symbol(void* block) {
  auto* v = static_cast<qn_symbol*>(block);
  if (!mem_mark(v)) return;
  mark_context(v);
  mark_leaf(v->name);
  mark_field_chain(v->fields);
}

void scan_string(void* block) {
  auto* v = static_cast<qn_string*>(block);
  if (!mem_mark(v)) return;
  mark_context(v);
  mark_leaf(v->text);
}

void scan_integer(void* block) {
  auto* v = static_cast<qn_integer*>(block);
  if (!mem_mark(v)) return;
  mark_context(v);
  mark_leaf(v->unit);
}

void scan_float(void* block) {
  auto* v = static_cast<qn_floating*>(block);
  if (!mem_mark(v)) return;
  mark_context(v);
  mark_leaf(v->unit);
}

void scan_func_value(void* block) {
  auto* v = static_cast<qn_function*>(block);
  if (!mem_mark(v)) return;
  mark_context(v);
  push_env(v->bound);
  push_env(reinterpret_cast<qnisp_env*>(v->user_data));
  push_value(v->parameters);
  push_value(v->body);
}

void scan_delay(void* block) {
  auto* d = static_cast<qn_delay*>(block);
  for (;;) {
    if (!mem_mark(d)) return;
    mark_context(d);
    switch (d->kind) {
      case kDelayFunction: {
        delay_func* record = d->from.record;
        if (record != nullptr) {
          if (record->mark != nullptr)
            record->mark(record);
          else
            mark_leaf(record);
        }
        break;
      }
      case kDelayListRest:
      case kDelayOneDatum:
        if (d->from.context != nullptr) gc_mark_reader_context(d->from.context);
        // A compact reader placeholder ends here: its context holds its
        // open tag and the stack below it.
        if (mem_header_of(d)->size < static_cast<std::int32_t>(sizeof(qn_delay))) return;
        push_value(d->open_tag);
        break;
      default:
        er_panic("gc_qz_delay(1)");
    }
    d = d->below;
    if (d == nullptr) return;
    // A placeholder below may already have been re-typed in place.
    if (d->type != SEXP_DELAY) {
      push_value(d);
      return;
    }
  }
}

void scan_ptr(void* block) {
  auto* v = static_cast<qn_pointer*>(block);
  if (!mem_mark(v)) return;
  mark_context(v);
  if (v->mark != nullptr && v->target != nullptr) v->mark(v->target);
}

void scan_raw(void* block) {
  auto* v = static_cast<qn_raw*>(block);
  if (!mem_mark(v)) return;
  mark_context(v);
  mark_leaf(v->data);
}

void scan_env_value(void* block) {
  auto* v = static_cast<qn_env_value*>(block);
  if (!mem_mark(v)) return;
  mark_context(v);
  push_env(v->env);
}

constexpr scan_func kScanByType[kSexpTypeCount] = {
    &scan_header, &scan_error, &scan_pair, &scan_symbol, &scan_string, &scan_integer,
    &scan_float,  &scan_func_value, &scan_delay, &scan_ptr, &scan_raw, &scan_env_value,
};

void scan_flat(qn_sexp* v) { kScanByType[v->type](v); }

void scan_sexp(void* block) {
  auto* v = static_cast<qn_sexp*>(block);
  if (v->type >= kSexpTypeCount) {
    std::fprintf(stderr, "%i\n", v->type);
    er_panic("gc_qz_sexp(1)");
  }
  kScanByType[v->type](v);
}

// One element with its name and value. Its successors belong to the same
// table and are reached through it (they may be inside the table's block).
void mark_element(env_element* e) {
  if (e == nullptr || !mem_mark(e)) return;
  mark_leaf(e->name);
  push_value(e->value);
}

// A table's chains may run through the elements inside its own block,
// which have no header to mark. An element may be marked already while
// those behind it are not: a binding just made is a root of its task until
// its check point closes, and a root marks that element alone. So the walk
// goes on past a marked element; a chain belongs to one table, which is
// scanned once, so no chain is walked twice.
void mark_table_chain(qnisp_env_table* table, env_element* e) {
  const env_element* first_inline = inline_elements(table);
  const env_element* end_inline = first_inline + table->inline_capacity;
  for (; e != nullptr; e = e->next) {
    if (e >= first_inline && e < end_inline) {
      mark_leaf(e->name);
      push_value(e->value);
      continue;
    }
    if (!mem_mark(e)) continue;
    mark_leaf(e->name);
    push_value(e->value);
  }
}

void scan_env(void* block) {
  auto* env = static_cast<qnisp_env*>(block);
  if (env->kind == ENV_PAIR) {
    if (!mem_mark(env)) return;
    push_env(as_env_pair(env)->left);
    push_env(as_env_pair(env)->right);
    return;
  }
  if (env->kind != ENV_TABLE) er_panic("gc_qzlisp_env(1)");
  qnisp_env_table* table = as_table(env);
  if (!mem_mark(table)) return;
  push_env(table->parent);
  mark_table_chain(table, table->few);
  if (table->buckets != nullptr) {
    mark_leaf(table->buckets);
    mark_leaf(env_index_block(table));
    for (int b = 0; b < kEnvBuckets; ++b) mark_table_chain(table, table->buckets[b]);
  }
  mark_element(table->default_entry);
  if (table->unit_env != nullptr) gc_mark_unit_env(table->unit_env);
}

void scan_field_chain(void* block) { mark_field_chain(static_cast<qn_sym_field*>(block)); }
void scan_element(void* block) { mark_element(static_cast<env_element*>(block)); }

}  // namespace

void gc_mark_begin() {
  g_last_context = nullptr;
  // The frames given back for reuse are garbage to this collection.
  env_drop_spare_frames();
}

void gc_qz_sexp(void* value) { visit(value, &scan_sexp); }
void gc_qz_header(void* value) { visit(value, &scan_header); }
void gc_qz_error(void* value) { visit(value, &scan_error); }
void gc_qz_pair(void* value) { visit(value, &scan_pair); }
void gc_qz_symbol(void* value) { visit(value, &scan_symbol); }
void gc_qz_string(void* value) { visit(value, &scan_string); }
void gc_qz_integer(void* value) { visit(value, &scan_integer); }
void gc_qz_float(void* value) { visit(value, &scan_float); }
void gc_qz_func(void* value) { visit(value, &scan_func_value); }
void gc_qz_delay(void* value) { visit(value, &scan_delay); }
void gc_qz_ptr(void* value) { visit(value, &scan_ptr); }
void gc_qz_raw(void* value) { visit(value, &scan_raw); }
void gc_qz_qzlisp_env(void* value) { visit(value, &scan_env_value); }
void gc_qzlisp_env(void* env) { visit(env, &scan_env); }
void gc_qz_sym_field(void* chain) { visit(chain, &scan_field_chain); }
void gc_element(void* element) { visit(element, &scan_element); }

void gcv_qz_header(qn_sexp* value) {
  if (value != nullptr && value->source != nullptr) gc_mark_reader_context(value->source);
}
