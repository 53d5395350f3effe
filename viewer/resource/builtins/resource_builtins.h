// The language's view of the resource registry: the builtins over
// entries (qv-resource, qv-new-resource, qv-status, qv-get-resource,
// qv-set-status, qv-get-bib, note, qv-get-notes), the acceptance of a
// resource's meta form, the special and per-type environments with the
// event call, the status header every type's qv-status shares and the
// collector hooks of the resource model.
#pragma once

#include "lang/values/env.h"
#include "viewer/resource/entry/resource_entry.h"

#include <cstdint>

// Error codes of the resource builtins.
enum : std::uint32_t {
  kErrResInvalidParameter = 0x80040503,
  kErrResTypeMismatch = 0x80030806,
  kErrResUndefined = 0x8004070E,
  kErrResMrRequired = 0x80030907,
};

// Special environments of the ids 0 to 7 (2 indicated status, 3 hide
// status, 4 viewer parameters, 6 radar, 7 raw image) and the type
// environments indexed by type 1 to 4; null until set.
constexpr int kSpecialEnvCount = 8;
extern qnisp_env* qv_env[kSpecialEnvCount];
extern qnisp_env* qv_resource_env[5];
// Ids above 7 are ignored.
void set_qv_sp_resource(int id, qnisp_env* env);
// Types outside 1 to 4 are ignored.
void set_qv_resource(int type, qnisp_env* env);

// Binds the eight resource builtins in env (Env0 at start-up).
void init_qv_resource(qnisp_env* env);

// Evaluates (qv-event ID "EVENT") on the calling task in the env of the
// id: the type env of a rid's type, the special env of 0 to 7, Env0 when
// that env is not set. The result is dropped (an undefined qv-event is
// no fault: scripts define the handler when they want events).
void call_qv_event(std::int32_t id, const char* event);

// Accepts a meta form into the entry: unit, minimum rectangle, modify
// stamp, visible resolution, bibliography; then both statuses go to 0.
// Null, or an error value (what changed before it stays changed).
qn_sexp* set_resource_header(resource_entry* entry, qn_sexp* meta);

// ((rid N) (entry-URI "URL") (target-URI "URL")).
qn_sexp* get_resource_element(resource_entry* entry);
// The entry named by the form's rid attribute, or the current resource
// without one, into *entry; answers ((rid N) (entry-URI ..) (target-URI ..)
// INITIAL INCREMENTAL INDICATE META), or an error value.
qn_sexp* get_resource_status_header(resource_entry** entry, qnisp_env* env, qn_sexp* form,
                                    qn_sym_field* attributes);
// (NAMESPACE LEVEL NAME TYPE DATA) items of the matching bib entries, in
// reverse list order (level < 0: any level); null when none.
qn_sexp* get_bib_data(resource_entry* entry, const l_char* name_space, int level, const l_char* name);

// Collector hooks of the resource model (the viewer's collector steps).
// Root walk: special and type envs, every entry's values, the meta cache.
void gc_qv_resource();
// Takes the pdb lock of every vector entry not yet held for a collection.
void gc_qv_resource_onlock();
// 0 with res_lock kept held when every vector entry is held; -1 (lock
// released) when one was made since; 0 without tables.
int gc_qv_resource_clock();
// Releases what the two above took, then res_lock.
void gc_qv_resource_unlock();
// The type's own values of an entry, marked by the root walk (the
// coordinate and vector types install theirs).
extern void (*gc_qv_type_values[5])(resource_entry* entry);
// Makes the root walk part of the viewer's roots and res_lock one of the
// collector's locks (once; init_qv_resource does it).
void install_resource_gc_hooks();
