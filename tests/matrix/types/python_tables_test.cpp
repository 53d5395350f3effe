// The element types' tables against the same tables computed by Python and
// numpy (element_tables.py): the companding curve and its inverse, the
// saturating store, conversions between the numeric types, and average
// thinning of int16 blocks.
#include "matrix/core/matrix.h"
#include "matrix/types/descriptors.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs element_tables.py and splits each line of its output into words, one row per line that
// holds any. The rows are kept in a static, so a successful run serves each later call in the
// process; an empty result is not remembered, and the next call starts the script again. A line of
// more than 4095 characters would arrive in pieces and become several rows.
std::vector<std::vector<std::string>> python_rows() {
  static std::vector<std::vector<std::string>> rows;
  if (!rows.empty()) return rows;
  std::string command = std::string("/usr/bin/python3 '") + KELDAR_ELEMENT_TABLES + "'";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return rows;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    if (!words.empty()) rows.push_back(words);
  }
  // A script that exits with an error fails the calling test here, but the rows it printed before
  // that are still kept and returned.
  EXPECT_EQ(pclose(p), 0) << "element_tables.py failed (python3-numpy)";
  return rows;
}

// Picks the rows whose first word is kind, so the values of a row start at r[1]. They are copied
// because python_rows returns by value and its rows die with the loop.
std::vector<std::vector<std::string>> rows_of(const char* kind) {
  std::vector<std::vector<std::string>> out;
  for (auto& r : python_rows())
    if (r[0] == kind) out.push_back(r);
  return out;
}

// Registers the types before looking one up, so a test can run alone; calling it again for each
// row has to stay harmless.
const mx_type* scalar_of(int code) {
  register_element_types();
  return get_matrix_data_type(code);
}

// Reads a stored element back at the width of its type, sign- or zero-extended to 64 bits. Any
// code without a case of its own is read as eight unsigned bytes, so only integer codes belong
// here. A uint64 of 2^64-1 comes back as -1, which is why the callers pass their expected uint64
// values through the same cast.
std::int64_t read_integer(int code, const void* p) {
  switch (code) {
    case kMxInt8: return *static_cast<const std::int8_t*>(p);
    case kMxInt16: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    case kMxInt32: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    case kMxInt64: { std::int64_t v; std::memcpy(&v, p, 8); return v; }
    case kMxUint8: return *static_cast<const std::uint8_t*>(p);
    case kMxUint16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case kMxUint32: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { std::uint64_t v; std::memcpy(&v, p, 8); return static_cast<std::int64_t>(v); }
  }
}

TEST(ElementTablesPython, CompandingCurveAndInverse) {
  auto t = rows_of("T");
  // The exact count keeps the loop below from passing over an empty table when the script gave no
  // output.
  ASSERT_EQ(t.size(), 256u);
  for (auto& r : t) EXPECT_EQ(__uchar2short(std::stoi(r[1])), std::stoi(r[2])) << "T(" << r[1] << ")";
  auto s = rows_of("S");
  ASSERT_EQ(s.size(), 601u);
  for (auto& r : s) EXPECT_EQ(__short2uchar(std::stoi(r[1])), std::stoi(r[2])) << "S(" << r[1] << ")";
  // A difference of 0 encodes as 127, which decodes to -1: the curve has no 0.
  EXPECT_EQ(__short2uchar(0), 127);
  EXPECT_EQ(__uchar2short(127), -1);
  // All the calls above, 256 decodes and 601 encodes among them, must have shared a single build
  // of the table.
  EXPECT_EQ(compand_table_builds(), 1);
}

TEST(ElementTablesPython, RoundIntSaturatesLikeClampedNumpy) {
  auto rows = rows_of("R");
  ASSERT_EQ(rows.size(), 160u);
  for (auto& r : rows) {
    int code = std::stoi(r[1]);
    std::int64_t value = std::stoll(r[2]);
    // Eight bytes hold the widest integer type, whatever width the code makes round_int write.
    unsigned char element[8] = {};
    round_int(code, element, value, 0);
    // The uint64 results need stoull: those above 2^63-1 would make stoll throw.
    std::int64_t want = code == kMxUint64 ? static_cast<std::int64_t>(std::stoull(r[3])) : std::stoll(r[3]);
    EXPECT_EQ(read_integer(code, element), want) << "round_int(" << code << ", " << value << ")";
  }
  for (auto& r : rows_of("RF")) {
    std::int64_t value = std::stoll(r[1]);
    float f;
    double d;
    round_int(kMxFloat, &f, value, 0);
    // With the vector flag set, the code must still store one plain double.
    round_int(kMxDouble | kMxVectorFlag, &d, value, 0);
    // Widening a float to double is exact, so this compares the rounding done by the store and
    // adds none of its own.
    EXPECT_EQ(static_cast<double>(f), std::stod(r[2])) << value;
    EXPECT_EQ(d, std::stod(r[3])) << value;
  }
}

// An element read as a QN value and stored into another type: the integer
// types take its low bits (numpy's astype), the floating types round; a
// QN integer is not a floating value and the other way round.
TEST(ElementTablesPython, ConversionsBetweenEveryNumericTypeMatchAstype) {
  auto rows = rows_of("C");
  ASSERT_EQ(rows.size(), 1280u);
  // An ASSERT that fails inside the lambda leaves only the lambda, not the test.
  ASSERT_TRUE(eval_test::in_task([&] {
    for (auto& r : rows) {
      int from = std::stoi(r[1]), to = std::stoi(r[2]);
      const mx_type* a = scalar_of(from);
      const mx_type* b = scalar_of(to);
      std::int64_t source = from == kMxUint64 ? static_cast<std::int64_t>(std::stoull(r[3])) : std::stoll(r[3]);
      unsigned char element[8] = {};
      // Copies the low bytes of source, as the machine is little-endian: 258 for an int8 element
      // leaves 2.
      std::memcpy(element, &source, static_cast<std::size_t>(a->get_size(a, nullptr)));
      qn_sexp* value = a->md2sexp(a, element);
      // Starts at -1 so that the 1 expected below can only come from sexp2md. It marks the block
      // as the caller's, to be released with b->free.
      int owned = -1;
      void* stored = b->sexp2md(&owned, b, value);
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(owned, 1);
      std::int64_t want = to == kMxUint64 ? static_cast<std::int64_t>(std::stoull(r[4])) : std::stoll(r[4]);
      EXPECT_EQ(read_integer(to, stored), want) << from << " -> " << to << " of " << r[3];
      b->free(b, stored);
      int ignored;
      EXPECT_EQ(mx_type_float.sexp2md(&ignored, &mx_type_float, value), nullptr);
      EXPECT_EQ(mx_type_double.sexp2md(&ignored, &mx_type_double, value), nullptr);
    }
    for (auto& r : rows_of("F")) {
      double d = std::stod(r[1]);
      // The double goes through a QN value into a float, and the result is compared after widening
      // it again. The same value is then refused by int32 with a null, not truncated.
      qn_sexp* value = mx_type_double.md2sexp(&mx_type_double, &d);
      int owned;
      void* f = mx_type_float.sexp2md(&owned, &mx_type_float, value);
      ASSERT_NE(f, nullptr);
      float got;
      std::memcpy(&got, f, 4);
      EXPECT_EQ(static_cast<double>(got), std::stod(r[2])) << r[1];
      mx_type_float.free(&mx_type_float, f);
      EXPECT_EQ(mx_type_int32.sexp2md(&owned, &mx_type_int32, value), nullptr);
    }
  }));
}

// Average thinning of a 6 x 4 int16 block into 3 x 2, on a matrix whose
// parent block is just that size: numpy's 2x2 means truncated toward zero.
TEST(ElementTablesPython, AverageThinningTruncatesTowardZero) {
  auto block_row = rows_of("B");
  auto mean_row = rows_of("M");
  ASSERT_EQ(block_row.size(), 1u);
  ASSERT_EQ(mean_row.size(), 1u);
  matrix m{};
  // One divide bit per dimension stands for a factor of two, which takes the 6 x 4 child to the 3
  // x 2 parent.
  std::uint8_t divide[2] = {1, 1}, block_bits[2] = {3, 2};
  m.dimension_count = 2;
  m.divide_bits = divide;
  m.block_bits = block_bits;
  std::int32_t child_sizes[2] = {6, 4}, parent_sizes[2] = {3, 2};
  vector_shape cs{2, child_sizes, nullptr, nullptr}, ps{2, parent_sizes, nullptr, nullptr};
  void* child = mx_type_int16_v.alloc(&mx_type_int16_v, kAllocSystem, &cs, nullptr, __FILE__, __LINE__);
  void* parent = mx_type_int16_v.alloc(&mx_type_int16_v, kAllocSystem, &ps, nullptr, __FILE__, __LINE__);
  // Word 0 is the kind, so word k is element k - 1: the third value, at k = 3, goes to byte 4.
  for (std::size_t k = 1; k < block_row[0].size(); ++k) {
    auto v = static_cast<std::int16_t>(std::stoi(block_row[0][k]));
    std::memcpy(vec_data(child) + 2 * (k - 1), &v, 2);
  }
  // A child at level 0 whose block index within the parent is 0.
  dim_code code[3] = {0, 0, 0};
  ASSERT_EQ(mx_type_int16_v.thined_avg(&mx_type_int16_v, &m, code, 1, parent, child), 0);
  for (std::size_t k = 1; k < mean_row[0].size(); ++k) {
    std::int16_t v;
    std::memcpy(&v, vec_data(parent) + 2 * (k - 1), 2);
    EXPECT_EQ(v, std::stoi(mean_row[0][k])) << "parent element " << k - 1;
  }
  // Both blocks were allocated with kAllocSystem, so the C library's free is the one that matches.
  std::free(child);
  std::free(parent);
}

}  // namespace
