// Packing values into a compound record and finding its items again.
#include "matrix/ops/compound_coding.h"

#include "matrix/file/mx_code.h"
#include "matrix/ops/block_type.h"
#include "matrix/types/mx_type.h"
#include "runtime/charcode/code_manager.h"
#include "store/recordlist/recordlist64.h"

#include <cstring>

namespace {

// Most significant byte first, whatever the machine's order: 258 gives six zero bytes, then 1 and
// 2.
void put_be64(std::vector<unsigned char>* out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The length written covers code and payload but not itself: an integer item has 1 + 8 = 9. It
// stands after the code, so a reader must already know how long the code piece is to find it.
void append_item(std::vector<unsigned char>* out, const std::vector<unsigned char>& code,
                 const std::vector<unsigned char>& payload) {
  unsigned char length[kCompressedCodeMax];
  const int n = get_compressed_code64(length, static_cast<std::int64_t>(code.size() + payload.size()));
  out->insert(out->end(), code.begin(), code.end());
  out->insert(out->end(), length, length + n);
  out->insert(out->end(), payload.begin(), payload.end());
}

}  // namespace

int mx_compound_append(std::vector<unsigned char>* out, qn_sexp* value, void* block) {
  std::vector<unsigned char> payload;
  switch (get_type(value)) {
    case SEXP_INTEGER:
      put_be64(&payload, static_cast<std::uint64_t>(as_integer(value)->value));
      append_item(out, {5}, payload);
      return 0;
    case SEXP_FLOATING: {
      // The bits are copied through memcpy, so the double is stored exactly and shares the byte
      // order of integers.
      std::uint64_t bits;
      const double d = as_floating(value)->value;
      std::memcpy(&bits, &d, 8);
      put_be64(&payload, bits);
      append_item(out, {11}, payload);
      return 0;
    }
    case SEXP_STRING: {
      char* text = n_string(&utf8_cm, as_string(value)->text);
      payload.assign(text, text + std::strlen(text));
      append_item(out, {14}, payload);
      return 0;
    }
    // These kinds carry their content in block, which the caller has to supply; the scalar cases
    // above never look at it.
    case SEXP_POINTER:
    case SEXP_RAW:
    case SEXP_PAIR:
      break;
    default:
      return -2;
  }
  if (block == nullptr) return -1;
  if (is_block_record(block)) {
    auto* r = static_cast<const mx_block_record*>(block);
    payload.assign(r->data, r->data + r->length);
    append_item(out, {kMxBlock}, payload);
    return 0;
  }
  const mx_type* t = get_matrix_data_type(vec_code(block));
  if (t == nullptr || t->base == nullptr || t->convert_to_net == nullptr) return -1;
  recordlist64* r = new_recordlist64(1539, 16);
  if (r == nullptr) return -1;
  t->convert_to_net(t, r, block);
  if (setup_recordlist64(r) != 0) {
    free_recordlist64(r);
    return -1;
  }
  // Runs after setup_recordlist64 has succeeded. The first 16 bytes of data are left out, and as
  // the end is counted from the start of data, the payload is header.length - 16 bytes. It is
  // copied before the list is freed.
  payload.assign(r->data + 16, r->data + r->header.length);
  free_recordlist64(r);
  const auto* b = static_cast<const unsigned char*>(block);
  // Two code bytes here, against one for the other items; the reader tells them apart by
  // kMxVectorFlag in the first.
  append_item(out, {b[1], b[2]}, payload);
  return 0;
}

// The payload pointers found lead into bytes, so that buffer must outlive the items. An empty
// record is valid and adds none; on false, items found before the broken one stay in the vector.
bool mx_compound_items(std::vector<mx_compound_item>* items, const unsigned char* bytes, std::size_t length) {
  std::size_t at = 0;
  while (at < length) {
    const int code = bytes[at];
    const std::size_t piece = (code & kMxVectorFlag) != 0 ? 2 : 1;
    if (length - at < piece) return false;
    at += piece;
    std::int64_t total = 0;
    const int n = get_uncompressed_code64(&total, bytes + at, length - at);
    // A total below the code piece would make the subtraction below wrap to a huge size. A length
    // of 9 after code 5 leaves 9 - 1 = 8 payload bytes.
    if (n < 0 || total < static_cast<std::int64_t>(piece)) return false;
    at += static_cast<std::size_t>(n);
    const auto size = static_cast<std::uint64_t>(total) - piece;
    // Compared with the bytes left, not as at + size, so a huge length cannot overflow the sum.
    if (size > length - at) return false;
    items->push_back({code, bytes + at, static_cast<std::size_t>(size)});
    at += static_cast<std::size_t>(size);
  }
  return true;
}
