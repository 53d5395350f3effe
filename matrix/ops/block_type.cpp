// The block element type: byte records with their length.
#include "matrix/ops/block_type.h"

#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

#include <cstring>

namespace {

// Puts the record and its bytes into one allocation: 100 bytes take 16 + 100 = 116. The data
// pointer aims into that same memory, so freeing the record frees the bytes, and a bytewise copy
// of the record would still point at the old one. Only collected memory gets the gc_text marker.
mx_block_record* record_with_copy(const unsigned char* bytes, std::size_t length, int kind, const char* file,
                                  int line) {
  const std::int64_t size = static_cast<std::int64_t>(sizeof(mx_block_record) + length);
  void* memory = xx_atype_alloc(size, kind, kind == kAllocCollected ? reinterpret_cast<void*>(&gc_text) : nullptr,
                                file, line);
  if (memory == nullptr) return nullptr;
  auto* r = static_cast<mx_block_record*>(memory);
  r->header[0] = 0;
  // is_block_record tests this byte to tell the record from a vector block.
  r->header[1] = kMxBlock;
  r->header[2] = r->header[3] = 0;
  r->length = static_cast<std::int32_t>(length);
  r->data = static_cast<unsigned char*>(memory) + sizeof(mx_block_record);
  // With length 0 nothing is copied, so bytes may be null then; data points just past the record
  // and must not be read.
  if (length > 0) std::memcpy(r->data, bytes, length);
  return r;
}

// Counts the payload alone, without the 16 bytes of the record, and gives 0 for null.
std::int64_t block_get_size(const mx_type*, const void* data) {
  return data == nullptr ? 0 : static_cast<const mx_block_record*>(data)->length;
}

// *owned tells the caller who holds the result: 0 for a pointer's target, which is borrowed, 1 for
// a raw value, whose bytes are copied into a new record the caller has to release.
void* block_sexp2md(int* owned, const mx_type*, qn_sexp* value) {
  if (owned != nullptr) *owned = 0;
  if (get_type(value) == SEXP_POINTER) return as_pointer(value)->target;
  if (get_type(value) != SEXP_RAW) return nullptr;
  qn_raw* raw = as_raw(value);
  if (owned != nullptr) *owned = 1;
  return record_with_copy(raw->data, static_cast<std::size_t>(raw->length), kAllocDebug, __FILE__, __LINE__);
}

qn_sexp* block_md2sexp(const mx_type*, void* data) { return get_ptr(data, nullptr); }

// Length decides first and content only between equal lengths, so the order is not alphabetical:
// two bytes FF FF come before three bytes 00 00 00.
int block_cmp(const mx_type*, const void* a, const void* b) {
  auto* x = static_cast<const mx_block_record*>(a);
  auto* y = static_cast<const mx_block_record*>(b);
  if (x->length != y->length) return x->length < y->length ? -1 : 1;
  const int c = std::memcmp(x->data, y->data, static_cast<std::size_t>(x->length));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void* block_alloc(const mx_type*, int kind, const void* source, void*, const char* file, int line) {
  // Only the low four bits name the allocation kind; a value outside the known range is a
  // programming error and stops the program.
  const int k = kind & 15;
  if (k < kAllocSystem || k > kAllocDebug) er_panic("mxt_alloc_vector");
  auto* s = static_cast<const mx_block_record*>(source);
  // A null source makes an empty record rather than a failure.
  return record_with_copy(s != nullptr ? s->data : nullptr, s != nullptr ? static_cast<std::size_t>(s->length) : 0, k,
                          file, line);
}

void* block_alloc_copy(const mx_type* t, const void* source, int kind, void* pool) {
  return block_alloc(t, kind, source, pool, __FILE__, __LINE__);
}

}  // namespace

// The entries are positional and must follow the member order of mx_type. A null entry is an
// operation byte records do not offer, so code working on any type tests it before the call, as
// mxAdd does with add.
const mx_type mx_type_block = {
    kMxBlock, nullptr, block_get_size, block_sexp2md, block_md2sexp, block_cmp, nullptr, block_alloc_copy,
    block_alloc, mxt_free_data, nullptr, nullptr, nullptr, nullptr, mxt_endian_nothing, mxt_endian_nothing,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

mx_block_record* new_collected_block(const unsigned char* bytes, std::size_t length) {
  return record_with_copy(bytes, length, kAllocCollected, __FILE__, __LINE__);
}

mx_block_record* block_record_of(qn_sexp* value) {
  // A pointer's record is handed out as it is, not copied, and only after its type byte was
  // checked.
  if (get_type(value) == SEXP_POINTER) {
    void* p = as_pointer(value)->target;
    return is_block_record(p) ? static_cast<mx_block_record*>(p) : nullptr;
  }
  // The raw bytes are taken as payload whatever they contain, and the copy does not depend on the
  // raw value afterwards.
  if (get_type(value) == SEXP_RAW) {
    qn_raw* raw = as_raw(value);
    return new_collected_block(raw->data, static_cast<std::size_t>(raw->length));
  }
  return nullptr;
}
