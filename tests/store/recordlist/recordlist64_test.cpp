/*
 * Checks how a 64-bit record gathers chained pieces into one buffer behind its fixed part. Pieces
 * are hung on the record first, at the tail or after a given piece, and the set-up call then joins
 * them in chain order. The length is held twice, in the record object and in the header at the
 * start of its data, and the two need not change at the same step.
 */
#include "store/recordlist/recordlist64.h"

#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

std::uint64_t buffer_length(const recordlist64* r) {
  return reinterpret_cast<const pdb64_logical_header*>(r->data)->length;
}

// 40 + 100 + 60 = 200. The size step writes 200 into the buffer's header alone; the record's own
// length stays 40 until the join, which also empties the chain.
TEST(RecordList64, SizeSetUpGivesTheFinalLengthBeforeJoining) {
  recordlist64* r = new_recordlist64(1700, 40);
  ASSERT_NE(r, nullptr);
  std::vector<unsigned char> hundred(100, 1);
  std::vector<unsigned char> sixty(60, 2);
  set_recordlist_chain64(r, hundred.data(), hundred.size(), 0);
  set_recordlist_chain64(r, sixty.data(), sixty.size(), 0);
  ASSERT_EQ(setup_recordlist64_size(r), 0);
  EXPECT_EQ(r->header.length, 40u);
  EXPECT_EQ(buffer_length(r), 200u);
  ASSERT_EQ(setup_recordlist64(r), 0);
  EXPECT_EQ(r->header.length, 200u);
  EXPECT_EQ(buffer_length(r), 200u);
  EXPECT_EQ(r->first, nullptr);
  EXPECT_EQ(r->data[40], 1);
  EXPECT_EQ(r->data[139], 1);
  EXPECT_EQ(r->data[140], 2);
  free_recordlist64(r);
}

TEST(RecordList64, PiecesInsertedInTheMiddleKeepTheirPlace) {
  recordlist64* r = new_recordlist64(1700, 16);
  const unsigned char a[1] = {'a'};
  const unsigned char b[1] = {'b'};
  const unsigned char c[1] = {'c'};
  const unsigned char d[1] = {'d'};
  recordlist_chain64* first = set_recordlist_chain64(r, a, 1, 0);
  recordlist_chain64* last = set_recordlist_chain64(r, c, 1, 0);
  set_recordlist_chain64_middle(r, first, b, 1, 0);
  set_recordlist_chain64_middle(r, last, d, 1, 0);  // after the last: becomes the last
  const unsigned char e[1] = {'e'};
  // Must land behind d, because the insert after c moved the tail. With the tail still at c, d
  // would drop out of the chain.
  set_recordlist_chain64(r, e, 1, 0);
  ASSERT_EQ(_setup_recordlist64(r), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->data + 16), 5), "abcde");
  free_recordlist64(r);
}

TEST(RecordList64, OwnedPiecesAreFreedWithTheChain) {
  recordlist64* r = new_recordlist64(1700, 24);
  auto* owned = static_cast<unsigned char*>(d_alloc(32));
  std::memset(owned, 3, 32);
  // The last argument hands the block to the record, so it must come from d_alloc and not be freed
  // here.
  set_recordlist_chain64(r, owned, 32, 1);
  ASSERT_EQ(_setup_recordlist64(r), 0);
  EXPECT_EQ(r->header.length, 56u);
  free_recordlist64(r);
  EXPECT_EQ(new_recordlist64(1700, 15), nullptr);
}

}  // namespace
}  // namespace keldar_test
