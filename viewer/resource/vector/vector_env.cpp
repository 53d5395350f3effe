/*
 * Creates the environments through which scripts reach vector resources, and keeps the objects of
 * each entry in a table keyed by the entry's address. The native p2d-trailer resolves the current
 * resource, checks its type and walks the trailer into that entry's set. A set lives until it is
 * dropped explicitly.
 */
#include "viewer/resource/vector/vector_env.h"

#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/entry/root_tag.h"
#include "viewer/resource/vector/pdb_lock.h"

#include <map>

qnisp_env* vector_resource_env = nullptr;
qnisp_env* vector_tag_env = nullptr;

namespace {

// The table is built on first use, so it does not depend on the order in which static objects are
// initialised.
std::map<const resource_entry*, vector_objects>& objects_table() {
  static std::map<const resource_entry*, vector_objects> table;
  return table;
}

qn_sexp* trailer_error(qn_sexp* form, const char* message) {
  return error_at(form, kErrInvalidParameter, "p2d-trailer", list(n_get_string(message)));
}

}  // namespace

// Asking for an unknown entry inserts an empty set. Map nodes do not move, so the pointer survives
// insertions and removals of other entries.
vector_objects* vector_objects_of(const resource_entry* entry) { return &objects_table()[entry]; }

void drop_vector_objects(const resource_entry* entry) { objects_table().erase(entry); }

QN_NATIVE(qn_p2d_trailer) {
  qn_sexp* error = nullptr;
  resource_entry* entry = get_resource_ptr(&error, env, form);
  if (entry == nullptr) return error;
  // Tested before vector_objects_of, which would otherwise add a set for an entry of another type.
  if (entry->type != kResourceVector) return trailer_error(form, "not a vector resource");
  trailer_walk_result result;
  if (!walk_vector_trailer(entry, item(form, 1), vector_objects_of(entry), &result))
    return trailer_error(form, "invalid trailer");
  return nullptr;
}

void init_vector_env() {
  // Runs on repeated calls too; it has its own once-only test.
  init_vector();
  if (vector_resource_env != nullptr) return;
  GcScope scope("init_vector_env");
  vector_tag_env = new_env(nullptr);
  register_native(vector_tag_env, "p2d-trailer", &qn_p2d_trailer, 1, nullptr, 2, 2);
  vector_resource_env = new_env(Env0);
  root_tag(vector_resource_env, "vector", vector_tag_env);
  set_qv_resource(kResourceVector, vector_resource_env);
  set_env(Env0, LIT("vector"), get_env(vector_resource_env));
}
