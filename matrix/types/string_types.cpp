// The string, string vector and language-value element types.
#include "matrix/types/string_types.h"

#include "lang/heap/gc.h"
#include "lang/ops/ops.h"
#include "matrix/core/matrix.h"
#include "matrix/types/geometry.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "store/common/byte_order.h"
#include "store/recordlist/recordlist64.h"

#include <cstring>
#include <vector>

namespace {

// Supplies the functions behind three element types: a single zero-terminated text, a block of
// pointers to such texts, and a language value in a collector holder. The tables near the end put
// them into descriptor slots, and register_string_types enters those tables in the registry, from
// where generic matrix code finds them by type code. A string vector owns its texts, so copying,
// freeing and conversion walk the slots one by one instead of moving the block as plain bytes. Its
// stored form carries the texts in place of their addresses, and stored_stringv_size measures such
// a form without building a block.
constexpr std::size_t kSlot = sizeof(char*);

// ---- Strings ----

std::int64_t string_get_size(const mx_type*, const void* data) {
  // The ending zero counts, so "abc" gives 4. Null gives 0, which is the answer when a caller asks
  // this type for a fixed element size.
  return data == nullptr ? 0 : static_cast<std::int64_t>(std::strlen(static_cast<const char*>(data)) + 1);
}

void* string_sexp2md(int* owned, const mx_type*, qn_sexp* value) {
  if (get_type(value) != SEXP_STRING) return nullptr;
  // The caller receives its own copy and learns so through owned. For a value of another type
  // owned is left untouched.
  char* text = ln_copy_str(&utf8_cm, as_string(value)->text);
  if (owned != nullptr) *owned = 1;
  return text;
}

qn_sexp* string_md2sexp(const mx_type*, void* data) {
  return get_string(_l_string_1(&utf8_cm, static_cast<const char*>(data)));
}

int string_cmp(const mx_type*, const void* a, const void* b) {
  const int c = std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  // strcmp promises just a sign, so the result is narrowed to -1, 0 or 1. Both texts must be
  // non-null.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void string_print(const mx_type*, matrix_string_buffer* out, const void* data, const char*) {
  out_matrix_string_buffer(out, static_cast<const char*>(data));
}

// ---- String vectors ----

char* copy_in_kind(const char* text, int kind) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  // Text holds no references to follow, so a collected copy is given gc_text as its mark function.
  // The size includes the zero: "ab" asks for 3 bytes.
  auto* copy = static_cast<char*>(xx_atype_alloc(static_cast<std::int64_t>(n), kind,
                                                 kind == kAllocCollected ? reinterpret_cast<void*>(&gc_text) : nullptr,
                                                 __FILE__, __LINE__));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// Only a pointer value carries a string vector: a raw value's bytes would
// be taken as the addresses of its strings.
void* stringv_sexp2md(int* owned, const mx_type* t, qn_sexp* value) {
  // The block still belongs to the value it came from, so the caller must not free it.
  if (owned != nullptr) *owned = 0;
  if (get_type(value) != SEXP_POINTER) return nullptr;
  void* block = as_pointer(value)->target;
  return block != nullptr && vec_code(block) == t->code ? block : nullptr;
}

std::int64_t stringv_get_size(const mx_type*, const void* block) {
  // Counts the header and the slots, not the texts behind them: with 8-byte pointers a 2 by 3
  // vector gives 12 + 6 * 8 = 60.
  return vec_h(block) + vec_count(block) * static_cast<std::int64_t>(kSlot);
}

int stringv_cmp(const mx_type*, const void* a, const void* b) {
  matrix_dh_set x{}, y{};
  get_matrix_dh_set(&x, const_cast<void*>(a));
  get_matrix_dh_set(&y, const_cast<void*>(b));
  // Code, dimension count and sizes have to agree before elements are compared. After that x.count
  // holds for both blocks, so one loop bound serves.
  if (const int c = cmp_dh_set(&x, &y); c != 0) return c;
  for (std::int64_t k = 0; k < x.count; ++k) {
    const char* p = stringv_element(a, k);
    const char* q = stringv_element(b, k);
    // A null element sorts before every string.
    if (p == nullptr || q == nullptr) {
      if (p != q) return p == nullptr ? -1 : 1;
      continue;
    }
    if (const int c = std::strcmp(p, q); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

void stringv_copy(const mx_type*, void* destination, const void* source, int kind, void*) {
  // Copies the header alone: with the slots copied too, both blocks would hold, and later free,
  // the same texts. It comes first because the destination's slots are located through its header.
  std::memcpy(destination, source, static_cast<std::size_t>(vec_h(source)));
  const std::int64_t n = vec_count(source);
  for (std::int64_t k = 0; k < n; ++k) set_stringv_element(destination, k, copy_in_kind(stringv_element(source, k), kind));
}

void* stringv_alloc_copy(const mx_type* t, const void* source, int kind, void* pool) {
  auto* block = static_cast<unsigned char*>(d_alloc(static_cast<std::int32_t>(stringv_get_size(t, source))));
  stringv_copy(t, block, source, kind, pool);
  return block;
}

void* stringv_alloc(const mx_type* t, int kind, const void* shape_pointer, void*, const char* file, int line) {
  auto* shape = static_cast<const vector_shape*>(shape_pointer);
  const int n = shape->dimensions;
  // Zero dimensions are allowed and give one element, since the count starts at 1.
  if (n < 0 || n > 29) return nullptr;
  std::int64_t count = 1;
  for (int i = 0; i < n; ++i) {
    if (shape->sizes[i] < 0) return nullptr;
    count *= shape->sizes[i];
    // Tested after each factor, so the product is still bounded when the next size is applied.
    // Sizes 3 and 0 give count 0 and a block of just 12 header bytes.
    if (count > kMaxMatrixBlockBytes / static_cast<std::int64_t>(kSlot)) return nullptr;
  }
  // Not rounded up to the slot size: with two dimensions the slots begin at byte 12, off the
  // alignment of an 8-byte pointer. Slots must therefore be reached through the two memcpy
  // accessors.
  const std::int64_t h = 4 + 4 * n;
  if (kind < kAllocSystem || kind > kAllocDebug) er_panic("mxt_alloc_vector");
  void* block = xx_atype_alloc(h + count * static_cast<std::int64_t>(kSlot), kind,
                               kind == kAllocCollected ? reinterpret_cast<void*>(&gc_text) : nullptr, file, line);
  if (block == nullptr) return nullptr;
  auto* b = static_cast<unsigned char*>(block);
  b[0] = static_cast<unsigned char>(h);
  b[1] = static_cast<unsigned char>(t->code);
  const auto dims = static_cast<std::int16_t>(n);
  std::memcpy(b + 2, &dims, 2);
  std::memcpy(b + 4, shape->sizes, 4 * static_cast<std::size_t>(n));
  const char* fill = static_cast<const char*>(shape->fill);
  // Each slot gets a separate copy of the fill, because stringv_free releases the texts one by
  // one. A null fill leaves null elements.
  for (std::int64_t k = 0; k < count; ++k) set_stringv_element(block, k, copy_in_kind(fill, kind));
  return block;
}

void stringv_free(const mx_type*, void* block) {
  if (block == nullptr) return;
  // The texts go before the block, because their addresses are stored in it.
  const std::int64_t n = vec_count(block);
  for (std::int64_t k = 0; k < n; ++k)
    if (const char* s = stringv_element(block, k); s != nullptr) d_f_ree(const_cast<char*>(s));
  d_f_ree(block);
}

void stringv_to_net(const mx_type* t, recordlist64* record, const void* block) {
  const int n = vec_dims(block);
  // Built anew, since the stored form has a two-byte code where the block has its header length
  // and code. A vector of "a" and null becomes 8 header bytes, then "a" with its zero, then one
  // more zero: 11 bytes.
  auto* head = static_cast<unsigned char*>(d_alloc(4 + 4 * n));
  put_be16(head, static_cast<std::uint16_t>(t->code));
  put_be16(head + 2, static_cast<std::uint16_t>(n));
  for (int i = 0; i < n; ++i) put_be32(head + 4 + 4 * i, static_cast<std::uint32_t>(vec_size(block, i)));
  set_recordlist_chain64(record, head, static_cast<std::uint64_t>(4 + 4 * n), 1);
  // Static, so its address stays valid after the return should the record hold on to it.
  static const char kZero = 0;
  const std::int64_t count = vec_count(block);
  for (std::int64_t k = 0; k < count; ++k) {
    const char* s = stringv_element(block, k);
    if (s == nullptr) set_recordlist_chain64(record, &kZero, 1, 0);
    else set_recordlist_chain64(record, s, std::strlen(s) + 1, 0);
  }
}

void* stringv_to_host(const mx_type* t, const void* net, int kind, void* pool) {
  auto* b = static_cast<const unsigned char*>(net);
  // The signed cast turns a count such as 0xFFFF into -1, which the range test refuses.
  const int n = static_cast<std::int16_t>(get_be16(b + 2));
  if (n < 0 || n > 29) return nullptr;
  std::vector<std::int32_t> sizes(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) sizes[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(get_be32(b + 4 + 4 * i));
  vector_shape shape{n, sizes.data(), nullptr, nullptr};
  // No fill is passed, so the slots start out null. Negative or too large sizes are refused in
  // there and come back as null.
  void* block = stringv_alloc(t, kind, &shape, pool, __FILE__, __LINE__);
  if (block == nullptr) return nullptr;
  // No length is known here: the input must be a complete stored form, with a zero after each
  // text.
  const char* p = reinterpret_cast<const char*>(b + 4 + 4 * n);
  const std::int64_t count = vec_count(block);
  for (std::int64_t k = 0; k < count; ++k) {
    const std::size_t len = std::strlen(p);
    set_stringv_element(block, k, len == 0 ? nullptr : copy_in_kind(p, kind));
    p += len + 1;
  }
  return block;
}

// Carries elements of a child block into its parent at reduced resolution. Per axis the child
// index is shifted right and the cell's offset added: with offset 4 and shift 1, child index 6
// lands on parent index 4 + 3 = 7. Returns -1 when dimensions or geometry do not fit, else 0.
int string_thined_rep(const mx_type*, matrix* m, const dim_code* child, const std::int32_t* start, int delta,
                      void* parent, const void* child_block) {
  const int d = m->dimension_count;
  if (vec_dims(parent) != d || vec_dims(child_block) != d) return -1;
  cell_geometry g;
  if (!make_cell_geometry(&g, m, child, delta)) return -1;
  const std::vector<std::int32_t> cs = block_sizes(child_block), ps = block_sizes(parent);
  std::vector<std::int32_t> ix(static_cast<std::size_t>(d)), first(static_cast<std::size_t>(d)), px(static_cast<std::size_t>(d));
  for (int i = 0; i < d; ++i) {
    const auto u = static_cast<std::size_t>(i);
    std::int32_t s = start != nullptr ? start[i] : 0;
    if (s < 0 || s >= g.cell[u]) s = 0;
    // The loop below runs its body before it tests, so the first index must exist. A child too
    // short on one axis contributes nothing, which is not an error.
    if (s >= cs[u]) return 0;
    first[u] = ix[u] = s;
  }
  do {
    bool inside = true;
    for (int i = 0; i < d; ++i) {
      const auto u = static_cast<std::size_t>(i);
      px[u] = g.offset[u] + (ix[u] >> g.shift[u]);
      if (px[u] >= ps[u]) inside = false;
    }
    if (inside) {
      const std::int64_t at = get_seq_from_ix(px.data(), ps.data(), d);
      // The old text is freed before its slot is overwritten, or its address would be lost. The
      // parent's texts must come from the d_alloc heap, where the new copy is made as well.
      if (const char* old = stringv_element(parent, at); old != nullptr) d_f_ree(const_cast<char*>(old));
      set_stringv_element(parent, at, copy_in_kind(stringv_element(child_block, get_seq_from_ix(ix.data(), cs.data(), d)), kAllocDebug));
    }
  } while (inc_ix(ix.data(), first.data(), g.cell.data(), cs.data(), d) == 0);
  return 0;
}

// ---- Language values ----

std::int64_t sexp_get_size(const mx_type*, const void*) { return 0; }

void* sexp_sexp2md(int* owned, const mx_type*, qn_sexp* value) {
  // The result is a new holder around the value, so the caller has to give it back through
  // sexp_free.
  if (owned != nullptr) *owned = 1;
  return _xx_insert_matrix_sexp(value, gc_qz_sexp, __FILE__, __LINE__);
}

qn_sexp* sexp_md2sexp(const mx_type*, void* data) { return static_cast<matrix_holder*>(data)->value; }

int sexp_cmp(const mx_type*, const void* a, const void* b) {
  return cmp_sexp(static_cast<const matrix_holder*>(a)->value, static_cast<const matrix_holder*>(b)->value);
}

// The type reports size 0, so a holder cannot be duplicated by bytes. A further holder for the
// same value is made through sexp_alloc.
void sexp_copy(const mx_type*, void*, const void*, int, void*) { er_panic("mx_type_sexp"); }
void* sexp_alloc_copy(const mx_type*, const void*, int, void*) { er_panic("mx_type_sexp"); }

void* sexp_alloc(const mx_type* t, int, const void* value, void*, const char*, int) {
  // For this type the third argument is the language value to hold, not a shape. Kind and pool
  // play no part.
  return sexp_sexp2md(nullptr, t, static_cast<qn_sexp*>(const_cast<void*>(value)));
}

// Released: the next collection of the library unlinks and frees it.
void sexp_free(const mx_type*, void* data) {
  if (data != nullptr) static_cast<matrix_holder*>(data)->flags |= kHolderReleased;
}

}  // namespace

const char* stringv_element(const void* block, std::int64_t k) {
  const char* p;
  // The index is not checked, so k must lie below vec_count. The returned text remains the
  // block's.
  std::memcpy(&p, vec_data(block) + k * static_cast<std::int64_t>(kSlot), kSlot);
  return p;
}

void set_stringv_element(void* block, std::int64_t k, char* text) {
  // Does not free the text that was in the slot. A caller replacing an element has to do that
  // first, as string_thined_rep does.
  std::memcpy(vec_data(block) + k * static_cast<std::int64_t>(kSlot), &text, kSlot);
}

std::int64_t stored_stringv_size(const unsigned char* bytes, std::uint64_t available) {
  if (available < 4 || get_be16(bytes) != (kMxString | kMxVectorFlag)) return -1;
  const int n = static_cast<std::int16_t>(get_be16(bytes + 2));
  if (n < 0 || n > 29 || available < static_cast<std::uint64_t>(4 + 4 * n)) return -1;
  std::uint64_t count = 1;
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<std::int32_t>(get_be32(bytes + 4 + 4 * i));
    if (s < 0) return -1;
    count *= static_cast<std::uint64_t>(s);
    // Each element takes at least its zero byte.
    if (count > available) return -1;
  }
  std::uint64_t at = static_cast<std::uint64_t>(4 + 4 * n);
  // Walks from zero to zero. For "a" and null with one dimension the position goes 8, 10, 11, so
  // the result is 11; with 10 bytes available the second search has nothing left and gives -1.
  for (std::uint64_t k = 0; k < count; ++k) {
    const void* zero = at < available ? std::memchr(bytes + at, 0, available - at) : nullptr;
    if (zero == nullptr) return -1;
    at = static_cast<std::uint64_t>(static_cast<const unsigned char*>(zero) - bytes) + 1;
  }
  return static_cast<std::int64_t>(at);
}

// A single text has neither pointers nor a byte order, so the shared copy and conversion functions
// serve it, taking its length from string_get_size.
const mx_type mx_type_string = {
    kMxString, nullptr, string_get_size, string_sexp2md, string_md2sexp, string_cmp, mxt_vector_copy, mxt_alloc_copy,
    xx_mxt_alloc_data, mxt_free_data, nullptr, nullptr, nullptr, nullptr, mxt_endian_nothing, mxt_endian_nothing,
    mxt_convert_basic_to_net, mxt_convert_basic_to_host, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, string_print};

// The base reports element size 0, so mxt_vector_get_size would count the header alone. This type
// therefore needs its own size, copy and conversion functions.
const mx_type mx_type_string_v = {
    kMxString | kMxVectorFlag, &mx_type_string, stringv_get_size, stringv_sexp2md, mxt_vector_md2sexp,
    stringv_cmp, stringv_copy, stringv_alloc_copy, stringv_alloc, stringv_free, string_thined_rep, nullptr, nullptr,
    nullptr, mxt_endian_nothing, mxt_endian_nothing, stringv_to_net, stringv_to_host, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};

// Both conversion slots are null: this descriptor offers no network or file form.
const mx_type mx_type_sexp = {
    kMxSexp, nullptr, sexp_get_size, sexp_sexp2md, sexp_md2sexp, sexp_cmp, sexp_copy, sexp_alloc_copy, sexp_alloc,
    sexp_free, nullptr, nullptr, nullptr, nullptr, mxt_endian_nothing, mxt_endian_nothing, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Must run before these codes are looked up; until then get_matrix_data_type answers null for
// them. The table keeps addresses, so the descriptors have to live as long as it does.
void register_string_types() {
  insert_matrix_type_table(&mx_type_string);
  insert_matrix_type_table(&mx_type_string_v);
  insert_matrix_type_table(&mx_type_sexp);
}
