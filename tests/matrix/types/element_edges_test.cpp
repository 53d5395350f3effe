// Edge cases of the element types: vector header sizes, shape order,
// printing, level-aware add and subtract, thinning geometry, vector
// algebra shapes, bit vectors, pools and the length check of raw values.
#include "matrix/core/matrix.h"
#include "matrix/types/descriptors.h"
#include "matrix/types/mxc_pool.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Descriptor functions are called directly on small blocks, and their results are held against
// values worked out by hand, many of them in tables of rows. Blocks come from vector_of zeroed,
// get their elements through put, and are read with get. The level-aware operations also take a
// hand-built matrix and an index code. Each allocator has its own release: std::free for
// kAllocSystem vectors, mxc_free for pooled blocks, and the descriptor's free for a converted
// element. Tests that print or make language values run inside a task.
void* vector_of(const mx_type& t, std::vector<std::int32_t> sizes) {
  vector_shape shape{static_cast<std::int32_t>(sizes.size()), sizes.data(), nullptr, nullptr};
  void* b = t.alloc(&t, kAllocSystem, &shape, nullptr, __FILE__, __LINE__);
  // The data length is the total size less the header, which also holds for bit vectors, where
  // elements are not whole bytes.
  std::memset(vec_data(b), 0, static_cast<std::size_t>(t.get_size(&t, b) - vec_h(b)));
  return b;
}

// T sets both the width and the step, so callers name it: put(b, 1, 5) would deduce int and write
// four bytes at offset 4 even in an int16 block. Copying with memcpy avoids any demand on
// alignment.
template <typename T>
void put(void* block, int k, T v) { std::memcpy(vec_data(block) + k * sizeof(T), &v, sizeof(T)); }
template <typename T>
T get(const void* block, int k) {
  T v;
  std::memcpy(&v, vec_data(block) + k * sizeof(T), sizeof(T));
  return v;
}

TEST(ElementEdges, VectorHeaderSizes) {
  struct Row { const mx_type* t; std::vector<std::int32_t> sizes; int h; std::int64_t size; };
  // The header is 4 bytes plus 4 for each size, rounded up to a multiple of 8 for 8-byte elements.
  // For int64 with {2, 3} that is 12, rounded to 16, plus 48 bytes of data: 64. An empty size list
  // still holds one element, and the 9 bits of {3, 3} take 2 bytes.
  const Row rows[] = {{&mx_type_int8_v, {3}, 8, 11}, {&mx_type_int64_v, {2, 3}, 16, 64},
                      {&mx_type_double_v, {}, 8, 16},  {&mx_type_int16_v, {2, 2}, 12, 20},
                      {&mx_type_bit_v, {3, 3}, 12, 14}};
  for (const Row& r : rows) {
    void* b = vector_of(*r.t, r.sizes);
    EXPECT_EQ(vec_h(b), r.h) << r.t->code;
    EXPECT_EQ(r.t->get_size(r.t, b), r.size) << r.t->code;
    EXPECT_EQ(vec_code(b), r.t->code);
    std::free(b);
  }
}

TEST(ElementEdges, ShapeOrderOfDataHandles) {
  // Registration comes first because get_matrix_dh_set is given only the block and must return the
  // descriptor for it.
  register_element_types();
  struct Row { const mx_type* a; std::vector<std::int32_t> sa; const mx_type* b; std::vector<std::int32_t> sb; int want; };
  // The rows fix the order of precedence: element type first, so 81 int16 elements sort before a
  // single int32, then the number of dimensions, then the sizes, where {2, 3} follows {2, 2}.
  const Row rows[] = {{&mx_type_int16_v, {9, 9}, &mx_type_int32_v, {1}, -1},
                      {&mx_type_int16_v, {3}, &mx_type_int16_v, {2, 2}, -1},
                      {&mx_type_int16_v, {2, 3}, &mx_type_int16_v, {2, 2}, 1},
                      {&mx_type_int16_v, {2, 2}, &mx_type_int16_v, {2, 2}, 0}};
  for (const Row& r : rows) {
    void* a = vector_of(*r.a, r.sa);
    void* b = vector_of(*r.b, r.sb);
    matrix_dh_set ha, hb;
    EXPECT_EQ(get_matrix_dh_set(&ha, a), r.a);
    get_matrix_dh_set(&hb, b);
    EXPECT_EQ(cmp_dh_set(&ha, &hb), r.want);
    std::free(a);
    std::free(b);
  }
}

std::string pieces(const mx_type& t, const void* block) {
  matrix_string_buffer out{};
  t.print(&t, &out, block, nullptr);
  std::string joined;
  // The bar before each piece makes the division into pieces part of the comparison, not just the
  // joined text.
  for (matrix_string_piece* p = out.first; p != nullptr; p = p->next) joined += std::string("|") + p->text;
  free_matrix_string_buffer(&out);
  return joined;
}

TEST(ElementEdges, PrintingPieces) {
  ASSERT_TRUE(eval_test::in_task([] {
    void* square = vector_of(mx_type_int16_v, {2, 2});
    for (int k = 0; k < 4; ++k) put<std::int16_t>(square, k, static_cast<std::int16_t>(k + 1));
    // The sizes are printed before the elements, and a slash with a line break separates the rows;
    // none follows the last row.
    EXPECT_EQ(pieces(mx_type_int16_v, square), "|[dim:2 |2 |2 |:::\n|1| |2| /\n|3| |4| |]");
    void* line = vector_of(mx_type_int16_v, {2});
    put<std::int16_t>(line, 0, 5);
    put<std::int16_t>(line, 1, 6);
    EXPECT_EQ(pieces(mx_type_int16_v, line), "|[dim:1 |2 |:::\n|5| |6| |]");
    std::uint32_t big = 0x80000000u;
    // The expected text is that of the same 32 bits read as a signed number. The argument is a
    // plain element, not a vector block.
    EXPECT_EQ(pieces(mx_type_uint32, &big), "|-2147483648");
    std::free(square);
    std::free(line);
  }));
}

// A one-dimensional matrix, divide 1, block bits 3.
matrix line_matrix(std::uint8_t* divide, std::uint8_t* block) {
  // The matrix keeps pointers to the caller's arrays, so these must live as long as the matrix is
  // used.
  matrix m{};
  m.dimension_count = 1;
  divide[0] = 1;
  block[0] = 3;
  m.divide_bits = divide;
  m.block_bits = block;
  return m;
}

// Companded differences of a finer block from a coarser one, added back
// to the coarser block, rebuild the finer one within the curve's step.
TEST(ElementEdges, CompandedDifferenceAddedBackRebuildsTheFinerElement) {
  std::uint8_t divide[1], block_bits[1];
  matrix m = line_matrix(divide, block_bits);
  dim_code code[2] = {0, 0};
  const mx_type* t = &mx_type_uint8_v;
  void* coarse = vector_of(*t, {1});
  void* fine = vector_of(*t, {1});
  void* diff = vector_of(*t, {1});
  void* back = vector_of(*t, {1});
  int worst = 0;
  for (int c = 0; c < 256; c += 5) {
    for (int f = 0; f < 256; f += 3) {
      put<std::uint8_t>(coarse, 0, static_cast<std::uint8_t>(c));
      put<std::uint8_t>(fine, 0, static_cast<std::uint8_t>(f));
      // Mode 2 selects the companded form. It is passed by address, so it is set afresh for each
      // pair.
      int mode = 2;
      // The code stands for fine minus coarse, and add applies it to the same coarse block;
      // another coarse value would not give the fine one back.
      ASSERT_EQ(t->sub(t, &m, code, 0, &mode, diff, coarse, fine), 0);
      ASSERT_EQ(t->add(t, &m, code, 0, &mode, back, coarse, diff), 0);
      const int error = std::abs(static_cast<int>(get<std::uint8_t>(back, 0)) - f);
      // The curve's steps grow with the difference; small ones are exact
      // or one off (0 is coded as -1).
      const int d = std::abs(f - c);
      // The allowed error grows with the distance: 1 below a distance of 8, and for a distance of
      // 40 it is 40 / 4 + 1 = 11.
      EXPECT_LE(error, d < 8 ? 1 : d / 4 + 1) << "coarse " << c << " fine " << f;
      worst = std::max(worst, error);
    }
  }
  EXPECT_GT(worst, 0);  // the curve is lossy: the table was really used
  std::free(coarse);
  std::free(fine);
  std::free(diff);
  std::free(back);
}

TEST(ElementEdges, AddAndSubtractTable) {
  std::uint8_t divide[1], block_bits[1];
  matrix m = line_matrix(divide, block_bits);
  dim_code code[2] = {0, 0};
  struct Row { const mx_type* t; bool sub; int mode; double a; double b; double want; };
  // In mode 0 the 8-bit and 16-bit types stop at their limits, int32 wraps, and the floating types
  // give whole numbers, 2.75 becoming 2. In mode 2 a uint8 code of 128 means one up and 127 one
  // down, while 0 and 255 drive the result from 100 to the ends of the range. Subtraction gives a
  // minus b in mode 0, but in mode 2 it codes the step from a to b, so 100 and 101 yield 128.
  const Row rows[] = {
      {&mx_type_int8_v, false, 0, 100, 100, 127},      {&mx_type_uint8_v, true, 0, 3, 5, 0},
      {&mx_type_uint16_v, false, 0, 65535, 1, 65535},  {&mx_type_int32_v, false, 0, 2147483647, 1, -2147483648.0},
      {&mx_type_float_v, false, 0, 1.5, 1.25, 2.0},    {&mx_type_double_v, true, 0, -0.5, 0.25, 0.0},
      {&mx_type_uint8_v, false, 2, 100, 128, 101},     {&mx_type_uint8_v, false, 2, 100, 0, 0},
      {&mx_type_uint8_v, false, 2, 100, 255, 255},     {&mx_type_uint8_v, true, 2, 100, 101, 128},
      {&mx_type_uint8_v, true, 2, 100, 100, 127},      {&mx_type_int16_v, true, 0, -32768, 1, -32768},
  };
  for (const Row& r : rows) {
    void* a = vector_of(*r.t, {1});
    void* b = vector_of(*r.t, {1});
    void* out = vector_of(*r.t, {1});
    auto store = [&](void* blk, double v) {
      // The low four bits of the code name the element type. Types without a case are treated as
      // double, so a row with int64 would need a case both here and in load.
      switch (r.t->code & 15) {
        case kMxInt8: put<std::int8_t>(blk, 0, static_cast<std::int8_t>(v)); break;
        case kMxUint8: put<std::uint8_t>(blk, 0, static_cast<std::uint8_t>(v)); break;
        case kMxInt16: put<std::int16_t>(blk, 0, static_cast<std::int16_t>(v)); break;
        case kMxUint16: put<std::uint16_t>(blk, 0, static_cast<std::uint16_t>(v)); break;
        case kMxInt32: put<std::int32_t>(blk, 0, static_cast<std::int32_t>(v)); break;
        case kMxFloat: put<float>(blk, 0, static_cast<float>(v)); break;
        default: put<double>(blk, 0, v); break;
      }
    };
    // Each type handled here fits a double exactly, so the results can be compared with plain
    // equality.
    auto load = [&](void* blk) -> double {
      switch (r.t->code & 15) {
        case kMxInt8: return get<std::int8_t>(blk, 0);
        case kMxUint8: return get<std::uint8_t>(blk, 0);
        case kMxInt16: return get<std::int16_t>(blk, 0);
        case kMxUint16: return get<std::uint16_t>(blk, 0);
        case kMxInt32: return get<std::int32_t>(blk, 0);
        case kMxFloat: return get<float>(blk, 0);
        default: return get<double>(blk, 0);
      }
    };
    store(a, r.a);
    store(b, r.b);
    // The row is const and the operation takes the mode by address, hence the copy.
    int mode = r.mode;
    auto op = r.sub ? r.t->sub : r.t->add;
    ASSERT_EQ(op(r.t, &m, code, 0, &mode, out, a, b), 0);
    EXPECT_EQ(load(out), r.want) << "code " << r.t->code << (r.sub ? " sub " : " add ") << r.a << ", " << r.b;
    std::free(a);
    std::free(b);
    std::free(out);
  }
}

TEST(ElementEdges, RepresentativeThinningGeometry) {
  std::uint8_t divide[1], block_bits[1];
  matrix m = line_matrix(divide, block_bits);
  void* child = vector_of(mx_type_int16_v, {8});
  for (int k = 0; k < 8; ++k) put<std::int16_t>(child, k, static_cast<std::int16_t>(10 + k));
  // The child's block index within its parent is 1: x = 8 at level 0.
  dim_code code[2] = {0, 8};
  for (std::int32_t start : {0, 1}) {
    void* parent = vector_of(mx_type_int16_v, {8});
    ASSERT_EQ(mx_type_int16_v.thined_rep(&mx_type_int16_v, &m, code, &start, 1, parent, child), 0);
    // The first half of the parent belongs to the sibling block at x = 0 and must stay untouched.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(get<std::int16_t>(parent, k), 0);
    // Parent element 4 + k takes child element 2k + start: with k = 3 and start 1 that is child
    // element 7, the value 17.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(get<std::int16_t>(parent, 4 + k), 10 + 2 * k + start);
    std::free(parent);
  }
  void* two_d = vector_of(mx_type_int16_v, {4, 2});
  void* parent = vector_of(mx_type_int16_v, {8});
  // An unsuitable child gives -1 and an unsuitable parent -2. In the third call neither block
  // suits the float descriptor and the answer is -1, so the child's fault is the one reported.
  EXPECT_EQ(mx_type_int16_v.thined_rep(&mx_type_int16_v, &m, code, nullptr, 1, parent, two_d), -1);
  EXPECT_EQ(mx_type_int16_v.thined_rep(&mx_type_int16_v, &m, code, nullptr, 1, two_d, child), -2);
  EXPECT_EQ(mx_type_float_v.thined_rep(&mx_type_float_v, &m, code, nullptr, 1, two_d, child), -1);
  // uint8 children 255 and 254 average to 254; int16 -3 and 0 to -1.
  void* u8 = vector_of(mx_type_uint8_v, {2});
  put<std::uint8_t>(u8, 0, 255);
  put<std::uint8_t>(u8, 1, 254);
  void* u8p = vector_of(mx_type_uint8_v, {8});
  dim_code zero[2] = {0, 0};
  // The sum 509 does not fit a byte, so it has to be formed in a wider type before halving.
  ASSERT_EQ(mx_type_uint8_v.thined_avg(&mx_type_uint8_v, &m, zero, 1, u8p, u8), 0);
  EXPECT_EQ(get<std::uint8_t>(u8p, 0), 254);
  void* i16 = vector_of(mx_type_int16_v, {2});
  // Element 1 is still 0 from vector_of. The mean of -1.5 becomes -1, so halving rounds toward
  // zero.
  put<std::int16_t>(i16, 0, -3);
  ASSERT_EQ(mx_type_int16_v.thined_avg(&mx_type_int16_v, &m, zero, 1, parent, i16), 0);
  EXPECT_EQ(get<std::int16_t>(parent, 0), -1);
  for (void* p : {child, two_d, parent, u8, u8p, i16}) std::free(p);
}

TEST(ElementEdges, VectorAlgebraShapes) {
  mxc_pool* pool = mxc_new_pool(8, 4);
  void* a = vector_of(mx_type_int32_v, {3, 2});
  void* b = vector_of(mx_type_int32_v, {2, 3});
  void* c = vector_of(mx_type_int32_v, {3, 2});
  void* line = vector_of(mx_type_int32_v, {3});
  for (int k = 0; k < 6; ++k) {
    put<std::int32_t>(a, k, k + 1);
    put<std::int32_t>(b, k, k + 7);
  }
  // The first size of a must equal the second size of b, here 3; the result takes the other two, 2
  // x 2.
  void* r = mx_type_int32_v.mul_mm(&mx_type_int32_v, a, b, pool);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(vec_size(r, 0), 2);
  EXPECT_EQ(vec_size(r, 1), 2);
  // r[i + j*2] = sum_k a[k + j*3] * b[i + k*2]: r[0] = 1*7 + 2*9 + 3*11.
  EXPECT_EQ(get<std::int32_t>(r, 0), 58);
  // For i = 1 and j = 1 the second run of a, 4 5 6, meets b elements 1, 3 and 5, which are 8, 10
  // and 12; the sum is 154.
  EXPECT_EQ(get<std::int32_t>(r, 3), 4 * 8 + 5 * 10 + 6 * 12);
  // Null is the answer to each mismatch: inner sizes 3 and 2, a one-dimensional operand, unequal
  // shapes in a sum, and int32 blocks given to the int16 descriptor.
  EXPECT_EQ(mx_type_int32_v.mul_mm(&mx_type_int32_v, a, c, pool), nullptr);
  EXPECT_EQ(mx_type_int32_v.mul_mm(&mx_type_int32_v, line, b, pool), nullptr);
  EXPECT_EQ(mx_type_int32_v.add_vv(&mx_type_int32_v, a, b, pool), nullptr);
  EXPECT_EQ(mx_type_int16_v.add_vv(&mx_type_int16_v, a, c, pool), nullptr);
  void* t = mx_type_int32_v.trans_m(&mx_type_int32_v, a, pool);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(vec_size(t, 0), 2);
  // Element 1 of the transpose is the start of the second run of a, which holds 4.
  EXPECT_EQ(get<std::int32_t>(t, 1), get<std::int32_t>(a, 3));
  // Results made in the pool go back to it before the pool is deleted; the operands came from the
  // system allocator.
  for (void* p : {r, t}) mxc_free(pool, p);
  for (void* p : {a, b, c, line}) std::free(p);
  mxc_delete_pool(pool);
}

TEST(ElementEdges, PooledSizeClassesAndUseCount) {
  mxc_pool* pool = mxc_new_pool(8, 4);
  struct Row { std::int64_t size; std::uint16_t cls; };
  // The class is the size in steps of 16 bytes, rounded up: 17 gives 2 and 112 gives 7. At 128 it
  // would be 8, and the block is marked as outside the pool instead.
  for (Row r : {Row{16, 1}, Row{17, 2}, Row{0, 0}, Row{128, kMxcOutside}, Row{112, 7}}) {
    void* b = xx_mxc_alloc(pool, r.size, __FILE__, __LINE__);
    EXPECT_EQ(mxc_header(b)->size_class, r.cls) << r.size;
    EXPECT_EQ(mxc_header(b)->use_count, 1);
    mxc_free(pool, b);
  }
  void* b = xx_mxc_alloc(pool, 20, __FILE__, __LINE__);
  for (int i = 0; i < 70000; ++i) {
    mxc_free(pool, b);
    // Sizes 20 and 30 both fall in class 2, so the block just freed must be handed out again.
    void* again = xx_mxc_alloc(pool, 30, __FILE__, __LINE__);
    ASSERT_EQ(again, b);
  }
  // The block has been handed out 70001 times, more than 16 bits can count. The counter must stay
  // at its maximum; wrapping would leave 4465.
  EXPECT_EQ(mxc_header(b)->use_count, 0xFFFF);
  mxc_free(pool, b);
  mxc_delete_pool(pool);
}

TEST(ElementEdges, BitVectorsAndBitElements) {
  ASSERT_TRUE(eval_test::in_task([] {
    void* a = vector_of(mx_type_bit_v, {3, 3});
    void* b = vector_of(mx_type_bit_v, {3, 3});
    vec_data(b)[1] = 0x02;  // bit 1 of the last byte is not an element
    EXPECT_EQ(mx_type_bit_v.cmp(&mx_type_bit_v, a, b), 0);
    // Bit 0 of the second byte is the ninth element, so now b is the greater one.
    vec_data(b)[1] = 0x01;
    EXPECT_EQ(mx_type_bit_v.cmp(&mx_type_bit_v, a, b), -1);
    std::uint8_t fill = 5;
    std::int32_t sizes[2] = {3, 3};
    vector_shape shape{2, sizes, &fill, nullptr};
    void* filled = mx_type_bit_v.alloc(&mx_type_bit_v, kAllocSystem, &shape, nullptr, __FILE__, __LINE__);
    // A nonzero fill value sets every bit, including the unused ones of the last byte.
    EXPECT_EQ(vec_data(filled)[0], 0xFF);
    EXPECT_EQ(vec_data(filled)[1], 0xFF);
    int owned;
    // The low 32 bits of this integer are zero, so the conversion must look at all 64 to answer 1.
    void* one = mx_type_bit.sexp2md(&owned, &mx_type_bit, get_integer(std::int64_t{1} << 32, nullptr));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(*static_cast<std::uint8_t*>(one), 1);
    mx_type_bit.free(&mx_type_bit, one);
    EXPECT_EQ(mx_type_bit.sexp2md(&owned, &mx_type_bit, get_floating(1.0, nullptr)), nullptr);
    for (void* p : {a, b, filled}) std::free(p);
  }));
}

// A raw value from a server or a file is a block only when its header fits
// its length and describes a block a descriptor of that code makes.
TEST(ElementEdges, RawValuesAreCheckedAgainstTheirLength) {
  ASSERT_TRUE(eval_test::in_task([] {
    register_element_types();
    void* good = vector_of(mx_type_int16_v, {4, 2});
    std::int64_t size = mx_type_int16_v.get_size(&mx_type_int16_v, good);
    auto* bytes = static_cast<unsigned char*>(good);
    int owned = -1;
    qn_sexp* whole = get_raw(good, static_cast<std::int32_t>(size));
    EXPECT_NE(mx_type_int16_v.sexp2md(&owned, &mx_type_int16_v, whole), nullptr);
    // An owned value of 0 tells the caller that the result is not its own to free.
    EXPECT_EQ(owned, 0);
    // The block takes 12 + 16 = 28 bytes, and one byte less is already refused.
    EXPECT_EQ(mx_type_int16_v.sexp2md(&owned, &mx_type_int16_v, get_raw(good, static_cast<std::int32_t>(size - 1))), nullptr);
    EXPECT_EQ(mx_type_int32_v.sexp2md(&owned, &mx_type_int32_v, whole), nullptr);
    std::vector<unsigned char> huge(bytes, bytes + size);
    std::int32_t big = 0x7FFFFFFF;
    // Bytes 4 to 7 hold the first size, which now claims far more data than the 28 bytes present.
    std::memcpy(huge.data() + 4, &big, 4);
    EXPECT_EQ(mx_type_int16_v.sexp2md(&owned, &mx_type_int16_v, get_raw(huge.data(), static_cast<std::int32_t>(size))), nullptr);
    std::vector<unsigned char> bad_h(bytes, bytes + size);
    // Byte 0 is the header length, 12 for two dimensions; 4 leaves no room for the sizes.
    bad_h[0] = 4;
    EXPECT_EQ(mx_type_int16_v.sexp2md(&owned, &mx_type_int16_v, get_raw(bad_h.data(), static_cast<std::int32_t>(size))), nullptr);
    // Byte order: the network form holds the count 00 02 and the size
    // 00 00 00 04; back in host order the block is unchanged.
    for (int k = 0; k < 8; ++k) put<std::uint16_t>(good, k, static_cast<std::uint16_t>(0x0102 * (k + 1)));
    std::vector<unsigned char> before(bytes, bytes + size);
    mx_type_int16_v.endian_to_net(good);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 2);
    EXPECT_EQ(bytes[7], 4);
    // The size is worked out while the header is still in network order.
    EXPECT_EQ(get_size_endian(good), size);
    mx_type_int16_v.endian_to_host(good);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + size), before);
    std::free(good);
  }));
}

// Sizes whose block would not fit one allocation give null, never a
// truncated block.
TEST(ElementEdges, OversizedBlocksAreRefused) {
  // The product is 2^40 elements, which in 32-bit arithmetic would come out as 0 and pass for a
  // tiny block.
  std::int32_t sizes[2] = {1 << 20, 1 << 20};
  vector_shape shape{2, sizes, nullptr, nullptr};
  EXPECT_EQ(mx_type_int16_v.alloc(&mx_type_int16_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(mx_type_bit_v.alloc(&mx_type_bit_v, kAllocSystem, &shape, nullptr, __FILE__, __LINE__), nullptr);
  // A negative size must be refused as well, before it enters the size calculation.
  std::int32_t negative[1] = {-4};
  vector_shape bad{1, negative, nullptr, nullptr};
  EXPECT_EQ(mx_type_int8_v.alloc(&mx_type_int8_v, kAllocSystem, &bad, nullptr, __FILE__, __LINE__), nullptr);
}

TEST(ElementEdgesDeath, AllocationKindFiveStops) {
  // The call is run in a child process, which must end with a message containing this text; the
  // other tests go on.
  EXPECT_DEATH(xx_atype_alloc(8, 5, nullptr, __FILE__, __LINE__), "atype_alloc");
}

}  // namespace
