// Per-task root stacks: check points that keep the blocks a task allocates
// (and the values it registers) alive until it closes them.
#include "lang/gc.h"
#include "lang/gc_site.h"
#include "lang/heap.h"
#include "runtime/d_alloc.h"
#include "runtime/panic.h"
#include "runtime/task.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Keeps, for each task, a stack of check points, each a small hash set of objects with their mark
// functions. Pushing opens a check point, the set functions register objects in the calling task's
// top one, and popping drops its entries, handing at most one object on to the next older. The
// collector's walk, gc_gc_stack, marks what is registered for every task. Task records, free lists
// and the last-found record are shared by all tasks, so pushes and pops change them under
// lock_mem.
constexpr int kTaskBuckets = 100;
constexpr int kRootBuckets = 23;

// A null mark means the object is plain text, marked with gc_text. A null object is an entry the
// collector has blanked.
struct root_entry {
  root_entry* next;
  void* object;
  gc_mark_func mark;
};

// Exists only while its task has a check point open: the first push adds it, and the pop that
// closes the last one frees it.
struct task_roots {
  task_roots* next;
  TID task;
  gc_check_point* top;
};

task_roots* gc_thread_hash[kTaskBuckets];

int task_bucket(TID task) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(task) % kTaskBuckets);
}

int root_bucket(const void* object) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(object) % kRootBuckets);
}

// The calling task's record is asked for on every allocation; the last one
// found is remembered (tasks switch far less often than they allocate).
task_roots* g_last_found = nullptr;

// Gives null for a task without an open check point, which the callers treat as having no roots.
task_roots* find_task(TID task) {
  if (g_last_found != nullptr && g_last_found->task == task) return g_last_found;
  for (task_roots* t = gc_thread_hash[task_bucket(task)]; t != nullptr; t = t->next)
    if (t->task == task) return g_last_found = t;
  return nullptr;
}

task_roots* find_or_add_task(TID task) {
  task_roots* t = find_task(task);
  if (t != nullptr) return t;
  t = static_cast<task_roots*>(xx_d_alloc(sizeof(task_roots), "gc_stack_routine", 152));
  int b = task_bucket(task);
  *t = task_roots{gc_thread_hash[b], task, nullptr};
  gc_thread_hash[b] = t;
  return g_last_found = t;
}

void remove_task(task_roots* gone) {
  // Must be forgotten before the record is freed, or the next find_task would read freed memory.
  if (g_last_found == gone) g_last_found = nullptr;
  for (task_roots** link = &gc_thread_hash[task_bucket(gone->task)]; *link != nullptr; link = &(*link)->next) {
    if (*link == gone) {
      *link = gone->next;
      d_f_ree(gone);
      return;
    }
  }
}

void add_entry(gc_check_point* cp, void* object, gc_mark_func mark);
bool remove_entry(gc_check_point* cp, const void* object);
bool has_entry(const gc_check_point* cp, const void* object);

}  // namespace

// One level of a task's stack. The older link serves twice: to the enclosing check point while
// open, and to the next free one while on the free list.
struct gc_check_point {
  gc_check_point* older;
  root_entry* buckets[kRootBuckets];
  const char* label;
  bool owns_label;  // a copy of the caller's text, freed with the check point
  int entries;      // entries in the buckets: closing an empty one is quick
};

namespace {

// Check points and root entries are opened and closed around every call
// the evaluator makes, so closed ones are kept on free lists for the next
// (all tasks share them: they run on one OS thread and nothing here is a
// switch point). The lists hold at most what the deepest nesting needed.
gc_check_point* g_free_check_points = nullptr;
root_entry* g_free_entries = nullptr;

// The fields hold leftovers or uninitialised memory; add_entry overwrites all three.
root_entry* new_entry() {
  root_entry* e = g_free_entries;
  if (e == nullptr) return static_cast<root_entry*>(d_alloc(sizeof(root_entry)));
  g_free_entries = e->next;
  return e;
}

void free_entry(root_entry* e) {
  e->next = g_free_entries;
  g_free_entries = e;
}

// A check point with empty buckets.
gc_check_point* new_check_point() {
  // A recycled check point needs no clearing, since free_check_point emptied its buckets and
  // brought entries to 0; a fresh one is zeroed by d_calloc. The caller still sets label and
  // older.
  gc_check_point* cp = g_free_check_points;
  if (cp == nullptr) return static_cast<gc_check_point*>(d_calloc(1, sizeof(gc_check_point)));
  g_free_check_points = cp->older;
  return cp;
}

void add_entry(gc_check_point* cp, void* object, gc_mark_func mark) {
  root_entry* e = new_entry();
  int b = root_bucket(object);
  *e = root_entry{cp->buckets[b], object, mark};
  cp->buckets[b] = e;
  ++cp->entries;
}

// Unlinks the newest match only. An object entered twice through gc_set_nl_non_check keeps its
// other entry.
bool remove_entry(gc_check_point* cp, const void* object) {
  for (root_entry** link = &cp->buckets[root_bucket(object)]; *link != nullptr; link = &(*link)->next) {
    if ((*link)->object == object) {
      root_entry* gone = *link;
      *link = gone->next;
      free_entry(gone);
      --cp->entries;
      return true;
    }
  }
  return false;
}

bool has_entry(const gc_check_point* cp, const void* object) {
  for (const root_entry* e = cp->buckets[root_bucket(object)]; e != nullptr; e = e->next)
    if (e->object == object) return true;
  return false;
}

void free_check_point(gc_check_point* cp) {
  for (root_entry*& bucket : cp->buckets) {
    // Stops as soon as the last entry is gone, so the count must match the buckets exactly: one
    // too low would leave entries behind in a recycled check point.
    if (cp->entries == 0) break;
    while (bucket != nullptr) {
      root_entry* next = bucket->next;
      free_entry(bucket);
      --cp->entries;
      bucket = next;
    }
  }
  // Read before the two resets below, because a literal label belongs to the caller and must not
  // be freed.
  if (cp->owns_label) d_f_ree(const_cast<char*>(cp->label));
  cp->label = nullptr;
  cp->owns_label = false;
  cp->older = g_free_check_points;
  g_free_check_points = cp;
}

gc_check_point* top_of_calling_task() {
  task_roots* t = find_task(get_tid());
  return t != nullptr ? t->top : nullptr;
}

}  // namespace

namespace {

void push_check_point(void* object, gc_mark_func mark, const char* label, bool copy_label) {
  lock_mem();
  task_roots* t = find_or_add_task(get_tid());
  // The object moves to the new check point instead of being held twice. Closing that check point
  // therefore releases it, unless it is passed to gc_pop.
  if (object != nullptr)
    for (gc_check_point* cp = t->top; cp != nullptr; cp = cp->older) remove_entry(cp, object);
  gc_check_point* cp = new_check_point();
  if (label == nullptr) label = "";
  cp->label = copy_label ? copy_str(label) : label;
  cp->owns_label = copy_label;
  cp->older = t->top;
  t->top = cp;
  if (object != nullptr) add_entry(cp, object, mark);
  unlock_mem();
}

}  // namespace

void gc_push(void* object, gc_mark_func mark, const char* label) { push_check_point(object, mark, label, true); }

// The label pointer is kept as it is, so the text must outlive the check point; gc_push copies it
// instead.
void gc_push_literal(void* object, gc_mark_func mark, const char* label) {
  push_check_point(object, mark, label, false);
}

// Closes the top check point and passes object, typically a result, to the one below. With two
// open, gc_pop(r) drops the upper one's entries and leaves r registered in the lower. When the
// last one closes there is nowhere to register r, so it is no longer rooted here. Popping with
// none open panics.
void gc_pop(void* object, gc_mark_func mark) {
  lock_mem();
  task_roots* t = find_task(get_tid());
  if (t == nullptr || t->top == nullptr) er_panic("gc_pop: no check point");
  gc_check_point* closing = t->top;
  t->top = closing->older;
  free_check_point(closing);
  if (t->top == nullptr) {
    remove_task(t);
  } else if (object != nullptr && !has_entry(t->top, object)) {
    add_entry(t->top, object, mark);
  }
  unlock_mem();
}

// Takes no lock; gc_set is the same call inside lock_mem. Only the top check point is searched, so
// an object held by an older one gets a second entry. Without an open check point nothing is
// registered.
void gc_set_nl(void* object, gc_mark_func mark) {
  if (object == nullptr) return;
  gc_check_point* cp = top_of_calling_task();
  if (cp != nullptr && !has_entry(cp, object)) add_entry(cp, object, mark);
}

void gc_set(void* object, gc_mark_func mark) {
  lock_mem();
  gc_set_nl(object, mark);
  unlock_mem();
}

// Skips the search for an existing entry, which suits an object known to be new to the top check
// point, such as a block just allocated.
void gc_set_nl_non_check(void* object, gc_mark_func mark) {
  if (object == nullptr) return;
  gc_check_point* cp = top_of_calling_task();
  if (cp != nullptr) add_entry(cp, object, mark);
}

// Goes through every open check point of the calling task, since an object may be registered at
// several levels. Other tasks' entries stay.
void gc_delete_nl(void* object) {
  for (gc_check_point* cp = top_of_calling_task(); cp != nullptr; cp = cp->older) remove_entry(cp, object);
}

gc_check_point* get_gc_check_point() {
  lock_mem();
  gc_check_point* cp = top_of_calling_task();
  unlock_mem();
  return cp;
}

// saved is the check point get_gc_check_point gave earlier; a different top now means pushes and
// pops in between did not balance, and that panics.
void compare_gc_check_point(const char* label, gc_check_point* saved) {
  gc_check_point* top = get_gc_check_point();
  if (top == saved) return;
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

// Looks at the calling task's check points only: false does not mean that no other task holds the
// object.
bool gc_is_rooted(const void* object) {
  for (gc_check_point* cp = get_gc_check_point(); cp != nullptr; cp = cp->older)
    if (has_entry(cp, object)) return true;
  return false;
}

void gc_gc_stack() {
  for (task_roots* bucket : gc_thread_hash) {
    for (task_roots* t = bucket; t != nullptr; t = t->next) {
      // The oldest check point's label names the whole task's roots as the site, whatever is
      // nested above it.
      gc_check_point* oldest = t->top;
      while (oldest != nullptr && oldest->older != nullptr) oldest = oldest->older;
      gc_set_site(oldest != nullptr ? gc_intern_site(oldest->label) : "gc_stack_routine",
                  static_cast<int>(reinterpret_cast<std::uintptr_t>(t->task)));
      for (gc_check_point* cp = t->top; cp != nullptr; cp = cp->older) {
        for (root_entry* e : cp->buckets) {
          for (; e != nullptr; e = e->next) {
            if (e->object == nullptr) continue;
            // A block may be released while still registered. Its entry is blanked rather than
            // unlinked, so the bucket chain and the count stay intact until the check point
            // closes, and a later block at the same address is not taken for the old one.
            if (mem_is_released(e->object)) {
              e->object = nullptr;
              e->mark = nullptr;
              continue;
            }
            if (e->mark != nullptr)
              e->mark(e->object);
            else
              gc_text(e->object);
          }
        }
      }
    }
  }
}
