#include "runtime/memory/thread_area.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"

#include <cstdint>
#include <cstring>

namespace {

// Guards the list of tables and every table's buckets.
SEM* ta_lock = nullptr;
thread_area_table* ta_head = nullptr;

void make_ta_lock() {
  if (ta_lock != nullptr) return;
  // Before init_utils only the start-up task uses the tables, so the lock
  // can be made without the utility lock that otherwise guards its making.
  if (utils_lock == nullptr) {
    i_new_lock(&ta_lock, kLockNumberThreadArea);
    return;
  }
  i_lock_task(utils_lock);
  if (ta_lock == nullptr) i_new_lock(&ta_lock, kLockNumberThreadArea);
  i_unlock_task(utils_lock, "utils_lock");
}

void lock_tables() { i_lock_task(ta_lock); }
void unlock_tables() { i_unlock_task(ta_lock, "ta_lock"); }

ta_area** bucket_of(thread_area_table* table, TID task) {
  auto index = reinterpret_cast<std::uintptr_t>(task) % static_cast<std::uintptr_t>(table->bucket_count);
  return &table->buckets[index];
}

// Takes the task's area out of the table; null when it has none. Called
// locked.
ta_area* unlink_area(thread_area_table* table, TID task) {
  for (ta_area** link = bucket_of(table, task); *link != nullptr; link = &(*link)->next) {
    ta_area* area = *link;
    if (area->task == task) {
      *link = area->next;
      area->next = nullptr;
      return area;
    }
  }
  return nullptr;
}

}  // namespace

void init_thread_area(thread_area_table* table, const thread_area_template& settings) {
  // The bucket array is made once and never goes away, so an active table
  // needs no lock to be recognised.
  if (table->buckets != nullptr) return;
  make_ta_lock();
  lock_tables();
  if (table->buckets == nullptr) {
    table->close_hook = settings.close_hook;
    table->area_size = settings.area_size;
    table->bucket_count = settings.bucket_count;
    table->buckets = static_cast<ta_area**>(d_calloc(settings.bucket_count, sizeof(ta_area*)));
    table->next = ta_head;
    ta_head = table;
  }
  unlock_tables();
}

ta_area* get_my_area(thread_area_table* table) {
  TID me = get_tid();
  lock_tables();
  ta_area** bucket = bucket_of(table, me);
  ta_area* area = *bucket;
  while (area != nullptr && area->task != me) area = area->next;
  if (area == nullptr) {
    area = static_cast<ta_area*>(d_calloc(1, table->area_size));
    area->task = me;
    area->next = *bucket;
    *bucket = area;
  }
  unlock_tables();
  return area;
}

void close_thread_area() {
  if (ta_head == nullptr) return;
  TID me = get_tid();
  for (thread_area_table* table = ta_head; table != nullptr; table = table->next) {
    lock_tables();
    ta_area* area = unlink_area(table, me);
    unlock_tables();
    if (area == nullptr) continue;
    // The hook runs unlocked: it may free, and so wait for the allocator.
    if (table->close_hook != nullptr) table->close_hook(area);
    d_f_ree(area);
  }
}

int scan_ta(thread_area_table* table, int (*function)(ta_area* area, void* argument), void* argument) {
  if (table->buckets == nullptr) return 0;
  int result = 0;
  lock_tables();
  for (std::int32_t i = 0; i < table->bucket_count && result == 0; ++i) {
    for (ta_area* area = table->buckets[i]; area != nullptr && result == 0; area = area->next) {
      result = function(area, argument);
    }
  }
  unlock_tables();
  return result;
}
