// Typed clipboard data: one value of one data type, the types forming a
// single-inheritance chain, and values converting into an ancestor's or a
// descendant's type where the types allow it.
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

struct VImage;

// One static record per type; types are compared by address.
struct _VIM {
  const _VIM* parent;
  std::uint32_t scrap_type;  // the system scrap type, 0 when none of its own
};

constexpr std::uint32_t kScrapText = 0x54455854;   // 'TEXT'
constexpr std::uint32_t kScrapPicture = 0x50494354;  // 'PICT'

extern const _VIM VIM_Vdata;
extern const _VIM VIM_VdataString;
extern const _VIM VIM_VdataLString;
extern const _VIM VIM_VdataImage;

// 0 the same; 1 when a derives from b; -1 when a is an ancestor of b; -2
// unrelated (checked in that order).
int cmp_VIM(const _VIM* a, const _VIM* b);

class Vdata {
 public:
  void* data = nullptr;
  std::int32_t size = 0;
  std::int32_t error = 0;
  const _VIM* type = &VIM_Vdata;

  Vdata() = default;
  Vdata(const Vdata&) = delete;
  Vdata& operator=(const Vdata&) = delete;

  virtual std::int32_t get_size() { return size; }
  // Puts the data on the clipboard, which then owns `source` (or this
  // object when source is null).
  virtual void store_into_clipboard(Vdata*) {}
  virtual ~Vdata() = default;

 protected:
  // Stores a negative error word through the pointer and answers whether
  // a getter may return the value.
  bool getter_ok(int* error_out) const;
};

// Bytes of the default encoding ending in a 0 byte; size = length + 1.
class VdataString : public Vdata {
 public:
  VdataString(const char* text, int* error = nullptr, bool init = true);
  VdataString(Vdata* source, int* error = nullptr, bool init = true);
  void store_into_clipboard(Vdata* source) override;
  ~VdataString() override;
  // A new debug-allocated copy; null (with the error word) on failure.
  virtual char* get_VdataString(int* error);
  const char* text() const { return static_cast<const char*>(data); }

  // The text entry of the clipboard cache refreshed from the system
  // clipboard (the caller holds cb_lock).
  static struct clipboard_list* get_clipboard();

 protected:
  VdataString() = default;
};

// 32-bit characters ending in a 0 character; size = (characters + 1) x 4.
class VdataLString : public VdataString {
 public:
  VdataLString(const l_char* text, int* error = nullptr, bool init = true);
  VdataLString(const char* text, int* error = nullptr, bool init = true);
  VdataLString(Vdata* source, int* error = nullptr, bool init = true);
  void store_into_clipboard(Vdata* source) override;
  ~VdataLString() override;
  char* get_VdataString(int* error) override;
  virtual l_char* get_VdataLString(int* error);
  const l_char* codes() const { return static_cast<const l_char*>(data); }

 protected:
  VdataLString() = default;
  void set_codes(l_char* codes);
};

// One reference to an image; size = width x height x 4.
class VdataImage : public Vdata {
 public:
  VdataImage(VImage* image, int* error = nullptr, bool init = true);
  VdataImage(Vdata* source, int* error = nullptr, bool init = true);
  void store_into_clipboard(Vdata* source) override;
  ~VdataImage() override;
  virtual VImage* get_VdataImage(int* error);
  VImage* image() const { return static_cast<VImage*>(data); }
};

// Byte text of the default encoding into internal codes and back (debug
// allocated); codes the encoding cannot carry become "?".
l_char* vdata_decode_std(const char* bytes, std::size_t n, std::size_t* count);
char* vdata_encode_std(const l_char* codes, std::size_t n, std::size_t* size);
