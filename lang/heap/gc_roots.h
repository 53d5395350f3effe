// The records of the per-task root stacks (lang/heap/gc_roots.cpp), shown here
// for the inline paths of GcScope and gc_set in lang/heap/gc.h: the evaluator
// opens and closes a check point and registers a value for nearly every
// form it applies, and a call each time costs more than the work.
#pragma once

#include "lang/values/value.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"

#include <cstdint>

struct gc_root_entry {
  void* object;
  gc_mark_func mark;
};

// A check point: the range of its task's entries from `first` to the next
// check point's first (or the end). GcScope keeps its check point inside
// itself (`embedded`); gc_push takes one from a free list.
struct gc_check_point {
  gc_check_point* older;
  const char* label;
  bool owns_label;     // a copy of the caller's text, freed with the check point
  bool embedded;       // part of a GcScope, not on the free list
  std::uint32_t first; // index of the check point's first entry
};

// An object taken out of a task's older check points without searching
// them: its entries below `below` no longer count (lang/heap/gc_roots.cpp).
struct gc_dropped_root {
  const void* object;
  std::uint32_t below;
};

struct gc_task_roots {
  gc_task_roots* next;
  TID task;
  gc_check_point* top;
  gc_root_entry* entries;
  std::uint32_t count;
  std::uint32_t capacity;
  // Objects taken out of the older check points and not yet cleared from
  // them; `dropped_ceiling` is the highest `below` among them (0: none).
  gc_dropped_root* dropped;
  std::uint32_t dropped_count;
  std::uint32_t dropped_capacity;
  std::uint32_t dropped_ceiling;
};

// The record found last; tasks switch far less often than they allocate.
extern gc_task_roots* gc_last_task_roots;
// A task found to have no record (no check point open), until it opens
// one: what it allocates is registered nowhere, and a reader that runs on
// such a task makes tens of millions of values.
extern TID gc_last_task_without_roots;

// The calling task's record when it is the one found last and has a check
// point open, else null (the caller then takes the out-of-line path).
inline gc_task_roots* gc_open_roots_of_caller() {
  gc_task_roots* t = gc_last_task_roots;
  return t != nullptr && t->task == LThread::GetCurrentThread() && t->top != nullptr ? t : nullptr;
}

// Registering a value looks for it in the top check point first; beyond
// this many entries of that check point a second entry is cheaper than the
// search and marks the same block twice, which does no harm.
constexpr std::uint32_t kGcDuplicateSearchLimit = 4;

inline bool gc_in_top(const gc_task_roots* t, const void* object) {
  std::uint32_t first = t->top->first;
  std::uint32_t searched = 0;
  for (std::uint32_t i = t->count; i > first && searched < kGcDuplicateSearchLimit; --i, ++searched)
    if (t->entries[i - 1].object == object) return true;
  return false;
}

// Appends an entry when there is room; false when the array must grow
// first (out of line).
inline bool gc_try_add_entry(gc_task_roots* t, void* object, gc_mark_func mark) {
  if (t->count == t->capacity) return false;
  t->entries[t->count++] = gc_root_entry{object, mark};
  return true;
}
