// Per-task areas: each task gets its own zero-filled area of a table's size
// on first use; when the task ends the table's close hook runs on the area
// and the area is freed.
//
// The release ring is one such table: a block handed to xx_set_buffer stays
// valid until the same task has handed in kReleaseRingSlots more blocks, or
// ends; then it is freed.
#pragma once

#include "runtime/scheduler/task.h"

#include <cstdint>

// The first fields of every area; the user's part follows.
struct ta_area {
  ta_area* next;  // bucket link
  TID task;       // the owner
};

// How a table is set up: area_size counts the whole area, ta_area included.
struct thread_area_template {
  void (*close_hook)(ta_area* area);
  std::int32_t area_size;
  std::int32_t bucket_count;
};

// One per use, static and zero-initialised; active once `buckets` exists.
struct thread_area_table {
  thread_area_table* next;  // in the list of all tables
  void (*close_hook)(ta_area* area);
  std::int32_t area_size;
  std::int32_t bucket_count;
  ta_area** buckets;
};

// Activates the table with the template; nothing when it is active already.
void init_thread_area(thread_area_table* table, const thread_area_template& settings);
// The calling task's area of an active table, made zero-filled on first use.
ta_area* get_my_area(thread_area_table* table);
// Unlinks the calling task's area from every table, runs the table's close
// hook on it and frees it. Run when a task function returns.
void close_thread_area();
// Calls function(area, argument) for every area of the table, stopping at
// the first non-zero result, which is returned (0 otherwise). The tables'
// lock is held meanwhile, so the function must not use per-task areas.
int scan_ta(thread_area_table* table, int (*function)(ta_area* area, void* argument), void* argument);

constexpr int kReleaseRingSlots = 50;
// Hands a debug-allocated block to the calling task's release ring, which
// frees the block handed in kReleaseRingSlots calls earlier.
void xx_set_buffer(void* block, const char* file, int line);
#define set_buffer(block) xx_set_buffer((block), __FILE__, __LINE__)
