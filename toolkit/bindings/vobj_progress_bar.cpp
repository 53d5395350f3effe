// VProgressBar: always a new bar under the container being filled.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "toolkit/controls/progress_bar.h"

// Creates a progress bar from default status values overlaid with the form's attributes, takes the
// parent from the environment and answers with an id list. The free list gathered on the way is
// released here if the parent lookup fails, and otherwise goes to vobj_create.
QN_NATIVE(vobj_VProgressBar) {
  VObjectStatus st;
  VObject::FreeList* free_list = nullptr;
  std::uint32_t defaults = get_default_sts_from_symbol(env, &st, &free_list);
  std::uint32_t flags = get_sts_from_sf(env, &st, defaults, attributes, &free_list);
  if (qn_sexp* e = vobj_parent_from_env(env, form, &st)) {
    vobj_free_list_release(free_list);
    return e;
  }
  VObject* obj = nullptr;
  if (qn_sexp* e = vobj_create(&obj, form, vobj_class_of<VProgressBar>(VT_PROGRESS_BAR), &st, flags | VSF_PARENT,
                               nullptr, free_list))
    return e;
  return vobj_get_id_list(vobj_id_of(obj), nullptr, attributes, 0);
}

void init_vobj_progress_bar(qnisp_env* env) {
  register_native(env, "VProgressBar", &vobj_VProgressBar, 0, nullptr, 1, 1);
}
