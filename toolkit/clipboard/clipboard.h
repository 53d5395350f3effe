// The clipboard cache: one entry per system scrap type ('TEXT', 'PICT')
// with the bytes last seen, the data object they came from or were made
// into, and the forms in other types already derived from it; and the
// system clipboard behind it.
#pragma once

#include "runtime/scheduler/lock.h"
#include "toolkit/clipboard/vdata.h"

#include <cstdint>

struct clipboard_variation {
  clipboard_variation* next;
  Vdata* data;
};

struct clipboard_list {
  clipboard_list* next = nullptr;
  char* raw = nullptr;  // debug-allocated; null when none
  std::int32_t length = 0;
  Vdata* data = nullptr;  // owned
  clipboard_variation* variations = nullptr;  // owned
  const _VIM* type = nullptr;
};

extern clipboard_list* cbl;
extern SEM* cb_lock;

constexpr int kClipboardLockNumber = 53;

// Creates cb_lock; once, at the toolkit's start.
void init_clipboard();

// These expect cb_lock held.
clipboard_list* search_clipboard(const _VIM* type);
void purge_clipboard(clipboard_list* entry);
void clear_all_data(clipboard_list* entry);
void insert_clipboard_variation(clipboard_list* entry, Vdata* data);
Vdata* check_clipboard_variation(const _VIM* type);
Vdata* delete_clipboard_variation(const _VIM* type);
// Refreshes the entry's raw bytes from the system clipboard; true when
// they changed.
bool get_sys_clipboard(clipboard_list* entry);

// A variation of exactly `type`, made from the text entry when none is
// cached: the way a type below the text types is read from the clipboard.
// With take, the caller receives and owns it. Takes cb_lock itself.
Vdata* read_clipboard_as(const _VIM* type, Vdata* (*convert)(Vdata* source, int* error), bool take);

// The image on the system clipboard as image data (error word -1 when
// there is none or it does not fit an image). Takes cb_lock itself.
VdataImage* read_clipboard_image();

// The system clipboard. Text travels as UTF-8: bytes of the default
// encoding are converted at this boundary only.
class VClipboard {
 public:
  static bool is_data_type_available(std::uint32_t type);
  static void set_data_type(std::uint32_t type, std::int32_t length, const char* bytes, bool reset);
  // The bytes of that type (kept until release_data), or null with length
  // 0 when there are none.
  static const char* get_data_type(std::uint32_t type, std::int32_t& length);
  static void release_data();
  static void set_image(VImage* image, std::int32_t* length, bool reset);

  // Text larger than this is refused (a clear failure, reported).
  static constexpr std::int64_t kTextLimit = 256ll << 20;
};
