/*
 * Turns the index header into big-endian bytes and back, and derives file paths, tree keys and
 * file sums from ids, URLs and contents. Nothing here opens a file or keeps state between calls.
 * The header encoder and decoder rely on one set of offsets, so a field that moves must move in
 * both. Timer keys are compared as host-order words, so a key in file order has to be swapped
 * before the comparison sees it.
 */
#include "store/rcache/rs_format.h"

#include "store/common/byte_order.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <zlib.h>

void encode_rs_header(const rs_header& header, unsigned char out[kRsHeaderLength]) {
  std::memset(out, 0, kRsHeaderLength);
  put_be16(out, kRsHeaderType);
  put_be16(out + 2, kRsHeaderLength);
  std::memcpy(out + 4, kRsVersion, std::strlen(kRsVersion));
  put_be32(out + 12, header.url_root);
  put_be32(out + 16, header.timer_root);
  put_be32(out + 20, header.entries);
  put_be32(out + 24, header.flags);
  put_be32(out + 28, header.next_id);
}

bool decode_rs_header(const unsigned char bytes[kRsHeaderLength], rs_header* header) {
  if (get_be16(bytes) != kRsHeaderType || get_be16(bytes + 2) != kRsHeaderLength) return false;
  // The compare includes the zero terminator, so a text that merely starts with the version, such
  // as "0.51", is refused.
  if (std::memcmp(bytes + 4, kRsVersion, std::strlen(kRsVersion) + 1) != 0) return false;
  header->url_root = get_be32(bytes + 12);
  header->timer_root = get_be32(bytes + 16);
  header->entries = get_be32(bytes + 20);
  header->flags = get_be32(bytes + 24);
  header->next_id = get_be32(bytes + 28);
  return true;
}

std::uint32_t round_file_id(std::int64_t number) {
  // 0x80000000 masks to 0 and so gives 1, which keeps a counter that runs past the top in range.
  auto id = static_cast<std::uint32_t>(number) & 0x7FFFFFFFu;
  return id == 0 ? 1 : id;
}

// Id 258 gives "f000/f000/f001/f002".
std::string rs_file_stem(std::uint32_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "f%03u/f%03u/f%03u/f%03u", (id >> 24) & 255u, (id >> 16) & 255u, (id >> 8) & 255u,
                id & 255u);
  return text;
}

std::string rs_url_key(std::uint32_t position, const std::u32string& url) {
  // The fill supplies the URL's closing zero word, since only url.size() codes are copied over it.
  std::string key(4 + 4 * (url.size() + 1), '\0');
  std::memcpy(key.data(), &position, 4);
  std::memcpy(key.data() + 4, url.data(), 4 * url.size());
  return key;
}

int cmp_rsc_timer(const void* node_key, const void* key) {
  std::uint32_t a[2], b[2];
  std::memcpy(a, node_key, 8);
  std::memcpy(b, key, 8);
  if (a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
  if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
  return 0;
}

void rsc_timer_endian(void* key, int length) {
  auto* words = static_cast<unsigned char*>(key);
  for (int at = 0; at + 4 <= length && at < 8; at += 4) {
    std::uint32_t unit;
    std::memcpy(&unit, words + at, 4);
    unit = swap_if_needed(unit);
    std::memcpy(words + at, &unit, 4);
  }
}

rs_file_sum rs_sum_of(const std::string& bytes) {
  // Files are written whole from memory, far below 4 GB; the length that
  // would collide with the no-file mark is never reached.
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - at, 1u << 30);
    crc = crc32(crc, data + at, static_cast<uInt>(chunk));
    at += chunk;
  }
  return rs_file_sum{static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(crc)};
}

int rs_sum_slot(const char* suffix) {
  static constexpr const char* kSlots[kRsSumFiles] = {".inf", ".str", ".mta", ".lmp"};
  for (int slot = 0; slot < kRsSumFiles; ++slot)
    if (std::strcmp(suffix, kSlots[slot]) == 0) return slot;
  // Other suffixes, ".mtx" among them, have no slot.
  return -1;
}
