/*
 * Holds clipboard text as bytes or as 32-bit characters and converts between the two. A converting
 * constructor places the source's type with cmp_VIM, calls the source's getter for a fresh copy,
 * decodes it if needed and keeps the result as its own, after which finish settles error and size.
 * The getters are virtual, so a 32-bit source asked for bytes encodes itself. Both directions use
 * the same default encoding.
 */
#include "toolkit/clipboard/vdata.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/convert_core.h"
#include "runtime/memory/d_alloc.h"

#include <cstring>
#include <string>

const _VIM VIM_Vdata = {nullptr, 0};
const _VIM VIM_VdataString = {&VIM_Vdata, kScrapText};
const _VIM VIM_VdataLString = {&VIM_VdataString, 0};
const _VIM VIM_VdataImage = {&VIM_Vdata, kScrapPicture};

// Walks the parent links up from a, then from b. VIM_VdataLString against VIM_VdataString gives 1
// and the reverse -1; VIM_VdataString against VIM_VdataImage gives -2, although both descend from
// VIM_Vdata.
int cmp_VIM(const _VIM* a, const _VIM* b) {
  if (a == b) return 0;
  for (const _VIM* t = a; t != nullptr; t = t->parent)
    if (t == b) return 1;
  for (const _VIM* t = b; t != nullptr; t = t->parent)
    if (t == a) return -1;
  return -2;
}

// On success the caller's error word is left as it was, so it has to be set beforehand; the
// converting constructors zero theirs first.
bool Vdata::getter_ok(int* error_out) const {
  if (error < 0) {
    if (error_out != nullptr) *error_out = error;
    return false;
  }
  return true;
}

namespace {

// Shift JIS stands in as long as no default encoding is set.
code_manager* default_cm() { return std_cm != nullptr ? std_cm : &sjis_cm; }

char* copy_bytes(const char* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(d_alloc(static_cast<std::int32_t>(n + 1)));
  std::memcpy(copy, text, n + 1);
  return copy;
}

l_char* copy_codes(const l_char* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = static_cast<std::size_t>(l_strlen(text));
  auto* copy = static_cast<l_char*>(d_alloc(static_cast<std::int32_t>((n + 1) * sizeof(l_char))));
  std::memcpy(copy, text, (n + 1) * sizeof(l_char));
  return copy;
}

// The conversion rule's last step: the error word to the caller, the
// size from the value when it is not negative.
void finish(Vdata* d, int* error_out, std::int32_t size) {
  // The caller sees the word before it is reset: a positive one is reported but becomes 0 in the
  // object. After a negative one the size is not set.
  if (error_out != nullptr) *error_out = d->error;
  if (d->error >= 0) {
    d->size = size;
    d->error = 0;
  }
}

}  // namespace

l_char* vdata_decode_std(const char* bytes, std::size_t n, std::size_t* count) {
  return decode_to_block(default_cm(), reinterpret_cast<const unsigned char*>(bytes), n, count, __FILE__, __LINE__);
}

// Encodes character by character; the block holds one byte more than the size reported, so two
// one-byte characters give size 2 and a block of 3 with its ending 0.
char* vdata_encode_std(const l_char* codes, std::size_t n, std::size_t* size) {
  code_manager* cm = default_cm();
  std::string out;
  out.reserve(n * 2);
  // One state serves the whole text, so that an encoding with shift sequences can carry its mode
  // from one character to the next.
  void* state = cm->open(nullptr);
  unsigned char buffer[16];
  for (std::size_t i = 0; i < n; ++i) {
    // An encoding whose characters might overrun the buffer is not called at all, and each
    // character then becomes "?".
    int k = cm->max_bytes <= static_cast<int>(sizeof buffer) ? cm->encode(buffer, state, codes[i]) : 0;
    if (k <= 0) out.push_back('?');
    else out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(k));
  }
  // Closing may add final bytes, such as a return to the initial mode, which belong to the text.
  int k = cm->close(buffer, state);
  if (k > 0 && k <= static_cast<int>(sizeof buffer)) out.append(reinterpret_cast<const char*>(buffer), k);
  auto* result = static_cast<char*>(d_alloc(static_cast<std::int32_t>(out.size() + 1)));
  std::memcpy(result, out.data(), out.size());
  result[out.size()] = 0;
  if (size != nullptr) *size = out.size();
  return result;
}

// ---- VdataString

VdataString::VdataString(const char* text, int* error_out, bool init) {
  // Without init the type stays VIM_Vdata, so the destructor's test fails and nothing is freed.
  if (!init) return;
  type = &VIM_VdataString;
  data = copy_bytes(text);
  size = text != nullptr ? static_cast<std::int32_t>(std::strlen(text) + 1) : 0;
  if (error_out != nullptr) *error_out = 0;
}

VdataString::VdataString(Vdata* source, int* error_out, bool init) {
  if (!init) return;
  type = &VIM_VdataString;
  error = 0;
  int r = source != nullptr ? cmp_VIM(source->type, &VIM_VdataString) : -2;
  if (r == 0 || r == 1) {
    // The cast holds because r is 0 or 1 only for this type or one derived from it.
    data = static_cast<VdataString*>(source)->get_VdataString(&error);
    // A source without data returns null and reports no error; the conversion counts that as a
    // failure.
    if (data == nullptr && error == 0) error = -1;
  } else {
    error = -1;  // no convertible ancestor
  }
  finish(this, error_out, data != nullptr ? static_cast<std::int32_t>(std::strlen(text()) + 1) : 0);
}

VdataString::~VdataString() {
  // In a VdataLString this runs after the derived destructor; the type test keeps each buffer to
  // the one destructor that owns it.
  if (type == &VIM_VdataString && data != nullptr) d_f_ree(data);
}

char* VdataString::get_VdataString(int* error_out) {
  if (!getter_ok(error_out)) return nullptr;
  return copy_bytes(text());
}

// ---- VdataLString

void VdataLString::set_codes(l_char* codes) {
  // Takes over the block without copying. Three characters give a size of (3 + 1) x 4 = 16.
  data = codes;
  size = codes != nullptr ? static_cast<std::int32_t>((l_strlen(codes) + 1) * sizeof(l_char)) : 0;
}

VdataLString::VdataLString(const l_char* text, int* error_out, bool init) {
  if (!init) return;
  type = &VIM_VdataLString;
  set_codes(copy_codes(text));
  if (error_out != nullptr) *error_out = 0;
}

VdataLString::VdataLString(const char* text, int* error_out, bool init) {
  if (!init) return;
  type = &VIM_VdataLString;
  set_codes(text != nullptr ? vdata_decode_std(text, std::strlen(text), nullptr) : nullptr);
  if (error_out != nullptr) *error_out = 0;
}

VdataLString::VdataLString(Vdata* source, int* error_out, bool init) {
  if (!init) return;
  type = &VIM_VdataLString;
  error = 0;
  int r = source != nullptr ? cmp_VIM(source->type, &VIM_VdataLString) : -2;
  l_char* codes = nullptr;
  // The same or a derived type hands over codes directly. Of the ancestors only VdataString has
  // bytes to decode; a plain Vdata, though also -1, ends in the error branch.
  if (r == 0 || r == 1) {
    codes = static_cast<VdataLString*>(source)->get_VdataLString(&error);
    if (codes == nullptr && error == 0) error = -1;
  } else if (r == -1 && source->type == &VIM_VdataString) {
    char* bytes = static_cast<VdataString*>(source)->get_VdataString(&error);
    if (bytes != nullptr) {
      codes = vdata_decode_std(bytes, std::strlen(bytes), nullptr);
      d_f_ree(bytes);
    } else if (error == 0) {
      error = -1;
    }
  } else {
    error = -1;
  }
  data = codes;
  finish(this, error_out, codes != nullptr ? static_cast<std::int32_t>((l_strlen(codes) + 1) * sizeof(l_char)) : 0);
}

VdataLString::~VdataLString() {
  if (type == &VIM_VdataLString && data != nullptr) d_f_ree(data);
  data = nullptr;
}

// The inherited getter would run strlen over 32-bit codes and stop at the first zero byte inside a
// character, so this one encodes them.
char* VdataLString::get_VdataString(int* error_out) {
  if (!getter_ok(error_out)) return nullptr;
  if (codes() == nullptr) return nullptr;
  return vdata_encode_std(codes(), static_cast<std::size_t>(l_strlen(codes())), nullptr);
}

l_char* VdataLString::get_VdataLString(int* error_out) {
  if (!getter_ok(error_out)) return nullptr;
  return copy_codes(codes());
}
