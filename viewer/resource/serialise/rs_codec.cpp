// The resource model's side of the resource cache: how an entry is keyed,
// stamped, numbered, written and rebuilt.
#include "viewer/resource/serialise/rs_serialise.h"

namespace {

std::u32string entry_url(const void* entry) {
  const l_char* text = get_url_str2(&static_cast<const resource_entry*>(entry)->entry_url);
  // An entry without URL text gets an empty key; otherwise each character is widened to one
  // char32_t.
  if (text == nullptr) return {};
  std::u32string url;
  for (const l_char* c = text; *c != 0; ++c) url.push_back(static_cast<char32_t>(*c));
  return url;
}

std::int32_t modify_stamp(const void* entry) { return static_cast<const resource_entry*>(entry)->modify; }

void set_file_id(void* entry, std::uint32_t id) {
  // The field is signed, so an id from 0x80000000 up is kept as a negative number: 0xFFFFFFFF
  // becomes -1.
  static_cast<resource_entry*>(entry)->cache_file_id = static_cast<std::int32_t>(id);
}

int encode(const void* entry, std::string* bytes) {
  return _save_resource_to_cache(static_cast<const resource_entry*>(entry), bytes);
}

void* load(const std::string& bytes, rs_cache_request* request) { return _load_resource_from_bytes(bytes, request); }

// The initialisers are positional, so their order must follow the members of rs_entry_codec;
// static storage keeps the installed pointer valid.
const rs_entry_codec kCodec = {entry_url, modify_stamp, set_file_id, encode, load};

}  // namespace

void install_rs_entry_codec() { set_rs_entry_codec(&kCodec); }
