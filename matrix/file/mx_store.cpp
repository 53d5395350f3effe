// Record helpers of matrix files over the 64-bit store, and the bounded
// reading of stored blocks.
#include "matrix/file/mx_file.h"
#include "matrix/types/string_types.h"

#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"

#include <cstring>

// Builds, places and reads records with a 16-byte header, the type at 0 and the total length at 8,
// both big-endian, and turns stored blocks into memory blocks. A new record comes zeroed, to be
// filled from byte 16, handed to mx_place_record and freed by the caller. Reading checks type and
// length and reports the body size, which mx_block_from_net uses as the limit for whatever sizes
// the stored bytes claim.
unsigned char* mx_new_record(std::uint16_t type, std::uint64_t body) {
  auto* record = static_cast<unsigned char*>(d_calloc(1, static_cast<std::int32_t>(16 + body)));
  put_be16(record, type);
  put_be64(record + 8, 16 + body);
  return record;
}

// Writes the record over the old one when type and length both match, otherwise into new space.
// Returns the position used, or 0 on failure; the caller must store the result, as it may differ
// from old. The record buffer stays the caller's.
std::uint64_t mx_place_record(pdb64* db, std::uint64_t old, unsigned char* record) {
  const std::uint64_t length = get_be64(record + 8);
  std::uint64_t at = 0;
  if (old != 0) {
    unsigned char* head = read_filespace64f_header(db, old);
    const bool same_type = head != nullptr && get_be16(head) == get_be16(record);
    // An equal length lets the record keep its place, so positions that point to it stay valid.
    if (same_type && get_be64(head + 8) == length) at = old;
    if (head != nullptr) d_f_ree(head);
    // Only a record of its own type is freed: the position may come from
    // a damaged file.
    if (at == 0 && same_type) free_filespace64(db, old);
  }
  if (at == 0) {
    pdb64_logical_header header{};
    header.type = get_be16(record);
    header.length = length;
    at = alloc_filespace64(db, &header);
    if (at == 0) return 0;
  }
  return write_filespace64f(db, at, record) > 0 ? at : 0;
}

// Returns the whole record, header included, for the caller to free with d_f_ree, or null. *body
// is set only on success.
unsigned char* mx_read_record(pdb64* db, std::uint64_t position, std::uint16_t type, std::uint64_t* body) {
  if (position == 0) return nullptr;
  unsigned char* record = read_filespace64f(db, position);
  if (record == nullptr) return nullptr;
  const std::uint64_t length = get_be64(record + 8);
  // A length below 16 would make the unsigned subtraction below wrap to a huge body size.
  if (get_be16(record) != type || length < 16) {
    d_f_ree(record);
    return nullptr;
  }
  *body = length - 16;
  return record;
}

namespace {

// The bytes a stored vector block takes, or -1 when its header is damaged,
// names another type or claims more than `available`.
std::int64_t stored_vector_size(const mx_type* t, const unsigned char* bytes, std::uint64_t available) {
  if (available < 4) return -1;
  // The header size is a signed byte: a stored 200 reads as -56 and fails the test below.
  const std::int32_t h = static_cast<std::int8_t>(bytes[0]);
  const std::int32_t code = static_cast<std::int8_t>(bytes[1]);
  const std::int32_t n = static_cast<std::int16_t>(get_be16(bytes + 2));
  // The header needs 4 bytes plus 4 for each dimension, so two dimensions need h of at least 12.
  if (code != t->code || n < 0 || n > 16 || h < 4 + 4 * n || static_cast<std::uint64_t>(h) > available) return -1;
  if (t->base == nullptr) return -1;
  const std::uint64_t room = available - static_cast<std::uint64_t>(h);
  std::uint64_t count = 1;
  for (int i = 0; i < n; ++i) {
    const std::int32_t s = static_cast<std::int32_t>(get_be32(bytes + 4 + 4 * i));
    if (s < 0) return -1;
    // Dividing instead of multiplying keeps count from overflowing. The limit allows for bit
    // elements, eight to a byte: with room 10 it is 88, so a first dimension of 100 is refused. A
    // zero dimension skips the division and makes the count 0.
    if (s != 0 && count > (room * 8 + 8) / static_cast<std::uint64_t>(s)) return -1;
    count *= static_cast<std::uint64_t>(s);
  }
  // Bits are packed, so 9 of them take (9 + 7) / 8 = 2 bytes; other elements take their base size
  // each.
  const std::uint64_t data =
      (t->code & 15) == kMxBit ? (count + 7) / 8 : count * static_cast<std::uint64_t>(t->base->get_size(t->base, nullptr));
  if (data > room) return -1;
  return h + static_cast<std::int64_t>(data);
}

}  // namespace

namespace {

// Goes through memcpy because the data need not be aligned for Word.
template <typename Word>
void swap_words(unsigned char* data, std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k) {
    Word w;
    std::memcpy(&w, data + k * static_cast<std::int64_t>(sizeof w), sizeof w);
    w = swap_if_needed(w);
    std::memcpy(data + k * static_cast<std::int64_t>(sizeof w), &w, sizeof w);
  }
}

// The stored form of a plain numeric or RGB vector in host order, in one
// pass over words rather than one call per element.
void* plain_vector_to_host(const mx_type* t, const unsigned char* bytes, std::int64_t size) {
  // size must come from stored_vector_size, which has already checked the header and dimensions
  // against the stored bytes. Nothing is checked again here.
  void* block = xx_atype_alloc(size, kAllocDebug, nullptr, __FILE__, __LINE__);
  if (block == nullptr) return nullptr;
  auto* b = static_cast<unsigned char*>(block);
  std::memcpy(b, bytes, static_cast<std::size_t>(size));
  const int n = static_cast<std::int16_t>(get_be16(b + 2));
  std::int16_t dims = static_cast<std::int16_t>(n);
  std::memcpy(b + 2, &dims, 2);
  // The dimension count and sizes are turned in place, each read as big-endian and written back in
  // host order.
  for (int i = 0; i < n; ++i) {
    const std::int32_t s = static_cast<std::int32_t>(get_be32(b + 4 + 4 * i));
    std::memcpy(b + 4 + 4 * i, &s, 4);
  }
  const std::int64_t e = t->base->get_size(t->base, nullptr);
  // Only the data behind the header counts: a 2 by 2 vector of 4-byte elements with a 12-byte
  // header has size 28, giving (28 - 12) / 4 = 4 words.
  const std::int64_t count = (size - vec_h(b)) / e;
  unsigned char* data = b + vec_h(b);
  // One-byte elements match none of these cases and need no swap.
  if (e == 2) swap_words<std::uint16_t>(data, count);
  else if (e == 4) swap_words<std::uint32_t>(data, count);
  else if (e == 8) swap_words<std::uint64_t>(data, count);
  return block;
}

}  // namespace

// Checks that the stored block fits in available before converting it, because convert_to_host is
// given no length. Returns null for a block that does not fit or a type that cannot be read.
void* mx_block_from_net(const mx_type* t, const unsigned char* bytes, std::uint64_t available) {
  if (t == nullptr || t->convert_to_host == nullptr) return nullptr;
  if (t->code == (kMxString | kMxVectorFlag)) {
    if (stored_stringv_size(bytes, available) < 0) return nullptr;
    return t->convert_to_host(t, bytes, kAllocDebug, nullptr);
  }
  if (t->code == kMxString) {
    // A plain string carries no length, so its closing zero must lie within the available bytes.
    if (available == 0 || std::memchr(bytes, 0, available) == nullptr) return nullptr;
    return t->convert_to_host(t, bytes, kAllocDebug, nullptr);
  }
  if ((t->code & kMxVectorFlag) != 0) {
    const std::int64_t size = stored_vector_size(t, bytes, available);
    if (size < 0) return nullptr;
    const std::int64_t e = t->base->get_size(t->base, nullptr);
    // The quick path is taken only for types that use the standard converter and vector routine; a
    // type with its own, or with bit elements, goes through convert_to_host below.
    if (t->convert_to_host == mxt_convert_basic_to_host && t->endian_to_host == mxt_endian_vector_to_host &&
        (t->code & 15) != kMxBit && (e == 1 || e == 2 || e == 4 || e == 8))
      return plain_vector_to_host(t, bytes, size);
  } else if (t->code <= kMxRgb) {
    // Fixed-size elements: their size does not depend on the data.
    if (static_cast<std::uint64_t>(t->get_size(t, nullptr)) > available) return nullptr;
  } else {
    // Codes above kMxRgb that are neither strings nor vectors have no size check here and are
    // refused.
    return nullptr;
  }
  return t->convert_to_host(t, bytes, kAllocDebug, nullptr);
}
