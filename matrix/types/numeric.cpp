// The ten numeric element types, scalar and vector, from one pattern: they
// differ only in the element, its signedness and the arithmetic of their
// sums.
#include "lang/values/value.h"
#include "matrix/types/descriptors.h"
#include "matrix/types/geometry.h"
#include "matrix/types/mx_type.h"
#include "matrix/types/mxc_pool.h"
#include "runtime/memory/d_alloc.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// Truncation toward zero of a floating value into a signed integer of
// `bits` bits, saturating (NaN and infinities by their sign).
template <typename F>
std::int64_t trunc_saturate(F v, int bits) {
  // The range tests use this power of two because it is exact in F, while the largest 64-bit
  // integer is not. They must precede the cast, which is undefined for values out of range. With
  // 32 bits, 3e9 gives 2147483647 and -2.7 gives -2.
  const F high = std::ldexp(F{1}, bits - 1);
  const std::int64_t top = bits == 64 ? INT64_MAX : (std::int64_t{1} << (bits - 1)) - 1;
  if (std::isnan(v)) return std::signbit(v) ? -top - 1 : top;
  if (v >= high) return bits == 64 ? INT64_MAX : (std::int64_t{1} << (bits - 1)) - 1;
  if (v < -high) return bits == 64 ? INT64_MIN : -(std::int64_t{1} << (bits - 1));
  return static_cast<std::int64_t>(v);
}

// Each instance supplies the functions for one element type, and its two tables put them behind
// the untyped mx_type interface. Scalar functions take a pointer to one element, vector functions
// a whole block. Code must belong to T, since combine picks the companded uint8 case by it.
template <typename T, int Code>
struct numeric {
  static constexpr bool kFloat = std::is_floating_point_v<T>;
  static constexpr int kBytes = sizeof(T);

  static T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void save(void* p, T v) { std::memcpy(p, &v, sizeof v); }

  static std::int64_t get_size(const mx_type*, const void*) { return kBytes; }

  static void* sexp2md(int* owned, const mx_type*, qn_sexp* value) {
    int type = get_type(value);
    T v;
    if constexpr (kFloat) {
      if (type != SEXP_FLOATING) return nullptr;
      v = static_cast<T>(as_floating(value)->value);
    } else {
      if (type != SEXP_INTEGER) return nullptr;
      // An integer too wide for T is cut to its low bits, not refused: 300 becomes 44 in uint8 and
      // 200 becomes -56 in int8.
      v = static_cast<T>(static_cast<std::uint64_t>(as_integer(value)->value));
    }
    void* block = d_alloc(kBytes);
    save(block, v);
    if (owned != nullptr) *owned = 1;
    return block;
  }

  // Integers leave as signed 64-bit values, so a uint64 of 2^63 or more turns negative. The
  // largest gives -1, which sexp2md converts back to the same bits.
  static qn_sexp* md2sexp(const mx_type*, void* data) {
    T v = load(data);
    if constexpr (kFloat)
      return get_floating(static_cast<double>(v), nullptr);
    else
      return get_integer(static_cast<std::int64_t>(v), nullptr);
  }

  // Built on less-than alone, so a NaN compares as equal to every value.
  static int cmp_values(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }
  static int cmp(const mx_type*, const void* a, const void* b) { return cmp_values(load(a), load(b)); }

  static void endian(void* data) {
    if constexpr (kBytes == 2) mxt_endian_int16(data);
    if constexpr (kBytes == 4) mxt_endian_int32(data);
    if constexpr (kBytes == 8) mxt_endian_int64(data);
  }

  static void get_zero(const mx_type*, void* out) { save(out, T{0}); }
  static void get_one(const mx_type*, void* out) { save(out, T{1}); }

  // A caller's format must take exactly the argument passed here: a double for floating types, a
  // long long for 8-byte integers, an int for narrower ones. Text beyond 1023 characters is cut.
  static void print(const mx_type*, matrix_string_buffer* out, const void* data, const char* format) {
    char text[1024];
    T v = load(data);
    if constexpr (kFloat) {
      std::snprintf(text, sizeof text, format != nullptr ? format : "%f", static_cast<double>(v));
    } else if constexpr (kBytes == 8) {
      std::snprintf(text, sizeof text, format != nullptr ? format : "%lli", static_cast<long long>(v));
    } else {
      std::snprintf(text, sizeof text, format != nullptr ? format : "%i",
                    static_cast<int>(static_cast<std::int32_t>(v)));
    }
    out_matrix_string_buffer(out, text);
  }

  // ---- Vector forms ----

  static int vcmp(const mx_type*, const void* a, const void* b) {
    matrix_dh_set ha, hb;
    get_matrix_dh_set(&ha, const_cast<void*>(a));
    get_matrix_dh_set(&hb, const_cast<void*>(b));
    // The shapes are settled first because the loop walks both data areas by ha.count alone. After
    // that the first differing element in storage order decides.
    int c = cmp_dh_set(&ha, &hb);
    if (c != 0) return c;
    for (std::int64_t k = 0; k < ha.count; ++k) {
      c = cmp_values(load(ha.data + k * kBytes), load(hb.data + k * kBytes));
      if (c != 0) return c;
    }
    return 0;
  }

  // The running sum of average thinning: signed 32 bits, wrapping; the
  // floating types truncate after every addition.
  static std::int32_t sum_add(std::int32_t sum, T v) {
    if constexpr (kFloat) {
      // Truncating each time loses the fractions: 1.5 and 1.5 add up to 1 and then to 2, not 3.
      return static_cast<std::int32_t>(trunc_saturate<T>(static_cast<T>(sum) + v, 32));
    } else {
      auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) + low);
    }
  }

  static void store_quotient(void* p, std::int32_t q) {
    if constexpr (kFloat)
      save(p, static_cast<T>(q));
    else
      save(p, static_cast<T>(static_cast<std::int64_t>(q)));
  }

  // The value a op b of add and sub, before round_int stores it.
  static std::int64_t combine(T a, T b, bool subtract, int mode) {
    if constexpr (kFloat) {
      T v = subtract ? a - b : a + b;
      // Even a floating result goes on as an integer: 2.75 less 0.5 is 2.25 and is returned as 2.
      return trunc_saturate<T>(v, 64);
    } else if constexpr (kBytes == 8) {
      auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
      return static_cast<std::int64_t>(subtract ? ua - ub : ua + ub);
    } else if constexpr (kBytes == 4) {
      auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
      std::uint32_t v = subtract ? ua - ub : ua + ub;
      // The wrapped 32-bit result is widened by its own signedness: 3 - 5 returns -2 for int32 but
      // 4294967294 for uint32.
      if constexpr (std::is_signed_v<T>) return static_cast<std::int32_t>(v);
      return v;
    } else {
      std::int32_t ia = a, ib = b;
      if (Code == kMxUint8 && mode == 2) {
        // Companded differences: the difference stored is the finer block's
        // element less the coarser one's, so that adding it back to the
        // coarser element rebuilds the finer one.
        if (subtract) return ib - ia;
        // The stored byte is expanded to a difference before it is added, and the sum is held to
        // 0..255: 250 plus an expanded 10 gives 255.
        std::int32_t v = ia + __uchar2short(ib);
        return v < 0 ? 0 : (v > 255 ? 255 : v);
      }
      return subtract ? ia - ib : ia + ib;
    }
  }

  static bool dims_are(const void* block, int d) { return vec_dims(block) == d; }

  // Thins by picking: one element of each child cell, chosen by start, is copied to the parent
  // element that the cell maps to. Cells that land past the parent's edge are skipped. Returns 0
  // even if nothing was copied. A parent of the wrong dimension count gives -2 for integers and -1
  // for floating types.
  static int thined_rep(const mx_type*, matrix* m, const dim_code* child, const std::int32_t* start, int delta,
                        void* parent, const void* child_block) {
    int d = m->dimension_count;
    if (!dims_are(child_block, d)) return -1;
    if (!dims_are(parent, d)) return kFloat ? -1 : -2;
    cell_geometry g;
    if (!make_cell_geometry(&g, m, child, delta)) return -1;
    std::vector<std::int32_t> cs = block_sizes(child_block), ps = block_sizes(parent);
    std::vector<std::int32_t> ix(static_cast<std::size_t>(d)), first(static_cast<std::size_t>(d));
    for (int i = 0; i < d; ++i) {
      std::int32_t s = start != nullptr ? start[i] : 0;
      if (s < 0 || s >= g.cell[static_cast<std::size_t>(i)]) s = 0;
      first[static_cast<std::size_t>(i)] = ix[static_cast<std::size_t>(i)] = s;
      // The do loop below reads an element before it tests the bounds, so a block too short for
      // the first sample, or empty, has to leave here.
      if (s >= cs[static_cast<std::size_t>(i)]) return 0;
    }
    std::vector<std::int32_t> px(static_cast<std::size_t>(d));
    do {
      bool inside = true;
      for (int i = 0; i < d; ++i) {
        auto u = static_cast<std::size_t>(i);
        // The shift turns a child position into a cell number, and the offset places the child
        // within the parent. With a cell of 2, shift 1, offset 4 and start 1, child elements 1, 3
        // and 5 go to parent elements 4, 5 and 6.
        px[u] = g.offset[u] + (ix[u] >> g.shift[u]);
        if (px[u] >= ps[u]) inside = false;
      }
      if (inside) {
        const unsigned char* from = vec_data(child_block) + get_seq_from_ix(ix.data(), cs.data(), d) * kBytes;
        std::memcpy(vec_data(parent) + get_seq_from_ix(px.data(), ps.data(), d) * kBytes, from, kBytes);
      }
    } while (inc_ix(ix.data(), first.data(), g.cell.data(), cs.data(), d) == 0);
    return 0;
  }

  // Thins by averaging. The outer loop moves q over the lower corners of the cells, the inner one
  // moves e over the elements of the cell at q, and the mean goes to that cell's parent element.
  // The division is an integer one for floating types too: 1, 2, 2 and 2 sum to 7 and store 1.
  static int thined_avg(const mx_type*, matrix* m, const dim_code* child, int delta, void* parent,
                        const void* child_block) {
    int d = m->dimension_count;
    if (!dims_are(child_block, d) || !dims_are(parent, d)) return -1;
    cell_geometry g;
    if (!make_cell_geometry(&g, m, child, delta)) return -1;
    std::vector<std::int32_t> cs = block_sizes(child_block), ps = block_sizes(parent);
    // The loops run their body once before any test, so an empty block must not reach them. From
    // here on each cell has at least one element, and n cannot be 0 in the division.
    for (int i = 0; i < d; ++i)
      if (cs[static_cast<std::size_t>(i)] <= 0) return 0;
    std::vector<std::int32_t> q(static_cast<std::size_t>(d), 0), e(static_cast<std::size_t>(d)),
        limit(static_cast<std::size_t>(d)), ones(static_cast<std::size_t>(d), 1), px(static_cast<std::size_t>(d));
    std::vector<std::int32_t> zeros(static_cast<std::size_t>(d), 0);
    do {
      // A cell cut by the block's edge averages the elements it has.
      for (int i = 0; i < d; ++i) {
        auto u = static_cast<std::size_t>(i);
        limit[u] = std::min(q[u] + g.cell[u], cs[u]);
        e[u] = q[u];
      }
      std::int32_t sum = 0;
      std::int32_t n = 0;
      do {
        sum = sum_add(sum, load(vec_data(child_block) + get_seq_from_ix(e.data(), cs.data(), d) * kBytes));
        ++n;
      } while (inc_ix(e.data(), q.data(), ones.data(), limit.data(), d) == 0);
      bool inside = true;
      for (int i = 0; i < d; ++i) {
        auto u = static_cast<std::size_t>(i);
        px[u] = g.offset[u] + (q[u] >> g.shift[u]);
        if (px[u] >= ps[u]) inside = false;
      }
      if (inside) store_quotient(vec_data(parent) + get_seq_from_ix(px.data(), ps.data(), d) * kBytes, sum / n);
    } while (inc_ix(q.data(), zeros.data(), g.cell.data(), cs.data(), d) == 0);
    return 0;
  }

  // Shared by add and sub. Each element of the coarser block a is combined with the elements of
  // the finer block b in the cell it covers, and the results take b's positions. Where a has no
  // element or result has no place, nothing is written. The result is addressed with kBytes, so
  // its elements must be as wide as T.
  static int add_sub(matrix* m, const dim_code* b_code, int delta, const int* mode_ref, void* result,
                     const void* a, const void* b, bool subtract) {
    int d = m->dimension_count;
    if (!dims_are(a, d) || !dims_are(b, d) || !dims_are(result, d)) return -1;
    cell_geometry g;
    if (!make_cell_geometry(&g, m, b_code, delta)) return -1;
    int mode = mode_ref != nullptr ? *mode_ref : 0;
    std::vector<std::int32_t> as = block_sizes(a), bs = block_sizes(b), rs = block_sizes(result);
    for (int i = 0; i < d; ++i)
      if (bs[static_cast<std::size_t>(i)] <= 0) return 0;
    int code = vec_code(result);
    // Only the companded difference needs the special store: it ranges over -255..255 and has to
    // fit one byte. The companded sum is already clamped by combine.
    int store_mode = (Code == kMxUint8 && mode == 2 && subtract) ? 2 : 0;
    std::vector<std::int32_t> q(static_cast<std::size_t>(d), 0), e(static_cast<std::size_t>(d)),
        limit(static_cast<std::size_t>(d)), ones(static_cast<std::size_t>(d), 1), ax(static_cast<std::size_t>(d));
    std::vector<std::int32_t> zeros(static_cast<std::size_t>(d), 0);
    do {
      bool inside = true;
      for (int i = 0; i < d; ++i) {
        auto u = static_cast<std::size_t>(i);
        limit[u] = std::min(q[u] + g.cell[u], bs[u]);
        e[u] = q[u];
        // The same mapping as in thinning, used to find the coarser partner: with shift 1 and
        // offset 4, elements 2 and 3 of b both use element 5 of a.
        ax[u] = g.offset[u] + (q[u] >> g.shift[u]);
        if (ax[u] >= as[u]) inside = false;
      }
      if (inside) {
        T av = load(vec_data(a) + get_seq_from_ix(ax.data(), as.data(), d) * kBytes);
        do {
          bool in_result = true;
          for (int i = 0; i < d; ++i)
            if (e[static_cast<std::size_t>(i)] >= rs[static_cast<std::size_t>(i)]) in_result = false;
          if (in_result) {
            T bv = load(vec_data(b) + get_seq_from_ix(e.data(), bs.data(), d) * kBytes);
            std::int64_t v = combine(av, bv, subtract, mode);
            round_int(code, vec_data(result) + get_seq_from_ix(e.data(), rs.data(), d) * kBytes, v, store_mode);
          }
        } while (inc_ix(e.data(), q.data(), ones.data(), limit.data(), d) == 0);
      }
    } while (inc_ix(q.data(), zeros.data(), g.cell.data(), bs.data(), d) == 0);
    return 0;
  }

  static int add(const mx_type*, matrix* m, const dim_code* b_code, int delta, const int* mode, void* result,
                 const void* a, const void* b) {
    return add_sub(m, b_code, delta, mode, result, a, b, false);
  }
  static int sub(const mx_type*, matrix* m, const dim_code* b_code, int delta, const int* mode, void* result,
                 const void* a, const void* b) {
    return add_sub(m, b_code, delta, mode, result, a, b, true);
  }

  // ---- Vector algebra: wrapping for the integers ----

  static T wrap_add(T a, T b) {
    // Working in uint64 avoids signed overflow, and the cast keeps the low bits, which are right
    // for each width: int8 100 + 100 gives 200, kept as -56.
    if constexpr (kFloat) return a + b;
    else return static_cast<T>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
  }
  static T wrap_sub(T a, T b) {
    if constexpr (kFloat) return a - b;
    else return static_cast<T>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
  }
  static T wrap_mul(T a, T b) {
    if constexpr (kFloat) return a * b;
    else return static_cast<T>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
  }

  // The algebra places its results in the caller's pool and has no fallback: without a pool the
  // operation returns null. The file and line passed are those of this call, not of the operation
  // that asked.
  static void* new_like(const mx_type* t, int n, const std::int32_t* sizes, mxc_pool* pool) {
    if (pool == nullptr) return nullptr;
    vector_shape shape{n, sizes, nullptr, pool};
    return xx_mxt_alloc_vector(t, kAllocPool, &shape, pool, __FILE__, __LINE__);
  }

  // Both blocks need the code of t and equal sizes in every dimension, which lets one running
  // index serve a, b and the result.
  static void* elementwise(const mx_type* t, const void* a, const void* b, mxc_pool* pool, bool subtract) {
    if (vec_code(a) != t->code || vec_code(b) != t->code) return nullptr;
    if (block_sizes(a) != block_sizes(b)) return nullptr;
    std::vector<std::int32_t> s = block_sizes(a);
    void* r = new_like(t, vec_dims(a), s.data(), pool);
    if (r == nullptr) return nullptr;
    std::int64_t count = vec_count(a);
    for (std::int64_t k = 0; k < count; ++k) {
      T x = load(vec_data(a) + k * kBytes), y = load(vec_data(b) + k * kBytes);
      save(vec_data(r) + k * kBytes, subtract ? wrap_sub(x, y) : wrap_add(x, y));
    }
    return r;
  }
  static void* add_vv(const mx_type* t, const void* a, const void* b, mxc_pool* pool) {
    return elementwise(t, a, b, pool, false);
  }
  static void* sub_vv(const mx_type* t, const void* a, const void* b, mxc_pool* pool) {
    return elementwise(t, a, b, pool, true);
  }
  // The scalar is a bare element with no code to check, so the caller must pass one of type T.
  static void* mul_sv(const mx_type* t, const void* scalar, const void* v, mxc_pool* pool) {
    if (vec_code(v) != t->code) return nullptr;
    std::vector<std::int32_t> s = block_sizes(v);
    void* r = new_like(t, vec_dims(v), s.data(), pool);
    if (r == nullptr) return nullptr;
    T c = load(scalar);
    std::int64_t count = vec_count(v);
    for (std::int64_t k = 0; k < count; ++k) save(vec_data(r) + k * kBytes, wrap_mul(c, load(vec_data(v) + k * kBytes)));
    return r;
  }
  // Dimension 0 runs fastest in storage, so element (i, j) lies at i + j * size0. Result element
  // (i, j) sums a(k, j) * b(i, k) over k, which is why dimension 0 of a must match dimension 1 of
  // b. Sizes {3, 2} for a and {4, 3} for b give {4, 2}.
  static void* mul_mm(const mx_type* t, const void* a, const void* b, mxc_pool* pool) {
    if (vec_code(a) != t->code || vec_code(b) != t->code) return nullptr;
    if (vec_dims(a) != 2 || vec_dims(b) != 2 || vec_size(a, 0) != vec_size(b, 1)) return nullptr;
    std::int32_t a0 = vec_size(a, 0), b0 = vec_size(b, 0), a1 = vec_size(a, 1);
    std::int32_t sizes[2] = {b0, a1};
    void* r = new_like(t, 2, sizes, pool);
    if (r == nullptr) return nullptr;
    for (std::int32_t j = 0; j < a1; ++j) {
      for (std::int32_t i = 0; i < b0; ++i) {
        // For floating types fma rounds once per term, so a separate product and sum could change
        // the last bits.
        T sum{0};
        for (std::int32_t k = 0; k < a0; ++k) {
          T x = load(vec_data(a) + (k + std::int64_t{j} * a0) * kBytes);
          T y = load(vec_data(b) + (i + std::int64_t{k} * b0) * kBytes);
          if constexpr (kFloat) sum = std::fma(x, y, sum);
          else sum = wrap_add(sum, wrap_mul(x, y));
        }
        save(vec_data(r) + (i + std::int64_t{j} * b0) * kBytes, sum);
      }
    }
    return r;
  }
  // Element (i, j) moves to (j, i) as plain bytes. For sizes {3, 2}, element (1, 0) goes from
  // position 1 to position 2, because the result's dimension 0 has length 2.
  static void* trans_m(const mx_type* t, const void* a, mxc_pool* pool) {
    if (vec_code(a) != t->code || vec_dims(a) != 2) return nullptr;
    std::int32_t a0 = vec_size(a, 0), a1 = vec_size(a, 1);
    std::int32_t sizes[2] = {a1, a0};
    void* r = new_like(t, 2, sizes, pool);
    if (r == nullptr) return nullptr;
    for (std::int32_t j = 0; j < a1; ++j)
      for (std::int32_t i = 0; i < a0; ++i)
        std::memcpy(vec_data(r) + (j + std::int64_t{i} * a1) * kBytes, vec_data(a) + (i + std::int64_t{j} * a0) * kBytes,
                    kBytes);
    return r;
  }

  static const mx_type scalar;
  static const mx_type vector;
};

// Entries are positional and must follow the field order of mx_type. The thinning, add, sub and
// algebra slots are null for a single element, so generic code has to expect null there.
template <typename T, int Code>
const mx_type numeric<T, Code>::scalar = {
    Code, nullptr, get_size, sexp2md, md2sexp, cmp, mxt_vector_copy, mxt_alloc_copy, xx_mxt_alloc_data,
    mxt_free_data, nullptr, nullptr, nullptr, nullptr, endian, endian, mxt_convert_basic_to_net,
    mxt_convert_basic_to_host, nullptr, nullptr, nullptr, nullptr, nullptr, get_zero, get_one, print};

// Links back to the scalar table for its elements. Here the thinning and algebra slots are filled,
// while zero and one are null.
template <typename T, int Code>
const mx_type numeric<T, Code>::vector = {
    Code | kMxVectorFlag, &numeric<T, Code>::scalar, mxt_vector_get_size, mxt_vector_sexp2md, mxt_vector_md2sexp,
    vcmp, mxt_vector_copy, mxt_alloc_copy, xx_mxt_alloc_vector, mxt_free_data, thined_rep, thined_avg, add, sub,
    mxt_endian_vector_to_net, mxt_endian_vector_to_host, mxt_convert_basic_to_net, mxt_convert_basic_to_host, add_vv,
    sub_vv, mul_mm, mul_sv, trans_m, nullptr, nullptr, mxt_print_vector};

}  // namespace

// The template is local to this file, and these references give its tables names that other files
// can use. T and its code must be paired correctly on both lines of a type.
const mx_type& mx_type_int8 = numeric<std::int8_t, kMxInt8>::scalar;
const mx_type& mx_type_int8_v = numeric<std::int8_t, kMxInt8>::vector;
const mx_type& mx_type_int16 = numeric<std::int16_t, kMxInt16>::scalar;
const mx_type& mx_type_int16_v = numeric<std::int16_t, kMxInt16>::vector;
const mx_type& mx_type_int32 = numeric<std::int32_t, kMxInt32>::scalar;
const mx_type& mx_type_int32_v = numeric<std::int32_t, kMxInt32>::vector;
const mx_type& mx_type_int64 = numeric<std::int64_t, kMxInt64>::scalar;
const mx_type& mx_type_int64_v = numeric<std::int64_t, kMxInt64>::vector;
const mx_type& mx_type_uint8 = numeric<std::uint8_t, kMxUint8>::scalar;
const mx_type& mx_type_uint8_v = numeric<std::uint8_t, kMxUint8>::vector;
const mx_type& mx_type_uint16 = numeric<std::uint16_t, kMxUint16>::scalar;
const mx_type& mx_type_uint16_v = numeric<std::uint16_t, kMxUint16>::vector;
const mx_type& mx_type_uint32 = numeric<std::uint32_t, kMxUint32>::scalar;
const mx_type& mx_type_uint32_v = numeric<std::uint32_t, kMxUint32>::vector;
const mx_type& mx_type_uint64 = numeric<std::uint64_t, kMxUint64>::scalar;
const mx_type& mx_type_uint64_v = numeric<std::uint64_t, kMxUint64>::vector;
const mx_type& mx_type_float = numeric<float, kMxFloat>::scalar;
const mx_type& mx_type_float_v = numeric<float, kMxFloat>::vector;
const mx_type& mx_type_double = numeric<double, kMxDouble>::scalar;
const mx_type& mx_type_double_v = numeric<double, kMxDouble>::vector;
