// Every ring of the tables is closed, every entry carries its own code, and
// every ring holds exactly one Unicode member.
#include "runtime/charset/charset_data.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The Unicode member of a ring is either a tagged character (0xC012) or a composite code (0xC015).
bool is_unicode_member(std::uint32_t code) {
  return (code >> 16) == 0xC012 || (code >> 16) == 0xC015;
}

TEST(CharsetRings, ClosedWithOneUnicodeMember) {
  int tables = 0, entries = 0;
  for (const code_table* t = ct_root; t != nullptr; t = t->next) {
    ++tables;
    entries += t->size;
    for (int i = 0; i < t->size; ++i) {
      // The entries of a table run without gaps from its block code, so a code's offset from the
      // block is its index.
      ASSERT_EQ(t->entries[i].code, static_cast<std::uint32_t>(t->block) + i);
    }
  }
  EXPECT_EQ(tables, 45);
  EXPECT_EQ(entries, charset_entry_count);

  std::vector<char> seen(charset_entry_count, 0);
  int rings = 0, longest = 0;
  for (int start = 0; start < charset_entry_count; ++start) {
    if (seen[start]) continue;
    int unicode = 0, length = 0;
    int i = start;
    do {
      // The index is checked before it is followed, and the seen check below ends a walk that runs
      // into an earlier entry without returning to start, which would otherwise never finish.
      ASSERT_LT(static_cast<int>(charset_entries[i].next), charset_entry_count);
      ASSERT_FALSE(seen[i]) << "entry " << std::hex << charset_entries[i].code << " on two rings";
      seen[i] = 1;
      unicode += is_unicode_member(charset_entries[i].code);
      ++length;
      i = static_cast<int>(charset_entries[i].next);
    } while (i != start);
    // An entry whose next is itself has no equivalents and needs no Unicode member.
    if (length > 1) {
      ++rings;
      EXPECT_EQ(unicode, 1) << "ring of " << std::hex << charset_entries[start].code;
    }
    longest = std::max(longest, length);
  }
  EXPECT_GT(rings, 20000);
  EXPECT_LE(longest, 38);
}

}  // namespace
