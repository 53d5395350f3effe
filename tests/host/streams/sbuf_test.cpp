// Write-behind chain primitives.
#include "host/stream_sbuf.h"
#include "runtime/memory/d_alloc.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keldar_test::run_stream_task;

namespace {

// Asks for up to n bytes and cuts the string to the count really copied, so a chain that holds
// less gives a shorter string and an empty chain gives "".
std::string take(sbuf_chain* chain, std::int32_t n, SEM* lock = nullptr) {
  std::string out(static_cast<std::size_t>(n), '\0');
  std::int32_t got = copy_out_sbuf(chain, out.data(), n, lock);
  out.resize(static_cast<std::size_t>(got));
  return out;
}

TEST(Sbuf, CopyOutAdvancesAcrossNodesAndFreesUsedOnes) {
  run_stream_task([] {
    SEM* lock = nullptr;
    i_new_lock(&lock, 4711);
    sbuf_chain chain;
    init_sbuf(&chain);
    copy_in_sbuf(&chain, "abc", 3, lock);
    // A piece of no bytes must neither add to the size nor stop a later read from reaching the
    // piece behind it.
    copy_in_sbuf(&chain, "", 0, lock);
    copy_in_sbuf(&chain, "defgh", 5, lock);
    EXPECT_EQ(get_sbuf_data_size(&chain, lock), 8);
    EXPECT_EQ(take(&chain, 2, lock), "ab");
    EXPECT_EQ(get_sbuf_data_size(&chain), 6);
    // The first read left "c" in the first node, so these 4 bytes cross into the next one: "c" and
    // then "def". Two bytes remain for the read of 10.
    EXPECT_EQ(take(&chain, 4), "cdef");
    EXPECT_EQ(take(&chain, 10), "gh");
    // Both ends have to be cleared once the last node is used up, or the chain would still point
    // at freed memory.
    EXPECT_EQ(chain.head, nullptr);
    EXPECT_EQ(chain.tail, nullptr);
    EXPECT_EQ(take(&chain, 4), "");
    close_lock(lock);
  });
}

TEST(Sbuf, HeadAndMergeHandOverNodes) {
  run_stream_task([] {
    sbuf_chain chain;
    init_sbuf(&chain);
    EXPECT_EQ(get_sbuf_head(&chain), nullptr);
    EXPECT_EQ(get_sbuf_marge_all(&chain), nullptr);
    copy_in_sbuf(&chain, "one", 3);
    copy_in_sbuf(&chain, "two", 3);
    // The head node is unlinked and belongs to the caller from here on, who must free it with
    // d_f_ree.
    sbuf* first = get_sbuf_head(&chain);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first->data()), 3), "one");
    d_f_ree(first);
    copy_in_sbuf(&chain, "three", 5);
    // Leaves the node "two" partly read, so the merge has to skip its first byte: "wo" and "three"
    // make the 7 bytes expected below.
    EXPECT_EQ(take(&chain, 1), "t");
    sbuf* block = get_sbuf_marge_all(&chain);
    ASSERT_NE(block, nullptr);
    // A node's unread bytes run from consumed to length, so both the start and the size have to
    // allow for consumed.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block->data()) + block->consumed,
                          static_cast<std::size_t>(block->length - block->consumed)),
              "wothree");
    EXPECT_EQ(chain.head, nullptr);
    d_f_ree(block);
    copy_in_sbuf(&chain, "x", 1);
    free_sbuf(&chain);
    EXPECT_EQ(get_sbuf_data_size(&chain), 0);
  });
}

TEST(Sbuf, SpareNodeIsReusedWhenItHasRoom) {
  run_stream_task([] {
    sbuf_chain chain;
    init_sbuf(&chain);
    copy_in_sbuf(&chain, "0123456789", 10);
    sbuf* spare = get_sbuf_head(&chain);
    // The spare goes in by address because the call may keep it: null afterwards means that the
    // chain owns the node, anything else that the caller still has to free it. The node held 10
    // bytes before, yet only "abc" may be read back.
    copy_in_sbuf_reusing(&chain, &spare, "abc", 3);
    EXPECT_EQ(spare, nullptr);
    EXPECT_EQ(take(&chain, 10), "abc");
    copy_in_sbuf(&chain, "ab", 2);
    spare = get_sbuf_head(&chain);
    // A node made for 2 bytes cannot take 8, so the chain gets another node and the spare stays
    // with the caller.
    copy_in_sbuf_reusing(&chain, &spare, "too long", 8);
    EXPECT_NE(spare, nullptr);
    EXPECT_EQ(take(&chain, 10), "too long");
    d_f_ree(spare);
  });
}

// Bytes of a piece: its index and position mixed, so that a byte out of
// place shows.
std::string piece(int index, std::int32_t length) {
  std::string out(static_cast<std::size_t>(length), '\0');
  // Each index shifts the alphabet by 7: piece 0 starts with 'a' and piece 1 with 'h', so swapped
  // pieces do not compare equal.
  for (std::int32_t i = 0; i < length; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>('a' + (index * 7 + i) % 26);
  return out;
}

std::int32_t nodes_of(const sbuf_chain& chain) {
  std::int32_t n = 0;
  for (const sbuf* node = chain.head; node != nullptr; node = node->next) ++n;
  return n;
}

TEST(Sbuf, ALargeWriteTakesTheSmallEndOfTheChainAlongAndKeepsRoomForWhatFollows) {
  struct write_case {
    const char* name;
    std::vector<std::int32_t> before;  // nodes in the chain before the write
    std::int32_t spare;                // the spare's capacity (0: none)
    std::int32_t write;
    std::int32_t nodes;                // nodes once a 11-byte end follows
    bool spare_taken;
  };
  // In the first row 13 + 32 + 960000 = 960045 bytes go into one new node, which also has room for
  // the 11-byte end. A spare of exactly 960045 takes the same bytes but is then full, so the end
  // needs a second node. With 5000, 3000 and 1000 waiting, the last two (4000 bytes) are within 4
  // KiB and move along, while the 5000 stay in a node of their own.
  const write_case cases[] = {
      {"a reply: head pieces, raw bytes, end", {13, 32}, 0, 960000, 1, false},
      {"the spare has room for all", {13, 32}, 960045, 960000, 2, true},
      {"the spare has room for the bytes only", {13, 32}, 960000, 960000, 1, false},
      {"an empty chain", {}, 0, 100000, 2, false},
      {"a small write stays a node of its own", {13, 32}, 0, 1000, 4, false},
      {"a large node before the end is not copied", {70000, 13}, 0, 100000, 2, false},
      {"only the last 4 KiB or less go along", {3000, 3000}, 0, 100000, 2, false},
      {"the last few of many small nodes", {5000, 3000, 1000}, 0, 100000, 2, false},
      {"a large write that is the whole chain", {}, 960000, 960000, 2, true},
  };
  for (const write_case& c : cases) {
    run_stream_task([&c] {
      sbuf_chain chain;
      init_sbuf(&chain);
      std::string expected;
      int index = 0;
      for (std::int32_t length : c.before) {
        const std::string bytes = piece(index++, length);
        copy_in_sbuf(&chain, bytes.data(), length);
        expected += bytes;
      }
      sbuf* spare = nullptr;
      if (c.spare > 0) {
        const std::string filler(static_cast<std::size_t>(c.spare), 'z');
        sbuf_chain other;
        init_sbuf(&other);
        copy_in_sbuf(&other, filler.data(), c.spare);
        spare = get_sbuf_head(&other);
        // The node keeps its capacity but counts as empty, like one whose bytes have all been
        // used.
        spare->length = 0;
      }
      // The call may set spare to null, so its address is remembered for the comparison with the
      // chain's head.
      sbuf* const given = spare;
      const std::string bytes = piece(index++, c.write);
      copy_in_sbuf_reusing(&chain, &spare, bytes.data(), c.write);
      expected += bytes;
      copy_in_sbuf(&chain, ")</Result>\n", 11);
      expected += ")</Result>\n";
      EXPECT_EQ(nodes_of(chain), c.nodes) << c.name;
      if (c.spare > 0) EXPECT_EQ(spare == nullptr, c.spare_taken) << c.name;
      if (c.spare_taken) EXPECT_EQ(chain.head, given) << c.name;
      EXPECT_EQ(get_sbuf_data_size(&chain), static_cast<std::int64_t>(expected.size())) << c.name;
      // Has to be looked up before the merge, which empties the chain.
      sbuf* one = chain.head->next == nullptr ? chain.head : nullptr;
      sbuf* block = get_sbuf_marge_all(&chain);
      ASSERT_NE(block, nullptr) << c.name;
      if (one != nullptr) EXPECT_EQ(block, one) << c.name << ": a lone node goes out as it is";
      EXPECT_TRUE(std::string(reinterpret_cast<char*>(block->data()) + block->consumed,
                              static_cast<std::size_t>(block->length - block->consumed)) == expected)
          << c.name << ": the bytes out of order";
      d_f_ree(block);
      // A spare that was not taken still belongs to the test. One that was taken has already been
      // freed with the block or by the merge.
      if (spare != nullptr) d_f_ree(spare);
    });
  }
}

}  // namespace
