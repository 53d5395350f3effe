// The stream layer's part in collections: its lock in the collector's
// order (reader contexts close their streams from the finaliser, which
// needs the lock held), the descriptor check asked before each collection,
// and the collection the file kind asks for when descriptors run out.
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"

namespace {

bool descriptors_short() { return s_check_resource() != 0; }

void collect_for_descriptors() {
  // A caller holding a lock of the collection's order would wait for itself.
  if (gc_locks_held_by_caller()) return;
  gc_tick_notin_tick(nullptr, 0);
}

}  // namespace

void gc_join_stream_layer() {
  gc_set_host_lock(gc_host_lock::stream, &stream_lock);
  gc_set_resource_check(&descriptors_short);
  stream_gc = &collect_for_descriptors;
}
