// The cache entries, the stores into the clipboard and the refresh of the
// text entry from the system clipboard.
#include "toolkit/clipboard/clipboard.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "toolkit/image/vimage.h"

#include <cstring>

clipboard_list* cbl = nullptr;
SEM* cb_lock = nullptr;

void init_clipboard() {
  if (cb_lock == nullptr) i_new_lock(&cb_lock, kClipboardLockNumber);
}

clipboard_list* search_clipboard(const _VIM* type) {
  for (clipboard_list* e = cbl; e != nullptr; e = e->next)
    if (e->type == type) return e;
  if (type->scrap_type == 0) return nullptr;
  auto* entry = new clipboard_list;
  entry->type = type;
  entry->next = cbl;
  cbl = entry;
  return entry;
}

void clear_all_data(clipboard_list* entry) {
  while (clipboard_variation* v = entry->variations) {
    entry->variations = v->next;
    delete v->data;
    delete v;
  }
}

void purge_clipboard(clipboard_list* entry) {
  if (entry->raw != nullptr) d_f_ree(entry->raw);
  entry->raw = nullptr;
  entry->length = 0;
  delete entry->data;
  entry->data = nullptr;
  clear_all_data(entry);
}

void insert_clipboard_variation(clipboard_list* entry, Vdata* data) {
  entry->variations = new clipboard_variation{entry->variations, data};
}

namespace {

// The first variation of exactly `type` in the entries of related types,
// as the link that points at it.
clipboard_variation** find_variation(const _VIM* type) {
  for (clipboard_list* e = cbl; e != nullptr; e = e->next) {
    if (cmp_VIM(e->type, type) == -2) continue;
    for (clipboard_variation** link = &e->variations; *link != nullptr; link = &(*link)->next)
      if ((*link)->data->type == type) return link;
  }
  return nullptr;
}

char* copy_raw(const char* bytes, std::int32_t length) {
  auto* raw = static_cast<char*>(d_alloc(length > 0 ? length : 1));
  if (length > 0) std::memcpy(raw, bytes, static_cast<std::size_t>(length));
  return raw;
}

// The text without the 0 byte that ends what this program stores, which
// the system clipboard never carries.
std::int32_t text_length(const char* bytes, std::int32_t length) {
  return length > 0 && bytes[length - 1] == 0 ? length - 1 : length;
}

class ClipboardGuard {
 public:
  ClipboardGuard() { i_lock_task(cb_lock); }
  ~ClipboardGuard() { i_unlock_task(cb_lock, "cb_lock"); }
};

}  // namespace

Vdata* check_clipboard_variation(const _VIM* type) {
  clipboard_variation** link = find_variation(type);
  return link != nullptr ? (*link)->data : nullptr;
}

Vdata* delete_clipboard_variation(const _VIM* type) {
  clipboard_variation** link = find_variation(type);
  if (link == nullptr) return nullptr;
  clipboard_variation* node = *link;
  *link = node->next;
  Vdata* data = node->data;
  delete node;
  return data;
}

bool get_sys_clipboard(clipboard_list* entry) {
  if (!VClipboard::is_data_type_available(kScrapText)) return false;
  std::int32_t length = 0;
  const char* bytes = VClipboard::get_data_type(kScrapText, length);
  if (bytes == nullptr) length = 0;  // an empty text
  // Compared without the final 0 byte of a text this program stored, so
  // that the stored object itself serves the next read.
  if (entry->raw != nullptr && text_length(entry->raw, entry->length) == length &&
      (length == 0 || std::memcmp(entry->raw, bytes, static_cast<std::size_t>(length)) == 0)) {
    VClipboard::release_data();
    return false;
  }
  if (entry->raw != nullptr) d_f_ree(entry->raw);
  entry->raw = copy_raw(bytes, length);
  entry->length = length;
  VClipboard::release_data();
  return true;
}

clipboard_list* VdataString::get_clipboard() {
  clipboard_list* entry = search_clipboard(&VIM_VdataString);
  if (!get_sys_clipboard(entry)) return entry;
  delete entry->data;
  entry->data = nullptr;
  clear_all_data(entry);
  // Made from a copy with a 0 byte appended (the raw bytes may have none;
  // an empty text has no last byte to look at).
  auto* text = static_cast<char*>(d_alloc(entry->length + 1));
  if (entry->length > 0) std::memcpy(text, entry->raw, static_cast<std::size_t>(entry->length));
  text[entry->length] = 0;
  entry->data = new VdataString(text);
  d_f_ree(text);
  return entry;
}

void VdataString::store_into_clipboard(Vdata* source) {
  ClipboardGuard guard;
  Vdata* owner = source != nullptr ? source : this;
  VdataString* text = this;
  VdataString* temporary = nullptr;
  if (source != nullptr) {
    int error = 0;
    temporary = new VdataString(source, &error);
    if (error < 0) er_panic("store_into_clipboard");
    text = temporary;
  }
  clipboard_list* entry = search_clipboard(&VIM_VdataString);
  // The entry may hold the object being stored: it is not deleted.
  if (entry->data == owner) entry->data = nullptr;
  purge_clipboard(entry);
  entry->data = owner;
  entry->length = text->size;
  entry->raw = copy_raw(text->text(), text->size);
  delete temporary;
  VClipboard::set_data_type(kScrapText, entry->length, entry->raw, true);
}

void VdataLString::store_into_clipboard(Vdata* source) {
  Vdata* owner = source != nullptr ? source : this;
  int error = 0;
  auto* text = new VdataString(owner, &error);
  if (error < 0) {
    delete text;
    return;
  }
  text->store_into_clipboard(owner);
  delete text;
}

void VdataImage::store_into_clipboard(Vdata* source) {
  ClipboardGuard guard;
  Vdata* owner = source != nullptr ? source : this;
  VdataImage* image_data = this;
  VdataImage* temporary = nullptr;
  if (source != nullptr) {
    int error = 0;
    temporary = new VdataImage(source, &error);
    if (error < 0) er_panic("store_into_clipboard");
    image_data = temporary;
  }
  clipboard_list* entry = search_clipboard(&VIM_VdataImage);
  if (entry->data == owner) entry->data = nullptr;
  purge_clipboard(entry);
  entry->data = owner;
  VImage* image = v_image_ref(image_data->image());
  delete temporary;
  VClipboard::set_image(image, &entry->length, true);
  v_image_unref(image);
}

Vdata* read_clipboard_as(const _VIM* type, Vdata* (*convert)(Vdata* source, int* error), bool take) {
  ClipboardGuard guard;
  // The text is refreshed first: a variation cached from a text another
  // program has replaced since must not be served (the refresh clears the
  // variations of a changed text and costs one comparison otherwise).
  clipboard_list* entry = VdataString::get_clipboard();
  Vdata* found = check_clipboard_variation(type);
  if (found == nullptr) {
    if (entry->data == nullptr) return nullptr;
    int error = 0;
    Vdata* made = convert(entry->data, &error);
    if (made == nullptr || error < 0) {
      delete made;
      return nullptr;
    }
    insert_clipboard_variation(entry, made);
    found = made;
  }
  return take ? delete_clipboard_variation(type) : found;
}
