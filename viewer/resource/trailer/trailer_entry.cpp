/*
 * Inflates a raw value and walks it into a vector resource's objects, filtered by the entry's
 * minimum rectangle.
 */
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/trailer/trailer_walk.h"
#include "viewer/resource/trailer/zlib_inflate.h"
#include "viewer/resource/vector/pdb_lock.h"

bool walk_vector_trailer(resource_entry* entry, qn_sexp* value, vector_objects* objects,
                         trailer_walk_result* result) {
  *result = {};
  if (get_type(value) != SEXP_RAW) return false;
  const qn_raw* raw = as_raw(value);
  // Tested before the cast to size_t, where a negative length would turn into a huge one.
  if (raw->length <= 0) return false;
  // Inflated before the lock: only the change of the objects is under it.
  std::vector<unsigned char> inflated;
  if (!zlib_uncompress(&inflated, raw->data, static_cast<std::size_t>(raw->length))) return false;
  lock_pdb_lock(entry, 0);
  *result = walk_trailer(inflated.data(), inflated.size(), entry->minrect, objects);
  unlock_pdb_lock(entry);
  // True even when the walk stopped early; result->complete tells that.
  return true;
}
