// The string-key compare reads several characters at a time; it must give
// exactly the order of a character-by-character compare wherever the
// strings differ or end, and wherever they lie against a page's end.
#include "runtime/lstring.h"
#include "store/common/byte_order.h"
#include "store/tree/favt.h"
#include "store/tree/key_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sys/mman.h>
#include <vector>

namespace keldar_test {
namespace {

int reference(const std::vector<l_char>& a, const std::vector<l_char>& b) {
  return l_strcmp(a.data() + 1, b.data() + 1);
}

// A payload word, the text, the terminator.
std::vector<l_char> string_key(std::uint32_t payload, const std::vector<l_char>& text) {
  std::vector<l_char> key{static_cast<l_char>(payload)};
  key.insert(key.end(), text.begin(), text.end());
  key.push_back(0);
  return key;
}

TEST(FavtStringTest, OrderAgreesWithACharacterCompareWhereverStringsDifferOrEnd) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    // A common run of any length, then each string goes on or ends.
    std::vector<l_char> common(random() % 40);
    for (l_char& c : common) c = static_cast<l_char>(1 + random() % 3);
    std::vector<l_char> a = common;
    std::vector<l_char> b = common;
    a.resize(a.size() + random() % 3, static_cast<l_char>(1 + random() % 3));
    b.resize(b.size() + random() % 3, static_cast<l_char>(1 + random() % 3));
    // Characters of either sign: the order is that of signed codes.
    if (random() % 4 == 0 && !a.empty()) a.back() = -a.back();
    const std::vector<l_char> ka = string_key(static_cast<std::uint32_t>(random()), a);
    const std::vector<l_char> kb = string_key(static_cast<std::uint32_t>(random()), b);
    ASSERT_EQ(favt_cmp_string_1(ka.data(), kb.data()), reference(ka, kb)) << round;
    ASSERT_EQ(favt_cmp_string_1(kb.data(), ka.data()), reference(kb, ka)) << round;
  }
}

TEST(FavtStringTest, StringsEndingAgainstAnUnmappedPageCompareWithoutFault) {
  // Two pages, the second made inaccessible: a key of any length up to
  // several blocks, placed so that its terminator is the last word before
  // it, must be compared without a read into the second page.
  const long page = sysconf(_SC_PAGESIZE);
  auto* base = static_cast<unsigned char*>(
      mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base + page, static_cast<std::size_t>(page), PROT_NONE), 0);
  for (std::size_t length = 0; length < 40; ++length) {
    std::vector<l_char> text(length, 'x');
    const std::vector<l_char> key = string_key(0, text);
    const std::size_t bytes = key.size() * sizeof(l_char);
    unsigned char* at_end = base + page - bytes;
    std::memcpy(at_end, key.data(), bytes);
    std::vector<l_char> longer = string_key(0, text);
    longer.insert(longer.end() - 1, 'y');
    EXPECT_EQ(favt_cmp_string_1(at_end, key.data()), 0) << length;
    EXPECT_EQ(favt_cmp_string_1(key.data(), at_end), 0) << length;
    EXPECT_EQ(favt_cmp_string_1(at_end, longer.data()), -1) << length;
    EXPECT_EQ(favt_cmp_string_1(longer.data(), at_end), 1) << length;
  }
  munmap(base, static_cast<std::size_t>(2 * page));
}

TEST(FavtStringTest, CommonRunsAcrossAPageBoundaryCompareAsCharacters) {
  // Keys with a long common run, placed at every word offset around a page
  // boundary, so that the block reads hand over from one page to the next
  // inside the run; the other key stays where the allocator put it.
  const long page = sysconf(_SC_PAGESIZE);
  auto* base = static_cast<unsigned char*>(
      mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  std::vector<l_char> text(60, 'u');
  const std::vector<l_char> same = string_key(1, text);
  std::vector<l_char> later_text = text;
  later_text[45] = 'v';
  const std::vector<l_char> later = string_key(2, later_text);
  const std::size_t bytes = same.size() * sizeof(l_char);
  for (std::size_t back = 4; back <= bytes; back += 4) {
    unsigned char* placed = base + page - back;
    std::memcpy(placed, same.data(), bytes);
    EXPECT_EQ(favt_cmp_string_1(placed, same.data()), 0) << back;
    EXPECT_EQ(favt_cmp_string_1(placed, later.data()), -1) << back;
    EXPECT_EQ(favt_cmp_string_1(later.data(), placed), 1) << back;
  }
  munmap(base, static_cast<std::size_t>(2 * page));
}

TEST(FavtStringTest, ConversionSwapsEveryWholeUnitAndLeavesATailAlone) {
  std::mt19937 random(3);
  for (int length = 0; length <= 70; ++length) {
    std::vector<unsigned char> key(static_cast<std::size_t>(length));
    for (unsigned char& b : key) b = static_cast<unsigned char>(random());
    std::vector<unsigned char> converted = key;
    favt_string_endian(converted.data(), length);
    for (int at = 0; at < length; ++at) {
      // Whole units reverse their bytes on a little-endian host; bytes
      // of a last partial unit stay where they are.
      const bool whole = kHostIsLittleEndian && (at / 4) * 4 + 4 <= length;
      const int from = whole ? (at / 4) * 4 + 3 - at % 4 : at;
      ASSERT_EQ(converted[static_cast<std::size_t>(at)], key[static_cast<std::size_t>(from)]) << length << " " << at;
    }
    // Converting into another place gives the same bytes and leaves the
    // source as it was.
    std::vector<unsigned char> copied(key.size(), 0xAA);
    const std::vector<unsigned char> source = key;
    favt_string_endian_copy(copied.data(), key.data(), length);
    EXPECT_EQ(copied, converted) << length;
    EXPECT_EQ(key, source) << length;
    favt_string_endian(converted.data(), length);
    EXPECT_EQ(converted, key) << length;
  }
}

}  // namespace
}  // namespace keldar_test
