// Records swapped word by word on a little-endian host, untouched on a
// big-endian one.
#include "runtime/fields/byte_order.h"

#include <gtest/gtest.h>

namespace {

struct point { std::uint32_t x, y; };
struct affine { std::uint32_t w[6]; };

TEST(ByteOrder, HostOrderIsDetected) {
  check_endian();
  const std::uint32_t probe = 0x01020304;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  EXPECT_EQ(endian_flag != 0, first == 0x04);
}

TEST(ByteOrder, PointSwapsEachWordWhenFlagged) {
  endian_flag = 1;
  point p{0x00000001, 0x00000002};
  EXPECT_EQ(change_endian_qz_point(&p), &p);
  EXPECT_EQ(p.x, 0x01000000u);
  EXPECT_EQ(p.y, 0x02000000u);
  affine a{{1, 2, 3, 4, 5, 0x11223344}};
  change_endian_affen2d(&a);
  EXPECT_EQ(a.w[0], 0x01000000u);
  EXPECT_EQ(a.w[5], 0x44332211u);
  endian_flag = 0;  // as on a big-endian host
  point q{1, 2};
  change_endian_qz_point(&q);
  EXPECT_EQ(q.x, 1u);
  EXPECT_EQ(q.y, 2u);
  check_endian();
}

}  // namespace
