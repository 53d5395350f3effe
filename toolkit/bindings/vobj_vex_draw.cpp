// VexDraw: the image button. Its modes come from four attributes, its
// state images from "VImage" forms (whole pictures, or "Area" rectangles
// cut from one picture).
#include "toolkit/bindings/vobj_blocks.h"

#include "builtins/registry/support.h"
#include "lang/reader/read_context.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/bindings/vobj_image.h"
#include "toolkit/blocks/vex_draw.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Gives an empty string when the form has no recorded source. The name is handed to
// get_image_from_sf along with the attributes.
std::string script_file_of(qn_sexp* form) {
  if (form == nullptr || form->source == nullptr || form->source->file_name == nullptr) return {};
  return n_string(&utf8_cm, form->source->file_name);
}

// Attributes hang on the head symbol of a form, not in its body, so a head of another type gives
// null. The argument must be a pair; callers test that first.
const qn_sym_field* head_fields(qn_sexp* list) {
  qn_sexp* head = as_pair(list)->car;
  return raw_type(head) == SEXP_SYMBOL ? as_symbol(head)->fields : nullptr;
}

bool head_is(qn_sexp* list, const char* name) {
  const l_char* head = symbol_name(as_pair(list)->car);
  return head != nullptr && vobj_bytes(head) == name;
}

// The images read so far, released once whatever way the form ends.
struct ImageList {
  // Each entry stands for one reference this list has to release. When entries move to another
  // list they must be removed here without a release, as read_vimage does with its parts.
  std::vector<VImage*> images;
  ~ImageList() {
    for (VImage* i : images) v_image_unref(i);
  }
};

// One "Area" rectangle of the picture, or an error value.
qn_sexp* read_area(qn_sexp* area, VImage* image, VImage** out) {
  const qn_sym_field* f = head_fields(area);
  const l_char* t[4] = {vobj_attr(f, "x"), vobj_attr(f, "y"), vobj_attr(f, "w"), vobj_attr(f, "h")};
  for (const l_char* a : t)
    if (a == nullptr) return error_at(area, kErrVobjToolkit, "Area", str_value("x/y/w/h is not specified"));
  int x = vobj_atoi(t[0]), y = vobj_atoi(t[1]), w = vobj_atoi(t[2]), h = vobj_atoi(t[3]);
  // A negative or empty extent is refused with the range error too: it
  // would otherwise make a reversed rectangle.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > image->width || y + h > image->height)
    return error_at(area, kErrVobjToolkit, "Area", str_value("x/y/w/h out of range"));
  // The rectangle holds edges, not extents. On a picture 100 wide, x 80 with w 20 passes the test
  // above, as 100 is not more than 100, and gives the edges 80 and 100; x 81 would be refused.
  s_rect r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(x + w),
           static_cast<std::int16_t>(y + h)};
  *out = v_get_image_element(image, &r);
  if (*out == nullptr) return vobj_error_code(VERR_CANT_SET, area);
  return nullptr;
}

// The entries of one "VImage" form appended to the list, or an error value.
qn_sexp* read_vimage(qnisp_env* env, const std::string& file, qn_sexp* item, ImageList* list) {
  qn_sexp* error = nullptr;
  VImage* image = get_image_from_sf(&error, env, file, head_fields(item));
  if (error != nullptr) return error;
  // No picture and no error value is still a failure, so it gets an error of its own here.
  if (image == nullptr) return vobj_error_code(VERR_INVALID_PARAM, item);
  qn_sexp* body = as_pair(item)->cdr;
  // A form without a body stands for the whole picture, and its reference passes to the caller's
  // list. With a body, only the cut areas are added.
  if (get_type(body) == SEXP_NULL) {
    list->images.push_back(image);
    return nullptr;
  }
  // Areas are gathered apart from the caller's list, so a form that fails halfway adds nothing to
  // it, and the destructor releases the areas cut so far.
  ImageList parts;
  for (; get_type(body) == SEXP_PAIR; body = as_pair(body)->cdr) {
    qn_sexp* area = as_pair(body)->car;
    qn_sexp* e = nullptr;
    if (get_type(area) != SEXP_PAIR) e = vobj_type_error(area, "VexDraw");
    else if (!head_is(area, "Area")) e = error_at(area, kErrTypeMismatch, "VImage", str_value("Area is expected"));
    VImage* part = nullptr;
    // Runs only when both checks above passed; an earlier error is kept and reported instead.
    if (e == nullptr) e = read_area(area, image, &part);
    if (e != nullptr) {
      v_image_unref(image);
      return e;
    }
    parts.images.push_back(part);
  }
  // The whole picture is not an entry of its own here, so its reference ends now. Doing this
  // before the test for an improper list end covers that exit as well.
  v_image_unref(image);
  if (get_type(body) != SEXP_NULL) return vobj_type_error(item, "VexDraw");
  list->images.insert(list->images.end(), parts.images.begin(), parts.images.end());
  // The references now belong to the caller's list. Without this the destructor of parts would
  // release them a second time.
  parts.images.clear();
  return nullptr;
}

}  // namespace

QN_NATIVE(vobj_VexDraw) {
  VObjectStatus st;
  // Each mode attribute that is present adds its own bits to the attribute word; absent ones add
  // nothing.
  for (const char* mode : {"mouse_over", "mouse_press", "mouse_click", "disabled"})
    if (const l_char* a = vobj_attr(attributes, mode)) st.attr |= vex_mode_bits(mode, vobj_bytes(a).c_str());
  if (const l_char* a = vobj_attr(attributes, "use_alpha"); a != nullptr && vobj_atoi(a) != 0) st.attr |= VDRAW_USE_ALPHA;
  std::uint32_t extra = VSF_ATTR;
  std::string file = script_file_of(form);
  // An unreadable "image" of the tag is ignored: no picture, no size.
  qn_sexp* ignored = nullptr;
  VImage* image = vobj_attr(attributes, "image") != nullptr ? get_image_from_sf(&ignored, env, file, attributes) : nullptr;
  if (image != nullptr) {
    // The picture of the tag sets both the size and the minimum size, and the matching flags are
    // added so that these fields are taken into account.
    st.min_size = st.size = {image->width, image->height};
    extra |= VSF_MIN_SIZE | VSF_SIZE;
  }
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VexDraw", &st, extra, nullptr,
                                    vobj_class_of<VexDraw>(VT_EX_DRAW));
  if (is_error(got)) {
    // This picture is not held by an ImageList, so each exit from here on has to release it by
    // hand.
    if (image != nullptr) v_image_unref(image);
    return got;
  }
  auto* draw = static_cast<VexDraw*>(obj);
  if (image != nullptr) draw->set_image(image, {-1, -1});
  ImageList list;
  qn_sexp* body = rest_after(form, 0);
  qn_sexp* failure = nullptr;
  // Stops at the first bad element. The state images read before it stay in the list, whose
  // destructor releases them.
  for (; failure == nullptr && get_type(body) == SEXP_PAIR; body = as_pair(body)->cdr) {
    qn_sexp* item = as_pair(body)->car;
    if (get_type(item) != SEXP_PAIR) failure = vobj_type_error(item, "VexDraw");
    else if (!head_is(item, "VImage"))
      failure = error_at(item, kErrTypeMismatch, "VexDraw", str_value("VImage is expected"));
    else failure = read_vimage(env, file, item, &list);
  }
  if (failure == nullptr && get_type(body) != SEXP_NULL) failure = vobj_type_error(form, "VexDraw");
  if (failure != nullptr) {
    if (image != nullptr) v_image_unref(image);
    // The object exists before the body is read, so a bad body has to destroy it again as well as
    // report the error.
    obj->destroy();
    return failure;
  }
  if (!list.images.empty()) {
    if (image != nullptr) {
      draw->set_images(static_cast<int>(list.images.size()), list.images.data(), {-1, -1});
      // Set again after the state images, so that the picture of the tag is the last one given to
      // the object.
      draw->set_image(image, {-1, -1});
    } else {
      VImage* first = list.images.front();
      // Without a picture on the tag the first state image supplies the size: one of 40 by 20
      // passes {40, 20}.
      draw->set_images(static_cast<int>(list.images.size()), list.images.data(), {first->width, first->height});
    }
  }
  if (image != nullptr) v_image_unref(image);
  // The id list is returned only when the lookup above gave an integer; otherwise the form yields
  // null.
  return get_type(got) == SEXP_INTEGER ? vobj_get_id_list(st.id, nullptr, attributes, 0) : nullptr;
}

// Registered with 0 so that the VImage and Area forms arrive unevaluated, with the attributes
// still on their head symbols.
void init_vobj_vex_draw(qnisp_env* env) { register_native(env, "VexDraw", &vobj_VexDraw, 0, nullptr, 1, 255); }
