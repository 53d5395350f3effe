// The shared implementations of the descriptors' slots: allocation in the
// four kinds, copy and free, byte order, the saturating store of a 64-bit
// integer, and printing into an output piece list.
#include "lang/heap/heap.h"
#include "matrix/core/matrix.h"
#include "matrix/types/mx_type.h"
#include "matrix/types/mxc_pool.h"
#include "runtime/fields/byte_order.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "store/recordlist/recordlist64.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Provides the common behavior that type descriptors plug into their slots, with the allocation
// kind chosen at run time. Allocation goes through one switch over the kinds; the copying
// allocators ask the descriptor for a size, get a block there and fill it through the descriptor's
// own copy slot. Vector functions work on a header followed by elements and leave each element to
// the base type. For transport, data is copied first and then byte-swapped in place, so the source
// keeps its order. Printing appends text pieces to a list that free_matrix_string_buffer later
// releases.
void* xx_atype_alloc(std::int64_t size, int kind, void* pool_or_mark, const char* file, int line) {
  // A block larger than one allocation can hold is refused, not truncated.
  if (kind >= kAllocSystem && kind <= kAllocPool && (size < 0 || size > kMaxMatrixBlockBytes)) return nullptr;
  // The meaning of pool_or_mark depends on the kind: a mark function for collected memory, a pool
  // for pool memory, unused for the other two.
  switch (kind) {
    case kAllocSystem:
      // malloc(0) may return null, which callers would take for a failure, so at least one byte is
      // requested.
      return std::malloc(static_cast<std::size_t>(size > 0 ? size : 1));
    case kAllocCollected:
      return xx_mmalloc(size, reinterpret_cast<gc_mark_func>(pool_or_mark), file, line);
    case kAllocDebug:
      return xx_d_alloc(static_cast<std::int32_t>(size), file, line);
    case kAllocPool:
      return xx_mxc_alloc(static_cast<mxc_pool*>(pool_or_mark), size, file, line);
    default:
      er_panic("atype_alloc");
  }
}

namespace {

// Lets callers pass a pool without regard to the kind: a collected block gets the mark function
// gc_text in its place.
void* kind_argument(int kind, void* pool) {
  return kind == kAllocCollected ? reinterpret_cast<void*>(&gc_text) : pool;
}

}  // namespace

void* mxt_alloc_copy(const mx_type* t, const void* source, int kind, void* pool) {
  std::int64_t size = t->get_size(t, source);
  // The size comes from the source, so types of varying length work too: the text "abc" gets 4
  // bytes.
  void* block = xx_atype_alloc(size, kind, kind_argument(kind, pool), __FILE__, __LINE__);
  if (block != nullptr) t->copy(t, block, source, kind, pool);
  return block;
}

// With a null source the block is zeroed, and its size is what get_size reports for null, so this
// suits types of fixed size.
void* xx_mxt_alloc_data(const mx_type* t, int kind, const void* source, void* pool, const char* file, int line) {
  std::int64_t size = t->get_size(t, source);
  void* block = xx_atype_alloc(size, kind, kind_argument(kind, pool), file, line);
  if (block == nullptr) return nullptr;
  if (source != nullptr)
    t->copy(t, block, source, kind, pool);
  else
    std::memset(block, 0, static_cast<std::size_t>(size));
  return block;
}

void* xx_mxt_alloc_vector(const mx_type* t, int kind, const void* shape_pointer, void* pool, const char* file,
                          int line) {
  const auto* shape = static_cast<const vector_shape*>(shape_pointer);
  const mx_type* base = t->base;
  int e = static_cast<int>(base->get_size(base, nullptr));
  int n = shape->dimensions;
  // The header is padded to a multiple of the element size. For two dimensions of 8-byte elements
  // it grows from 12 to 16 bytes.
  std::int32_t h = vector_header_length(n, e);
  std::int64_t count = 1;
  for (int i = 0; i < n && count >= 0; ++i) {
    std::int32_t s = shape->sizes[i];
    // Dividing the limit before multiplying keeps the product from overflowing, and the test for 0
    // avoids a division by zero. A refused shape turns count into -1, which also ends the loop.
    count = s < 0 || (s != 0 && count > kMaxMatrixBlockBytes / s) ? -1 : count * s;
  }
  std::int64_t size = count < 0 ? -1 : h + count * e;
  // An unknown kind panics even when the shape is bad, so a wrong kind is not mistaken for a
  // refused size.
  if (count < 0 || count > kMaxMatrixBlockBytes || size > kMaxMatrixBlockBytes) {
    if (kind < kAllocSystem || kind > kAllocPool) er_panic("mxt_alloc_vector");
    return nullptr;
  }
  void* block;
  switch (kind) {
    case kAllocSystem:
    case kAllocCollected:
    case kAllocDebug:
      block = xx_atype_alloc(size, kind, kind_argument(kind, pool), file, line);
      break;
    case kAllocPool:
      // A pool given as argument takes precedence over the one in the shape.
      block = xx_mxc_alloc(static_cast<mxc_pool*>(pool != nullptr ? pool : shape->pool), size, file, line);
      break;
    default:
      er_panic("mxt_alloc_vector");
  }
  if (block == nullptr) return nullptr;
  auto* bytes = static_cast<unsigned char*>(block);
  // Header length and code take one byte each, then come the dimension count in 16 bits and the
  // sizes in 32 bits, all in host order.
  bytes[0] = static_cast<unsigned char>(h);
  bytes[1] = static_cast<unsigned char>(t->code);
  std::int16_t dims = static_cast<std::int16_t>(n);
  std::memcpy(bytes + 2, &dims, 2);
  if (n > 0) std::memcpy(bytes + 4, shape->sizes, 4 * static_cast<std::size_t>(n));
  // Without a fill the elements stay as the allocator delivered them.
  if (shape->fill != nullptr)
    for (std::int64_t k = 0; k < count; ++k) base->copy(base, bytes + h + k * e, shape->fill, kind, pool);
  return block;
}

// Sizes a vector for the block that holds the position in code, where code[0] is the level and the
// rest are coordinates. With level 1, divide_bits 1 and block_bits 2, coordinate 13 becomes 6, in
// the block from 4 to 8. If the level ends at 7, the size is 3.
void* mxt_alloc_vector_by_dim_code(matrix* m, const mx_type* t, int kind, const dim_code* code, const void* fill) {
  int n = m->dimension_count;
  std::int64_t level = code[0];
  if (level < 0 || level >= m->total_levels) return nullptr;
  std::vector<std::int32_t> sizes(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::int64_t p = code[1 + i] >> (level * m->divide_bits[i]);
    std::int64_t start = p & ~((std::int64_t{1} << m->block_bits[i]) - 1);
    if (m->block_bits[i] > 30) return nullptr;  // no block is that large
    std::int64_t end = start + (std::int64_t{1} << m->block_bits[i]);
    std::int64_t extent = static_cast<std::int64_t>(m->level_sizes[level][i]);
    if (end > extent) end = extent;
    std::int64_t size = end - start;
    // The position lies in a block that starts at or beyond the end of this level.
    if (size <= 0) return nullptr;
    // Added after clipping, so a block at the level's edge gets the extra element too: 3 becomes
    // 4.
    if ((m->options & kOptionOverlap) != 0) ++size;
    sizes[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(size);
  }
  vector_shape shape{n, sizes.data(), fill, nullptr};
  return t->alloc(t, kind, &shape, nullptr, __FILE__, __LINE__);
}

// The block does not tell its kind, so this is for memory that d_f_ree accepts, as from
// kAllocDebug.
void mxt_free_data(const mx_type*, void* data) {
  if (data != nullptr) d_f_ree(data);
}

// Copies header and elements in one piece, so it does not suit elements that own memory. The
// ranges may overlap.
void mxt_vector_copy(const mx_type* t, void* destination, const void* source, int, void*) {
  std::memmove(destination, source, static_cast<std::size_t>(t->get_size(t, source)));
}

std::int64_t mxt_vector_get_size(const mx_type* t, const void* block) {
  return vec_h(block) + vec_count(block) * t->base->get_size(t->base, nullptr);
}

void* mxt_vector_sexp2md(int* owned, const mx_type* t, qn_sexp* value) {
  void* block = vector_block_of(t, value);
  // owned is written just on success, and then says that the block still belongs to the value.
  if (block != nullptr && owned != nullptr) *owned = 0;
  return block;
}

// A copy of the block in a raw value: the value lives on its own, whatever
// happens to the node the block came from.
qn_sexp* mxt_vector_md2sexp(const mx_type* t, void* block) {
  return get_raw(block, static_cast<std::int32_t>(t->get_size(t, block)));
}

// Fills the slot for types without a byte order, so that conversions can call it without testing
// for null.
void mxt_endian_nothing(void*) {}

namespace {

// Swapping twice restores the value, so one function serves both directions. With endian_flag at 0
// nothing is moved.
template <int N>
void reverse_bytes(void* data) {
  if (endian_flag == 0) return;
  auto* b = static_cast<unsigned char*>(data);
  std::reverse(b, b + N);
}

}  // namespace

void mxt_endian_int16(void* data) { reverse_bytes<2>(data); }
void mxt_endian_int32(void* data) { reverse_bytes<4>(data); }
void mxt_endian_int64(void* data) { reverse_bytes<8>(data); }

// The order matters: the dimension count must be in host order before it bounds the loop over the
// sizes, and the sizes before vec_count can find the elements. The first two header bytes are
// single bytes and stay as they are.
void mxt_endian_vector_to_host(void* block) {
  auto* b = static_cast<unsigned char*>(block);
  reverse_bytes<2>(b + 2);
  int n = vec_dims(block);
  for (int i = 0; i < n; ++i) reverse_bytes<4>(b + 4 + 4 * i);
  const mx_type* t = get_matrix_data_type(vec_code(block));
  if (t == nullptr || t->base == nullptr || (t->code & 15) == kMxBit) return;
  std::int64_t e = t->base->get_size(t->base, nullptr);
  std::int64_t count = vec_count(block);
  for (std::int64_t k = 0; k < count; ++k) t->base->endian_to_host(b + vec_h(block) + k * e);
}

// Runs in the opposite order to mxt_endian_vector_to_host: elements first, then sizes, then the
// dimension count, since the header must stay readable until the elements are done.
void mxt_endian_vector_to_net(void* block) {
  auto* b = static_cast<unsigned char*>(block);
  int n = vec_dims(block);
  const mx_type* t = get_matrix_data_type(vec_code(block));
  if (t != nullptr && t->base != nullptr && (t->code & 15) != kMxBit) {
    std::int64_t e = t->base->get_size(t->base, nullptr);
    std::int64_t count = vec_count(block);
    for (std::int64_t k = 0; k < count; ++k) t->base->endian_to_net(b + vec_h(block) + k * e);
  }
  for (int i = 0; i < n; ++i) reverse_bytes<4>(b + 4 + 4 * i);
  reverse_bytes<2>(b + 2);
}

// Measures a block still in network order without changing it, by swapping header fields in a
// small buffer. One dimension of 3 with 4-byte elements gives 8 + 12 = 20; 10 bits take (10 + 7) /
// 8 = 2 bytes after the header.
std::int64_t get_size_endian(const void* block) {
  auto* b = static_cast<const unsigned char*>(block);
  unsigned char field[4];
  std::memcpy(field, b + 2, 2);
  if (endian_flag != 0) std::swap(field[0], field[1]);
  std::int16_t n;
  std::memcpy(&n, field, 2);
  std::int64_t count = 1;
  for (int i = 0; i < n; ++i) {
    std::memcpy(field, b + 4 + 4 * i, 4);
    if (endian_flag != 0) std::reverse(field, field + 4);
    std::int32_t s;
    std::memcpy(&s, field, 4);
    count *= s;
  }
  const mx_type* t = get_matrix_data_type(vec_code(block));
  if (t == nullptr || t->base == nullptr) return -1;
  if ((t->code & 15) == kMxBit) return vec_h(block) + (count + 7) / 8;
  return vec_h(block) + count * t->base->get_size(t->base, nullptr);
}

void mxt_convert_basic_to_net(const mx_type* t, recordlist64* record, const void* data) {
  std::int64_t size = t->get_size(t, data);
  // endian_to_net works in place, so it gets a copy and the caller's data stays in host order. The
  // copy goes to the record and is not freed here.
  void* copy = d_alloc(static_cast<std::int32_t>(size));
  std::memcpy(copy, data, static_cast<std::size_t>(size));
  t->endian_to_net(copy);
  set_recordlist_chain64(record, copy, static_cast<std::uint64_t>(size), 1);
}

void* mxt_convert_basic_to_host(const mx_type* t, const void* net_data, int kind, void* pool) {
  // A vector's header is still in network order, so its own get_size would misread the sizes.
  std::int64_t size = (t->code & kMxVectorFlag) != 0 ? get_size_endian(net_data) : t->get_size(t, net_data);
  if (size < 0) return nullptr;
  void* block = xx_atype_alloc(size, kind, pool, __FILE__, __LINE__);
  if (block == nullptr) return nullptr;
  std::memcpy(block, net_data, static_cast<std::size_t>(size));
  t->endian_to_host(block);
  return block;
}

// Clamps to the signed range of the given width: for 8 bits, 300 becomes 127 and -200 becomes
// -128.
std::int64_t signed_convert(std::int64_t value, int bits) {
  std::int64_t high = (std::int64_t{1} << (bits - 1)) - 1;
  std::int64_t low = -high - 1;
  return value < low ? low : (value > high ? high : value);
}

std::int64_t unsigned_convert(std::int64_t value, int bits, int mode) {
  if (mode == 2) {
    // Mode 2 keeps the low 16 bits and lets __short2uchar reduce them, so 70000 enters as 4464.
    // Modes 0 and 1 go straight to the clamp, where 300 at 8 bits becomes 255 and -5 becomes 0.
    value = __short2uchar(static_cast<std::int16_t>(value & 0xFFFF)) & 0xFF;
  } else if (mode != 0 && mode != 1) {
    er_panic("unsigned_convert");
  }
  std::int64_t high = bits >= 63 ? INT64_MAX : (std::int64_t{1} << bits) - 1;
  return value < 0 ? 0 : (value > high ? high : value);
}

void round_int(int code, void* element, std::int64_t value, int mode) {
  // The cast at the call picks how many bytes are written, and memcpy allows an element at an
  // unaligned address.
  auto store = [element](auto v) { std::memcpy(element, &v, sizeof v); };
  // The mask drops the vector flag, so a vector's code selects its element type. A code without a
  // case leaves the element unchanged.
  switch (code & 15) {
    case kMxBit: store(static_cast<std::uint8_t>(value != 0 ? 1 : 0)); break;
    case kMxInt8: store(static_cast<std::int8_t>(signed_convert(value, 8))); break;
    case kMxInt16: store(static_cast<std::int16_t>(signed_convert(value, 16))); break;
    case kMxInt32: store(static_cast<std::int32_t>(signed_convert(value, 32))); break;
    case kMxInt64: store(value); break;
    case kMxUint8: store(static_cast<std::uint8_t>(unsigned_convert(value, 8, mode))); break;
    case kMxUint16: store(static_cast<std::uint16_t>(unsigned_convert(value, 16, 0))); break;
    case kMxUint32: store(static_cast<std::uint32_t>(unsigned_convert(value, 32, 0))); break;
    // Not clamped: a negative value keeps its bits, so -1 is stored as the largest 64-bit number.
    case kMxUint64: store(static_cast<std::uint64_t>(value)); break;
    case kMxFloat: store(static_cast<float>(value)); break;
    case kMxDouble: store(static_cast<double>(value)); break;
    default: break;
  }
}

void out_matrix_string_buffer(matrix_string_buffer* out, const char* text) {
  // Zeroed memory makes next null, which ends the list. The text is copied, so callers may reuse
  // their buffer at once; the list must start with first and last null.
  auto* piece = static_cast<matrix_string_piece*>(d_calloc(1, sizeof(matrix_string_piece)));
  std::size_t n = std::strlen(text);
  piece->text = static_cast<char*>(d_alloc(static_cast<std::int32_t>(n + 1)));
  std::memcpy(piece->text, text, n + 1);
  if (out->last != nullptr)
    out->last->next = piece;
  else
    out->first = piece;
  out->last = piece;
}

void free_matrix_string_buffer(matrix_string_buffer* out) {
  for (matrix_string_piece* p = out->first; p != nullptr;) {
    matrix_string_piece* next = p->next;
    d_f_ree(p->text);
    d_f_ree(p);
    p = next;
  }
  // Leaves an empty list, ready to be filled again.
  out->first = out->last = nullptr;
}

void mxt_print_vector(const mx_type* t, matrix_string_buffer* out, const void* block, const char* format) {
  char text[64];
  int n = vec_dims(block);
  std::snprintf(text, sizeof text, "[dim:%i ", n);
  out_matrix_string_buffer(out, text);
  for (int i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%i ", vec_size(block, i));
    out_matrix_string_buffer(out, text);
  }
  out_matrix_string_buffer(out, ":::\n");
  const mx_type* base = t->base;
  std::int64_t e = base->get_size(base, nullptr);
  std::int64_t count = vec_count(block);
  std::int64_t row = n > 0 ? vec_size(block, 0) : 1;
  for (std::int64_t k = 0; k < count; ++k) {
    base->print(base, out, vec_data(block) + k * e, format);
    // Breaks the line after a full run of dimension 0, except at the very end and for
    // one-dimensional vectors. A 2 by 2 vector of a, b, c, d prints "a b /" and then "c d ]" on
    // the next line.
    bool row_end = n != 1 && row > 0 && (k + 1) % row == 0 && k + 1 != count;
    out_matrix_string_buffer(out, row_end ? " /\n" : " ");
  }
  out_matrix_string_buffer(out, "]");
}
