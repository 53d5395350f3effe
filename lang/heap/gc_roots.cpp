// Per-task root stacks: check points that keep the blocks a task allocates
// (and the values it registers) alive until it closes them.
//
// Only the owning task changes its root stack, and the collector reads it
// in one walk that never gives up the processor; with every task on one OS
// thread no walk can see a stack half changed, so the stacks need no lock.
//
// A task's roots are one growing array of entries; each check point is the
// range from its first entry to the next check point's (or the end). Opening
// and closing a check point and registering a block are then a store or two,
// which matters because the evaluator does all three for every form it
// applies. An entry removed from the middle (mfree, gc_push of an object
// registered lower down) is cleared in place and skipped by the walk.
#include "lang/heap/gc.h"
#include "lang/heap/gc_site.h"
#include "lang/heap/heap.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/task.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

gc_task_roots* gc_last_task_roots = nullptr;

namespace {

constexpr int kTaskBuckets = 100;
constexpr std::uint32_t kFirstCapacity = 256;

gc_task_roots* gc_thread_hash[kTaskBuckets];

int task_bucket(TID task) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(task) % kTaskBuckets);
}

gc_task_roots* find_task(TID task) {
  if (gc_last_task_roots != nullptr && gc_last_task_roots->task == task) return gc_last_task_roots;
  for (gc_task_roots* t = gc_thread_hash[task_bucket(task)]; t != nullptr; t = t->next)
    if (t->task == task) return gc_last_task_roots = t;
  return nullptr;
}

gc_task_roots* find_or_add_task(TID task) {
  gc_task_roots* t = find_task(task);
  if (t != nullptr) return t;
  t = static_cast<gc_task_roots*>(xx_d_alloc(sizeof(gc_task_roots), "gc_stack_routine", 152));
  int b = task_bucket(task);
  *t = gc_task_roots{gc_thread_hash[b], task, nullptr, nullptr, 0, 0};
  gc_thread_hash[b] = t;
  return gc_last_task_roots = t;
}

void remove_task(gc_task_roots* gone) {
  if (gc_last_task_roots == gone) gc_last_task_roots = nullptr;
  for (gc_task_roots** link = &gc_thread_hash[task_bucket(gone->task)]; *link != nullptr; link = &(*link)->next) {
    if (*link == gone) {
      *link = gone->next;
      if (gone->entries != nullptr) d_f_ree(gone->entries);
      d_f_ree(gone);
      return;
    }
  }
}

// Closed check points are kept on a free list for the next (all tasks
// share it: they run on one OS thread and nothing here is a switch point).
gc_check_point* g_free_check_points = nullptr;

gc_check_point* new_check_point() {
  gc_check_point* cp = g_free_check_points;
  if (cp == nullptr) return static_cast<gc_check_point*>(d_calloc(1, sizeof(gc_check_point)));
  g_free_check_points = cp->older;
  return cp;
}

void free_check_point(gc_check_point* cp) {
  if (cp->owns_label) d_f_ree(const_cast<char*>(cp->label));
  cp->label = nullptr;
  cp->owns_label = false;
  cp->older = g_free_check_points;
  g_free_check_points = cp;
}

void grow(gc_task_roots* t) {
  std::uint32_t capacity = t->capacity == 0 ? kFirstCapacity : t->capacity * 2;
  auto* entries = static_cast<gc_root_entry*>(xx_d_alloc(static_cast<std::int32_t>(capacity * sizeof(gc_root_entry)),
                                                      "gc_stack_routine", 0));
  if (t->count != 0) std::memcpy(entries, t->entries, t->count * sizeof(gc_root_entry));
  if (t->entries != nullptr) d_f_ree(t->entries);
  t->entries = entries;
  t->capacity = capacity;
}

inline void add_entry(gc_task_roots* t, void* object, gc_mark_func mark) {
  if (t->count == t->capacity) grow(t);
  t->entries[t->count++] = gc_root_entry{object, mark};
}

// Clears every entry of the object below index `end` (one per check point
// at most, as they are made).
void clear_entries(gc_task_roots* t, const void* object, std::uint32_t end) {
  for (std::uint32_t i = 0; i < end; ++i)
    if (t->entries[i].object == object) t->entries[i] = gc_root_entry{nullptr, nullptr};
}

gc_task_roots* roots_of_calling_task() {
  gc_task_roots* t = find_task(LThread::GetCurrentThread());
  return t != nullptr && t->top != nullptr ? t : nullptr;
}

void push_check_point(void* object, gc_mark_func mark, const char* label, bool copy_label) {
  gc_task_roots* t = find_or_add_task(LThread::GetCurrentThread());
  if (object != nullptr) clear_entries(t, object, t->count);
  gc_check_point* cp = new_check_point();
  if (label == nullptr) label = "";
  cp->label = copy_label ? copy_str(label) : label;
  cp->owns_label = copy_label;
  cp->embedded = false;
  cp->older = t->top;
  cp->first = t->count;
  t->top = cp;
  if (object != nullptr) add_entry(t, object, mark);
}

// Closes the task's top check point: its entries go, and the object (if
// any) is handed to the check point below. The task's record goes with its
// last check point.
void close_top(gc_task_roots* t, void* object, gc_mark_func mark) {
  gc_check_point* closing = t->top;
  t->top = closing->older;
  t->count = closing->first;
  if (!closing->embedded) free_check_point(closing);
  if (t->top == nullptr) {
    remove_task(t);
  } else if (object != nullptr && !gc_in_top(t, object)) {
    add_entry(t, object, mark);
  }
}

}  // namespace

void gc_push(void* object, gc_mark_func mark, const char* label) { push_check_point(object, mark, label, true); }

void gc_push_literal(void* object, gc_mark_func mark, const char* label) {
  push_check_point(object, mark, label, false);
}

void gc_pop(void* object, gc_mark_func mark) {
  gc_task_roots* t = find_task(LThread::GetCurrentThread());
  if (t == nullptr || t->top == nullptr) er_panic("gc_pop: no check point");
  if (t->top->embedded) er_panic("gc_pop: the top check point belongs to a scope");
  close_top(t, object, mark);
}

void gc_scope_open_out_of_line(gc_check_point* own, const char* label) {
  gc_task_roots* t = find_or_add_task(LThread::GetCurrentThread());
  *own = gc_check_point{t->top, label != nullptr ? label : "", false, true, t->count};
  t->top = own;
}

void gc_scope_close_out_of_line(gc_check_point* own, void* object, gc_mark_func mark) {
  gc_task_roots* t = find_task(LThread::GetCurrentThread());
  if (t == nullptr || t->top != own) er_panic("gc_pop: the scope's check point is not the top");
  close_top(t, object, mark);
}

void gc_set_nl(void* object, gc_mark_func mark) {
  if (object == nullptr) return;
  gc_task_roots* t = roots_of_calling_task();
  if (t != nullptr && !gc_in_top(t, object)) add_entry(t, object, mark);
}

void gc_set_non_check_out_of_line(void* object, gc_mark_func mark) {
  if (object == nullptr) return;
  gc_task_roots* t = roots_of_calling_task();
  if (t != nullptr) add_entry(t, object, mark);
}

void gc_delete_nl(void* object) {
  gc_task_roots* t = roots_of_calling_task();
  if (t != nullptr) clear_entries(t, object, t->count);
}

gc_check_point* gc_top_out_of_line() {
  gc_task_roots* t = roots_of_calling_task();
  return t != nullptr ? t->top : nullptr;
}

void gc_check_point_mismatch(const char* label, gc_check_point* top) {
  std::fprintf(stderr, "incorrect stack %s ::: %s\n", label != nullptr ? label : "",
               top != nullptr ? top->label : "");
  er_panic("_copmare_gc_check_point");
}

void gc_check_empty(const char* name, int line) {
  gc_check_point* top = get_gc_check_point();
  if (top == nullptr) return;
  std::fprintf(stderr, "gc_check_empty %s %x %x\n", name != nullptr ? name : "",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(top)), static_cast<unsigned>(line));
  if (top->label != nullptr) std::fprintf(stderr, "gc_check_empty msg = %s\n", top->label);
  er_panic("gc_check_empty:no empty");
}

int gc_check_point_depth() {
  int depth = 0;
  for (gc_check_point* cp = get_gc_check_point(); cp != nullptr; cp = cp->older) ++depth;
  return depth;
}

bool gc_is_rooted(const void* object) {
  gc_task_roots* t = roots_of_calling_task();
  if (t == nullptr || object == nullptr) return false;
  for (std::uint32_t i = 0; i < t->count; ++i)
    if (t->entries[i].object == object) return true;
  return false;
}

void gc_gc_stack() {
  for (gc_task_roots* bucket : gc_thread_hash) {
    for (gc_task_roots* t = bucket; t != nullptr; t = t->next) {
      gc_check_point* oldest = t->top;
      while (oldest != nullptr && oldest->older != nullptr) oldest = oldest->older;
      gc_set_site(oldest != nullptr ? gc_intern_site(oldest->label) : "gc_stack_routine",
                  static_cast<int>(reinterpret_cast<std::uintptr_t>(t->task)));
      // Newest first, as the check points are walked from the top down.
      for (std::uint32_t i = t->count; i > 0; --i) {
        gc_root_entry& e = t->entries[i - 1];
        if (e.object == nullptr) continue;
        if (mem_is_released(e.object)) {
          e = gc_root_entry{nullptr, nullptr};
          continue;
        }
        if (e.mark != nullptr)
          e.mark(e.object);
        else
          gc_text(e.object);
      }
    }
  }
}
