// The load-status setters: each records the status under status_lock and
// raises its event afterwards, on the calling task.
#include "viewer/resource/registry/registry.h"

#include "host/machine.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/registry/status_log.h"

namespace {

// Makes the lock on first use, so a status can be set before init_resource has run; that start-up
// makes the same lock under the same null test.
void lock_status() {
  if (status_lock == nullptr) i_new_lock(&status_lock, kLockNumberStatus);
  i_lock_task(status_lock);
}

}  // namespace

void set_init_status(resource_entry* entry, int status) {
  lock_status();
  entry->initial_status = status;
  entry->initial_error = nullptr;
  // The lock is released before the event, so an event handler can take status_lock itself.
  i_unlock_task(status_lock, "set_init_status");
  call_qv_event(entry->rid, "initial-status");
}

void set_init_status_error(resource_entry* entry, qn_sexp* error) {
  lock_status();
  // Error and status change under one hold of the lock, so a reader holding it does not see the
  // error status with an older error value.
  entry->initial_error = error;
  entry->initial_status = kStatusError;
  i_unlock_task(status_lock, "set_init_status_error");
  call_qv_event(entry->rid, "initial-status");
}

void set_inc_status(resource_entry* entry, int status) {
  lock_status();
  entry->incremental_status = status;
  // Clearing the error, its time and its mark makes the next failure count as a first one again.
  entry->incremental_error = nullptr;
  entry->incremental_error_time = 0;
  entry->incremental_error_mark = 0;
  i_unlock_task(status_lock, "set_inc_status");
  call_qv_event(entry->rid, "incremental-status");
}

void set_inc_status_error(resource_entry* entry, qn_sexp* error) {
  log_error_value("set_inc_status_error", error);
  lock_status();
  entry->incremental_error = error;
  // Must come before the status is overwritten below. With errors at times 100 and 250, the second
  // replaces the error value but the time stays 100.
  if (entry->incremental_status != kStatusError) {
    entry->incremental_error_time = get_qntime();
    entry->incremental_error_mark = 1;
  }
  entry->incremental_status = kStatusError;
  i_unlock_task(status_lock, "set_inc_status_error");
  call_qv_event(entry->rid, "incremental-status");
}
