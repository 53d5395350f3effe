// Element types of matrix channels: the descriptor with its 26 slots, the
// type codes and their registry, the vector block layout, the data handle,
// the allocation kinds, and the shared implementations most descriptors
// put in their slots.
#pragma once

#include "lang/values/value.h"

#include <cstdint>

struct matrix;
struct mxc_pool;
struct recordlist64;
struct matrix_string_buffer;
using dim_code = std::int64_t;  // a dim code is an array: level, then one coordinate per dimension

enum : std::int32_t {
  kMxBit = 1,
  kMxInt8 = 2,
  kMxInt16 = 3,
  kMxInt32 = 4,
  kMxInt64 = 5,
  kMxUint8 = 6,
  kMxUint16 = 7,
  kMxUint32 = 8,
  kMxUint64 = 9,
  kMxFloat = 10,
  kMxDouble = 11,
  kMxRgb = 12,
  kMxBlock = 13,
  kMxString = 14,
  kMxSexp = 15,
  kMxVectorFlag = 0x10,
};

// The largest block of any kind (an allocation takes a signed 32-bit size).
constexpr std::int64_t kMaxMatrixBlockBytes = 0x7FFFFFFF - 4096;

// Allocation kinds of blocks.
enum : int { kAllocSystem = 1, kAllocCollected = 2, kAllocDebug = 3, kAllocPool = 4 };

struct mx_type;

// What a vector `alloc` builds.
struct vector_shape {
  std::int32_t dimensions;
  const std::int32_t* sizes;
  const void* fill;  // one element of the base type, or null
  mxc_pool* pool;
};

using mxt_get_size = std::int64_t (*)(const mx_type* t, const void* data);
using mxt_sexp2md = void* (*)(int* owned, const mx_type* t, qn_sexp* value);
using mxt_md2sexp = qn_sexp* (*)(const mx_type* t, void* data);
using mxt_cmp = int (*)(const mx_type* t, const void* a, const void* b);
using mxt_copy = void (*)(const mx_type* t, void* destination, const void* source, int kind, void* pool);
using mxt_alloc_copy_f = void* (*)(const mx_type* t, const void* source, int kind, void* pool);
using mxt_alloc_f = void* (*)(const mx_type* t, int kind, const void* source_or_shape, void* pool, const char* file,
                              int line);
using mxt_free = void (*)(const mx_type* t, void* data);
using mxt_thined_rep = int (*)(const mx_type* t, matrix* m, const dim_code* child, const std::int32_t* start,
                               int delta, void* parent, const void* child_block);
using mxt_thined_avg = int (*)(const mx_type* t, matrix* m, const dim_code* child, int delta, void* parent,
                               const void* child_block);
using mxt_add_sub = int (*)(const mx_type* t, matrix* m, const dim_code* b_code, int delta, const int* mode,
                            void* result, const void* a, const void* b);
using mxt_endian = void (*)(void* data);
using mxt_convert_to_net = void (*)(const mx_type* t, recordlist64* record, const void* data);
using mxt_convert_to_host = void* (*)(const mx_type* t, const void* net_data, int kind, void* pool);
using mxt_vv = void* (*)(const mx_type* t, const void* a, const void* b, mxc_pool* pool);
using mxt_sv = void* (*)(const mx_type* t, const void* scalar, const void* v, mxc_pool* pool);
using mxt_m = void* (*)(const mx_type* t, const void* a, mxc_pool* pool);
using mxt_element_out = void (*)(const mx_type* t, void* out);
using mxt_print = void (*)(const mx_type* t, matrix_string_buffer* out, const void* data, const char* format);

// The descriptor: 26 slots in this order; a null slot means the type
// lacks the operation. "Data" is the element of a scalar type and the
// whole block of a vector type.
struct mx_type {
  std::int32_t code;
  const mx_type* base;
  mxt_get_size get_size;
  mxt_sexp2md sexp2md;
  mxt_md2sexp md2sexp;
  mxt_cmp cmp;
  mxt_copy copy;
  mxt_alloc_copy_f alloc_copy;
  mxt_alloc_f alloc;
  mxt_free free;
  mxt_thined_rep thined_rep;
  mxt_thined_avg thined_avg;
  mxt_add_sub add;
  mxt_add_sub sub;
  mxt_endian endian_to_net;
  mxt_endian endian_to_host;
  mxt_convert_to_net convert_to_net;
  mxt_convert_to_host convert_to_host;
  mxt_vv add_vv;
  mxt_vv sub_vv;
  mxt_vv mul_mm;
  mxt_sv mul_sv;
  mxt_m trans_m;
  mxt_element_out get_zero;
  mxt_element_out get_el;
  mxt_print print;
};
static_assert(sizeof(mx_type) == 26 * sizeof(void*), "a descriptor is 26 words");

// ---- Vector block ----
// 0 header length h (int8), 1 vector type code (int8), 2 dimension count n
// (int16), 4 sizes (int32 each, dimension 0 first), padding, h elements.
inline std::int32_t vec_h(const void* b) { return static_cast<const std::int8_t*>(b)[0]; }
inline std::int32_t vec_code(const void* b) { return static_cast<const std::int8_t*>(b)[1]; }
std::int32_t vec_dims(const void* b);
std::int32_t vec_size(const void* b, int i);
// Product of the sizes (1 for none), in 64 bits.
std::int64_t vec_count(const void* b);
inline unsigned char* vec_data(void* b) { return static_cast<unsigned char*>(b) + vec_h(b); }
inline const unsigned char* vec_data(const void* b) { return static_cast<const unsigned char*>(b) + vec_h(b); }
// Header length for n dimensions and elements of e bytes (bit vectors: e 0).
std::int32_t vector_header_length(int n, int e);

// A raw or pointer value's block, checked against the descriptor's code and,
// for a raw value, against the value's length (h, n and the elements must
// fit); null otherwise.
void* vector_block_of(const mx_type* t, qn_sexp* value);
// The same for any registered vector type: the block and its descriptor.
void* any_vector_block_of(qn_sexp* value, const mx_type** type_out);

// The data handle of a vector block.
struct matrix_dh_set {
  void* block;
  const mx_type* type;
  std::int32_t* sizes;
  std::int64_t count;
  unsigned char* data;
};
const mx_type* get_matrix_dh_set(matrix_dh_set* handle, void* block);
int cmp_dh_set(const matrix_dh_set* a, const matrix_dh_set* b);

// ---- Registry ----
extern const mx_type* mtx_type_tbl[32];
void insert_matrix_type_table(const mx_type* t);
const mx_type* get_matrix_data_type(int code);
// Registers the bit and numeric descriptors (each by its own code).
void register_element_types();

// ---- Shared implementations ----
void* xx_atype_alloc(std::int64_t size, int kind, void* pool_or_mark, const char* file, int line);
void* mxt_alloc_copy(const mx_type* t, const void* source, int kind, void* pool);
void* xx_mxt_alloc_data(const mx_type* t, int kind, const void* source, void* pool, const char* file, int line);
void* xx_mxt_alloc_vector(const mx_type* t, int kind, const void* shape, void* pool, const char* file, int line);
void* mxt_alloc_vector_by_dim_code(matrix* m, const mx_type* t, int kind, const dim_code* code, const void* fill);
void mxt_free_data(const mx_type* t, void* data);
void mxt_vector_copy(const mx_type* t, void* destination, const void* source, int kind, void* pool);
std::int64_t mxt_vector_get_size(const mx_type* t, const void* block);
void* mxt_vector_sexp2md(int* owned, const mx_type* t, qn_sexp* value);
qn_sexp* mxt_vector_md2sexp(const mx_type* t, void* block);
void mxt_endian_nothing(void* data);
void mxt_endian_int16(void* data);
void mxt_endian_int32(void* data);
void mxt_endian_int64(void* data);
void mxt_endian_vector_to_net(void* block);
void mxt_endian_vector_to_host(void* block);
std::int64_t get_size_endian(const void* block);
void mxt_convert_basic_to_net(const mx_type* t, recordlist64* record, const void* data);
void* mxt_convert_basic_to_host(const mx_type* t, const void* net_data, int kind, void* pool);
std::int64_t signed_convert(std::int64_t value, int bits);
std::int64_t unsigned_convert(std::int64_t value, int bits, int mode);
void round_int(int code, void* element, std::int64_t value, int mode);
void mxt_print_vector(const mx_type* t, matrix_string_buffer* out, const void* block, const char* format);

// ---- Output piece list ----
struct matrix_string_piece {
  char* text;
  matrix_string_piece* next;
  std::intptr_t spare;
};
struct matrix_string_buffer {
  void* unused;
  matrix_string_piece* first;
  matrix_string_piece* last;
};
void out_matrix_string_buffer(matrix_string_buffer* out, const char* text);
void free_matrix_string_buffer(matrix_string_buffer* out);

// ---- Companding table ----
int __uchar2short(int byte);
int __short2uchar(int value);
void __short2uchar_tbl_setup();
extern int tbl_flag;
int compand_table_builds();

#define mxt_alloc_vector(t, kind, shape, pool) xx_mxt_alloc_vector((t), (kind), (shape), (pool), __FILE__, __LINE__)
