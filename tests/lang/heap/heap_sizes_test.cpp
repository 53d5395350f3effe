// Sizes that data decide: they are passed in 64 bits, so they never wrap
// into a small or negative block size; one too large for a block, or
// beyond the memory there is, is refused without stopping the program.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using lang_test::in_task;

TEST(HeapSizes, SizesBeyondABlockAreRefused) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("heap sizes");
    // Each of these wrapped to a negative or small 32-bit size before.
    const std::int64_t refused[] = {-1, kMaxBlockBytes + 1, std::int64_t{1} << 31, std::int64_t{1} << 32,
                                    (std::int64_t{1} << 32) + 16, std::int64_t{1} << 40, INT64_MAX};
    const std::int64_t before = malloc_count;
    for (std::int64_t size : refused) {
      EXPECT_EQ(mmalloc_or_null(size, &gc_text), nullptr) << size;
      void* block = mmalloc(16, &gc_text);
      std::memset(block, 7, 16);
      EXPECT_EQ(mrealloc_or_null(block, size, &gc_text), nullptr) << size;
      // The block is left as it was.
      EXPECT_EQ(mem_header_of(block)->size, 16);
      EXPECT_EQ(static_cast<unsigned char*>(block)[15], 7);
      EXPECT_FALSE(mem_is_released(block));
      mfree(block);
    }
    EXPECT_EQ(malloc_count, before);
    // Sizes within a block are given as asked.
    void* block = mmalloc_or_null(100000, &gc_text);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mem_header_of(block)->size, 100000);
    void* grown = mrealloc_or_null(block, 300000, &gc_text);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(mem_header_of(grown)->size, 300000);
  }));
}

// A text too long for a value gives the error value, and the values already
// made stay as they were.
TEST(HeapSizes, StringBeyondTheLongestTextIsAnErrorValue) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("long strings");
    // Two halves whose sum is one character too long: each half is made,
    // the joined string is refused before anything is copied.
    const std::int64_t half = kMaxTextLength / 2 + 1;
    auto* text = static_cast<l_char*>(mmalloc_or_null((half + 1) * 4, &gc_text));
    ASSERT_NE(text, nullptr);
    for (std::int64_t i = 0; i < half; ++i) text[i] = 'x';
    text[half] = 0;
    qn_sexp* joined = get_string_joined(text, text);
    ASSERT_EQ(get_type(joined), SEXP_ERROR);
    EXPECT_EQ(as_error(joined)->code, kErrTooLarge);
    // One character less fits.
    text[half - 1] = 0;
    qn_sexp* fits = get_string_joined(text, text);
    ASSERT_EQ(get_type(fits), SEXP_STRING);
    EXPECT_EQ(l_strlen64(as_string(fits)->text), 2 * (half - 1));
  }));
}

}  // namespace
