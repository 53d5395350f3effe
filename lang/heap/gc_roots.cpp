// Per-task root stacks: check points that keep the blocks a task allocates
// (and the values it registers) alive until it closes them.
//
// Only the owning task changes its root stack, and the collector reads it
// in one walk that never gives up the processor; with every task on one OS
// thread no walk can see a stack half changed, so the stacks need no lock.
// None of the operations below gives up the processor: their records come
// from the system allocator, not the debug allocator (whose lock yields
// after a long run). A switch there would let a collection run while an
// object is on its way from one check point to another, or while a caller
// holds a value it is about to register.
//
// A task's roots are one growing array of entries; each check point is the
// range from its first entry to the next check point's (or the end). Opening
// and closing a check point and registering a block are then a store or two,
// which matters because the evaluator does all three for every form it
// applies.
//
// Taking an object out of the older check points (gc_push of a registered
// object, mfree) must not cost a search of every entry: a task that reads
// a long input registers each datum in turn and has as many entries as it
// has live blocks. The last few entries are searched at once (where the
// object nearly always is, just handed down by gc_pop); when there are more,
// the object is noted as dropped below the current end, and the notes are
// applied in one pass over the entries by the next collection (before it
// marks), or sooner when they grow to half the entries. Entries cleared
// in place are squeezed out by that pass.
#include "lang/heap/gc.h"
#include "lang/heap/gc_site.h"
#include "lang/heap/heap.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/task.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

gc_task_roots* gc_last_task_roots = nullptr;
TID gc_last_task_without_roots = nullptr;

namespace {

constexpr int kTaskBuckets = 100;
constexpr std::uint32_t kFirstCapacity = 256;
// Entries searched at once when an object leaves the older check points.
constexpr std::uint32_t kDropSearch = 8;
// Notes of dropped objects kept before they are applied: at least this
// many, and up to half the task's entries, so applying costs a constant
// amount per note.
constexpr std::uint32_t kMinDroppedNotes = 1024;

gc_task_roots* gc_thread_hash[kTaskBuckets];

void* system_alloc(std::size_t bytes) {
  void* block = std::calloc(1, bytes);
  if (block == nullptr) er_panic("no memory!!");
  return block;
}

char* copy_label_text(const char* label) {
  std::size_t n = std::strlen(label) + 1;
  auto* copy = static_cast<char*>(system_alloc(n));
  std::memcpy(copy, label, n);
  return copy;
}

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
  if (gc_last_task_without_roots == task) gc_last_task_without_roots = nullptr;
  t = static_cast<gc_task_roots*>(system_alloc(sizeof(gc_task_roots)));
  int b = task_bucket(task);
  *t = gc_task_roots{gc_thread_hash[b], task, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0};
  gc_thread_hash[b] = t;
  return gc_last_task_roots = t;
}

void remove_task(gc_task_roots* gone) {
  if (gc_last_task_roots == gone) gc_last_task_roots = nullptr;
  for (gc_task_roots** link = &gc_thread_hash[task_bucket(gone->task)]; *link != nullptr; link = &(*link)->next) {
    if (*link == gone) {
      *link = gone->next;
      std::free(gone->entries);
      std::free(gone->dropped);
      std::free(gone);
      return;
    }
  }
}

// Closed check points are kept on a free list for the next (all tasks
// share it: they run on one OS thread and nothing here is a switch point).
gc_check_point* g_free_check_points = nullptr;

gc_check_point* new_check_point() {
  gc_check_point* cp = g_free_check_points;
  if (cp == nullptr) return static_cast<gc_check_point*>(system_alloc(sizeof(gc_check_point)));
  g_free_check_points = cp->older;
  return cp;
}

void free_check_point(gc_check_point* cp) {
  if (cp->owns_label) std::free(const_cast<char*>(cp->label));
  cp->label = nullptr;
  cp->owns_label = false;
  cp->older = g_free_check_points;
  g_free_check_points = cp;
}

template <typename T>
T* grow_array(T* array, std::uint32_t* capacity, std::uint32_t first_capacity) {
  std::uint64_t wanted = *capacity == 0 ? first_capacity : static_cast<std::uint64_t>(*capacity) * 2;
  if (wanted > UINT32_MAX) er_panic("gc_stack_routine: too many roots");
  void* grown = std::realloc(array, static_cast<std::size_t>(wanted) * sizeof(T));
  if (grown == nullptr) er_panic("no memory!!");
  *capacity = static_cast<std::uint32_t>(wanted);
  return static_cast<T*>(grown);
}

inline void add_entry(gc_task_roots* t, void* object, gc_mark_func mark) {
  if (t->count == t->capacity) t->entries = grow_array(t->entries, &t->capacity, kFirstCapacity);
  t->entries[t->count++] = gc_root_entry{object, mark};
}

gc_task_roots* roots_of_calling_task() {
  gc_task_roots* t = find_task(LThread::GetCurrentThread());
  return t != nullptr && t->top != nullptr ? t : nullptr;
}

bool dropped_at(const gc_task_roots* t, const void* object, std::uint32_t index) {
  for (std::uint32_t i = 0; i < t->dropped_count; ++i)
    if (t->dropped[i].object == object && index < t->dropped[i].below) return true;
  return false;
}

// Squeezes the cleared entries out, moving each check point's first index
// with its entries.
void compact(gc_task_roots* t) {
  std::vector<gc_check_point*> points;  // oldest first
  for (gc_check_point* cp = t->top; cp != nullptr; cp = cp->older) points.push_back(cp);
  std::size_t next_point = points.size();
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < t->count; ++i) {
    while (next_point > 0 && points[next_point - 1]->first == i) points[--next_point]->first = kept;
    if (t->entries[i].object != nullptr) t->entries[kept++] = t->entries[i];
  }
  while (next_point > 0) points[--next_point]->first = kept;
  t->count = kept;
}

// Clears the entries the notes name, then squeezes them out.
void apply_dropped(gc_task_roots* t) {
  if (t->dropped_count > 0) {
    std::unordered_map<const void*, std::uint32_t> below;
    below.reserve(t->dropped_count);
    for (std::uint32_t i = 0; i < t->dropped_count; ++i) {
      std::uint32_t& b = below[t->dropped[i].object];
      if (t->dropped[i].below > b) b = t->dropped[i].below;
    }
    for (std::uint32_t i = 0; i < t->count; ++i) {
      gc_root_entry& e = t->entries[i];
      if (e.object == nullptr) continue;
      auto found = below.find(e.object);
      if (found != below.end() && i < found->second) e = gc_root_entry{nullptr, nullptr};
    }
    t->dropped_count = 0;
    t->dropped_ceiling = 0;
  }
  compact(t);
}

void note_dropped(gc_task_roots* t, const void* object) {
  if (t->dropped_count == t->dropped_capacity)
    t->dropped = grow_array(t->dropped, &t->dropped_capacity, kMinDroppedNotes);
  t->dropped[t->dropped_count++] = gc_dropped_root{object, t->count};
  t->dropped_ceiling = t->count;
  std::uint32_t allowed = t->count / 2 > kMinDroppedNotes ? t->count / 2 : kMinDroppedNotes;
  if (t->dropped_count >= allowed) apply_dropped(t);
}

// Closing check points shortens the array; a note must not reach past its
// end, or it would drop entries registered later at the same places.
void clip_dropped(gc_task_roots* t) {
  if (t->dropped_ceiling <= t->count) return;
  for (std::uint32_t i = t->dropped_count; i > 0 && t->dropped[i - 1].below > t->count; --i)
    t->dropped[i - 1].below = t->count;
  t->dropped_ceiling = t->count;
}

// Takes the object out of every check point of the task (one entry per
// check point, as they are made). Never gives up the processor.
void drop_object(gc_task_roots* t, const void* object) {
  std::uint32_t end = t->count;
  std::uint32_t stop = end > kDropSearch ? end - kDropSearch : 0;
  for (std::uint32_t i = end; i > stop; --i) {
    if (t->entries[i - 1].object != object) continue;
    t->entries[i - 1] = gc_root_entry{nullptr, nullptr};
    // The last entry of the top check point goes altogether.
    if (i == t->count && t->top != nullptr && i - 1 >= t->top->first) --t->count;
  }
  if (stop > 0) note_dropped(t, object);
}

void push_check_point(void* object, gc_mark_func mark, const char* label, bool copy_label) {
  gc_task_roots* t = find_or_add_task(LThread::GetCurrentThread());
  gc_check_point* cp = new_check_point();
  if (label == nullptr) label = "";
  cp->label = copy_label ? copy_label_text(label) : label;
  cp->owns_label = copy_label;
  cp->embedded = false;
  if (object != nullptr) drop_object(t, object);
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
  clip_dropped(t);
  if (t->top == nullptr) {
    remove_task(t);
  } else if (object != nullptr && !gc_in_top(t, object)) {
    add_entry(t, object, mark);
  }
  if (!closing->embedded) free_check_point(closing);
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
  const TID self = LThread::GetCurrentThread();
  gc_task_roots* t = find_task(self);
  if (t == nullptr) {
    gc_last_task_without_roots = self;
    return;
  }
  if (t->top != nullptr) add_entry(t, object, mark);
}

void gc_delete_nl(void* object) {
  gc_task_roots* t = roots_of_calling_task();
  if (t != nullptr) drop_object(t, object);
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
    if (t->entries[i].object == object && !dropped_at(t, object, i)) return true;
  return false;
}

std::uint32_t gc_root_entry_count() {
  gc_task_roots* t = roots_of_calling_task();
  return t != nullptr ? t->count : 0;
}

void gc_gc_stack() {
  for (gc_task_roots* bucket : gc_thread_hash) {
    for (gc_task_roots* t = bucket; t != nullptr; t = t->next) {
      // Dropped objects must not be marked through their old entries (a
      // freed block among them may be gone).
      if (t->dropped_count > 0) apply_dropped(t);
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
