// The RGB comparison, block records, the string vector's stored form and
// copies, language values, and string vectors refused from raw bytes.
#include "matrix/file/mx_file.h"
#include "matrix/ops/block_type.h"
#include "matrix/types/rgb.h"
#include "matrix/types/string_types.h"
#include "runtime/memory/d_alloc.h"
#include "store/recordlist/recordlist64.h"
#include "tests/matrix/core/matrix_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using matrix_test::in_task;

// Builds a string vector of three elements. Each text goes in as a copy made by copy_str, since
// the vector's free must not meet a literal; a null text stays a null element. The caller releases
// the vector through the type's free.
void* three_strings(const char* a, const char* b, const char* c) {
  const std::int32_t sizes[1] = {3};
  vector_shape shape{1, sizes, nullptr, nullptr};
  void* v = mx_type_string_v.alloc(&mx_type_string_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
  const char* texts[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) set_stringv_element(v, k, texts[k] != nullptr ? copy_str(texts[k]) : nullptr);
  return v;
}

// Writes a block into a fresh record list and returns just the bytes it produced. The length in
// the header counts the 16 bytes in front of them, hence the subtraction. The string is built from
// pointer and length, so zero bytes inside survive, and it is a copy, so the list can be freed
// before returning.
std::string stored_form(const mx_type* t, const void* block) {
  recordlist64* r = new_recordlist64(1539, 16);
  t->convert_to_net(t, r, block);
  setup_recordlist64(r);
  std::string s(reinterpret_cast<char*>(r->data + 16), r->header.length - 16);
  free_recordlist64(r);
  return s;
}

TEST(OtherElementTypes, RgbComparesFromTheLowByte) {
  // The low bytes are FF and 00, so the first colour is the greater although it is the smaller
  // number.
  EXPECT_EQ(cmp_RGB(0x000000FF, 0x01000000), 1);
  EXPECT_EQ(cmp_RGB(0x01000000, 0x000000FF), -1);
  EXPECT_EQ(cmp_RGB(0xAABBCC00, 0xAABBCC00), 0);
}

TEST(OtherElementTypes, BlockRecordsFromRawValues) {
  ASSERT_TRUE(in_task([] {
    const unsigned char five[] = {1, 2, 3, 4, 5}, four[] = {9, 9, 9, 9};
    int owned = 0;
    auto* a = static_cast<mx_block_record*>(mx_type_block.sexp2md(&owned, &mx_type_block, get_raw(five, 5)));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(owned, 1);
    // For five bytes of data header[1] is 13, eight more than length.
    EXPECT_EQ(a->header[1], 13);
    EXPECT_EQ(a->length, 5);
    auto* b = static_cast<mx_block_record*>(mx_type_block.sexp2md(&owned, &mx_type_block, get_raw(four, 4)));
    // The five-byte record ranks above the four-byte one although its first byte is 1 against 9,
    // so the contents are not simply compared from the front.
    EXPECT_EQ(mx_type_block.cmp(&mx_type_block, a, b), 1);
    // Only the raw values are taken; an integer gives null and leaves nothing to free.
    EXPECT_EQ(mx_type_block.sexp2md(&owned, &mx_type_block, get_integer(3, nullptr)), nullptr);
    mxt_free_data(nullptr, a);
    mxt_free_data(nullptr, b);
  }));
}

TEST(OtherElementTypes, StringVectorStoredFormAndBack) {
  ASSERT_TRUE(in_task([] {
    void* v = three_strings("", nullptr, "a");
    const std::string net = stored_form(&mx_type_string_v, v);
    // The numbers are big-endian: after 00 1E come one dimension, 00 01, and its size, 00 00 00
    // 03. The empty string and the null are a single zero byte each, and "a" is 61 00, which makes
    // 8 + 1 + 1 + 2 = 12. The length is given because the literal holds zeros.
    EXPECT_EQ(net, std::string("\x00\x1E\x00\x01\x00\x00\x00\x03\x00\x00\x61\x00", 12));
    EXPECT_EQ(stored_stringv_size(reinterpret_cast<const unsigned char*>(net.data()), net.size()), 12);
    void* back = mx_block_from_net(&mx_type_string_v, reinterpret_cast<const unsigned char*>(net.data()), net.size());
    ASSERT_NE(back, nullptr);
    // An empty string and a null have the same stored form, so the empty one comes back as null.
    EXPECT_EQ(stringv_element(back, 0), nullptr);
    EXPECT_EQ(stringv_element(back, 1), nullptr);
    ASSERT_NE(stringv_element(back, 2), nullptr);
    EXPECT_STREQ(stringv_element(back, 2), "a");
    // Cut anywhere, the stored form is refused rather than read past.
    for (std::size_t n = 0; n < net.size(); ++n)
      EXPECT_EQ(mx_block_from_net(&mx_type_string_v, reinterpret_cast<const unsigned char*>(net.data()), n), nullptr) << n;
    // A copy has strings of its own.
    void* copy = mx_type_string_v.alloc_copy(&mx_type_string_v, v, kAllocDebug, nullptr);
    EXPECT_EQ(mx_type_string_v.cmp(&mx_type_string_v, copy, v), 0);
    // Equal contents at different addresses: freeing the copy must leave the strings of v
    // readable, as checked after it.
    EXPECT_NE(stringv_element(copy, 2), stringv_element(v, 2));
    mx_type_string_v.free(&mx_type_string_v, copy);
    EXPECT_STREQ(stringv_element(v, 2), "a");
    mx_type_string_v.free(&mx_type_string_v, back);
    mx_type_string_v.free(&mx_type_string_v, v);
  }));
}

TEST(OtherElementTypes, StringVectorNeverFromRawBytes) {
  ASSERT_TRUE(in_task([] {
    // A raw value laid out as a one-element string vector holding an
    // address: refused by every reader of vector operands.
    unsigned char raw[16] = {8, 0x1E, 1, 0, 1, 0, 0, 0};
    const char* text = "x";
    // The last eight bytes become a real pointer, so the value has the full 16 bytes of such a
    // vector and cannot be refused for its length.
    std::memcpy(raw + 8, &text, 8);
    qn_sexp* value = get_raw(raw, sizeof raw);
    const mx_type* t = nullptr;
    EXPECT_EQ(vector_block_of(&mx_type_string_v, value), nullptr);
    EXPECT_EQ(any_vector_block_of(value, &t), nullptr);
    int owned = 0;
    EXPECT_EQ(mx_type_string_v.sexp2md(&owned, &mx_type_string_v, value), nullptr);
  }));
}

TEST(OtherElementTypes, LanguageValueStaysUntilTheNextCollection) {
  ASSERT_TRUE(in_task([] {
    // The count is shared by the process, so the test compares with a starting value and not with
    // zero.
    const int before = matrix_holder_count();
    int owned = 0;
    auto* h = static_cast<matrix_holder*>(mx_type_sexp.sexp2md(&owned, &mx_type_sexp, n_get_string("reply")));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(matrix_holder_count(), before + 1);
    EXPECT_EQ(get_type(mx_type_sexp.md2sexp(&mx_type_sexp, h)), SEXP_STRING);
    mx_type_sexp.free(&mx_type_sexp, h);
    // Freeing only sets the released flag: the holder is still counted and its memory can still be
    // read here.
    EXPECT_NE(h->flags & kHolderReleased, 0);
    EXPECT_EQ(matrix_holder_count(), before + 1);
  }));
}

}  // namespace
