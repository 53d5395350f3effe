// VDraw: a drawing area showing the picture its "image" attribute names.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "lang/reader/read_context.h"
#include "toolkit/bindings/vobj_image.h"
#include "toolkit/draw/vdraw.h"

namespace {

// The file the form was read from: relative picture paths start there.
std::string script_file_of(qn_sexp* form) {
  if (form == nullptr || form->source == nullptr || form->source->file_name == nullptr) return {};
  return n_string(&utf8_cm, form->source->file_name);
}

}  // namespace

QN_NATIVE(vobj_VDraw) {
  VObjectStatus st;
  std::uint32_t extra = VSF_MIN_SIZE | VSF_SIZE;
  if (const l_char* a = vobj_attr(attributes, "use_alpha"); a != nullptr && vobj_atoi(a) != 0) {
    st.attr = VDRAW_USE_ALPHA;
    extra |= VSF_ATTR;
  }
  qn_sexp* error = nullptr;
  VImage* image = get_image_from_sf(&error, env, script_file_of(form), attributes);
  if (image == nullptr) return vobj_error_code(VERR_INVALID_PARAM, form);
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VDraw", &st, extra, nullptr,
                                    vobj_class_of<VDraw>(VT_DRAW));
  if (is_error(got)) {
    v_image_unref(image);
    return got;
  }
  VError set = static_cast<VDraw*>(obj)->set_image(image, {-1, -1});
  v_image_unref(image);
  // A failure here is the script's (the area is being drawn into, or was
  // destroyed meanwhile): an error value, not a stop.
  if (set != 0) return vobj_error_code(set, form);
  return get_type(got) == SEXP_INTEGER ? vobj_get_id_list(st.id, nullptr, attributes, 0) : nullptr;
}

void init_vobj_draw(qnisp_env* env) { register_native(env, "VDraw", &vobj_VDraw, 0, nullptr, 1, 1); }
