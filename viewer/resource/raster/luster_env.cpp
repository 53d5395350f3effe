/*
 * Sets up the environment for raster documents once: a child of Env0 with a status builtin and a
 * root tag, stored in the type table and bound by name in Env0. The status builtin puts the symbol
 * luster in front of the common header.
 */
#include "viewer/resource/raster/luster_env.h"

#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/entry/root_tag.h"

SEM* luster_lock = nullptr;
qnisp_env* luster_resource_env = nullptr;

QN_NATIVE(qv_luster_r64_status) {
  resource_entry* entry = nullptr;
  qn_sexp* header = get_resource_status_header(&entry, env, form, attributes);
  qn_sexp* head = n_get_symbol("luster");
  // An error is a single value, not a list, so it becomes the second item; cons would leave it as
  // the tail of the pair.
  if (get_type(header) == SEXP_ERROR) return list(head, header);
  return cons(head, header);
}

void init_luster() {
  if (luster_lock == nullptr) i_new_lock(&luster_lock, kLockNumberLuster);
  // Lock and env are tested separately, so an existing lock does not keep the env from being made.
  if (luster_resource_env != nullptr) return;
  GcScope scope("init_luster");
  // The tag env holds no builtin of the raster type: the frames add theirs
  // to the type env.
  qnisp_env* tag_env = new_env(nullptr);
  luster_resource_env = new_env(Env0);
  register_native(luster_resource_env, "qv-status", &qv_luster_r64_status, 1, nullptr, 1, 1);
  root_tag(luster_resource_env, "luster", tag_env);
  set_qv_resource(kResourceLuster, luster_resource_env);
  set_env(Env0, LIT("luster"), get_env(luster_resource_env));
}
