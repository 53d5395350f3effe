// The collector hooks of the resource model.
#include "viewer/resource/builtins/resource_builtins.h"

#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/sandbox/data_env.h"
#include "viewer/resource/vector/pdb_lock.h"

void (*gc_qv_type_values[5])(resource_entry* entry) = {};

namespace {

gc_hook g_previous_viewer_root = nullptr;

void viewer_root() {
  if (g_previous_viewer_root != nullptr) g_previous_viewer_root();
  gc_qv_resource();
}

// Vector entries not yet held for a collection.
bool some_vector_unheld() {
  bool found = false;
  _for_each_resource([&found](resource_entry* e) {
    if (e->type == kResourceVector && e->vector.collector_hold == 0) found = true;
  });
  return found;
}

}  // namespace

void install_resource_gc_hooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_previous_viewer_root = gc_get_root(gc_root::viewer);
  gc_set_root(gc_root::viewer, &viewer_root);
  gc_set_view_lock(gc_view_lock_slot::resource, &res_lock);
  // A collection holds every vector resource's store lock besides the
  // resource lock, so that no vector is in the middle of an operation on
  // its store while the collection runs.
  static const gc_resource_lock_steps steps{&gc_qv_resource_onlock, &gc_qv_resource_clock, &gc_qv_resource_unlock};
  gc_set_resource_lock_steps(&steps);
}

void gc_qv_resource() {
  for (qnisp_env* env : qv_env) gc_qzlisp_env(env);
  for (qnisp_env* env : qv_resource_env) gc_qzlisp_env(env);
  gc_data_env();
  if (res_entry_hash_table == nullptr) return;
  _for_each_resource([](resource_entry* e) {
    gc_qz_sexp(e->meta);
    gc_qz_sexp(e->incremental_error);
    gc_qz_sexp(e->initial_error);
    gc_qz_sexp(e->pending_data);
    if (e->type >= 0 && e->type <= kResourceLuster && gc_qv_type_values[e->type] != nullptr)
      gc_qv_type_values[e->type](e);
  });
  for (int i = 0; i < kResHashSize; ++i)
    for (meta_cache* record = meta_cache_list[i]; record != nullptr; record = record->next) {
      gc_qz_sexp(record->meta);
      gc_qz_sexp(record->data);
    }
}

void gc_qv_resource_onlock() {
  if (res_entry_hash_table == nullptr) return;
  i_lock_task(res_lock);
  // Each pdb lock is taken with res_lock released (its holder may need
  // res_lock to finish); the walk starts again after every take, since the
  // chains may have changed meanwhile.
  for (;;) {
    resource_entry* next = nullptr;
    _for_each_resource([&next](resource_entry* e) {
      if (next == nullptr && e->type == kResourceVector && e->vector.collector_hold == 0) next = e;
    });
    if (next == nullptr) break;
    next->vector.collector_hold = 1;
    i_unlock_task(res_lock, "gc_qv_resource_onlock");
    lock_pdb_lock(next, 0);
    i_lock_task(res_lock);
  }
  i_unlock_task(res_lock, "gc_qv_resource_onlock");
}

int gc_qv_resource_clock() {
  if (res_lock == nullptr) return 0;
  i_lock_task(res_lock);
  if (res_entry_hash_table != nullptr && some_vector_unheld()) {
    i_unlock_task(res_lock, "gc_qv_resource_clock");
    return -1;
  }
  return 0;
}

void gc_qv_resource_unlock() {
  if (res_lock == nullptr) return;
  for (; res_entry_hash_table != nullptr;) {
    resource_entry* next = nullptr;
    _for_each_resource([&next](resource_entry* e) {
      if (next == nullptr && e->type == kResourceVector && e->vector.collector_hold == 1) next = e;
    });
    if (next == nullptr) break;
    next->vector.collector_hold = 0;
    i_unlock_task(res_lock, "gc_qv_resource_unlock");
    unlock_pdb_lock(next);
    i_lock_task(res_lock);
  }
  i_unlock_task(res_lock, "gc_qv_resource_unlock");
}
