// Comparing counters that wrap past 2^31.
#include "host/proxy_round.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(CmpRound, SignedNearZeroUnsignedElsewhere) {
  constexpr std::int32_t kMin = INT32_MIN;
  constexpr std::int32_t kMax = INT32_MAX;
  struct {
    std::int32_t a;
    std::int32_t b;
    int answer;
  } const cases[] = {
      {5, 7, -1},
      {7, 5, 1},
      {7, 7, 0},
      {-5, 1, -1},  // signed while a is near zero
      {1, -5, 1},
      {kMin, kMax, 1},                // 0x80000000 after 0x7FFFFFFF: unsigned
      {kMax, kMin, -1},
      {0x40000000, -1, -1},           // a at 2^30: unsigned, -1 is 0xFFFFFFFF
      {0x3FFFFFFF, -1, 1},            // a just below 2^30: signed
      {-0x40000000, 5, -1},           // a at -2^30: still signed
      {-0x40000001, 5, 1},            // a below -2^30: unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(cmp_round(c.a, c.b), c.answer) << c.a << " " << c.b;
}

}  // namespace
