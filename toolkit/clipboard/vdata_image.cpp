/*
 * Keeps an image as clipboard data by holding one counted reference to it. Both constructors take
 * a reference and the destructor returns it, while get_VdataImage lends the pointer without adding
 * one.
 */
#include "toolkit/clipboard/vdata.h"

#include "toolkit/image/vimage.h"

namespace {
std::int32_t image_size(const VImage* image) {
  return image != nullptr ? static_cast<std::int32_t>(image->width) * image->height * 4 : 0;
}
}  // namespace

VdataImage::VdataImage(VImage* image, int* error_out, bool init) {
  if (!init) return;
  type = &VIM_VdataImage;
  data = v_image_ref(image);
  size = image_size(image);
  // A null image is an error here, whereas the text constructors accept null text with error 0.
  error = image != nullptr ? 0 : -1;
  if (error_out != nullptr) *error_out = error;
}

VdataImage::VdataImage(Vdata* source, int* error_out, bool init) {
  if (!init) return;
  type = &VIM_VdataImage;
  error = 0;
  int r = source != nullptr ? cmp_VIM(source->type, &VIM_VdataImage) : -2;
  if (r == 0 || r == 1) {
    // A reference of its own to the image it received.
    data = v_image_ref(static_cast<VdataImage*>(source)->get_VdataImage(&error));
    if (data == nullptr && error == 0) error = -1;
  } else {
    error = -1;
  }
  if (error_out != nullptr) *error_out = error;
  if (error >= 0) {
    size = image_size(image());
    error = 0;
  }
}

VdataImage::~VdataImage() {
  // An object built without init still has type VIM_Vdata and holds no reference to return.
  if (type == &VIM_VdataImage) v_image_unref(image());
  data = nullptr;
}

VImage* VdataImage::get_VdataImage(int* error_out) {
  if (!getter_ok(error_out)) return nullptr;
  return image();
}
