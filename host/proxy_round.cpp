#include "host/proxy_round.h"

namespace {

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

int cmp_round(std::int32_t a, std::int32_t b) {
  // a - 0x40000000 in 32 bits is negative exactly for a in [-2^30, 2^30).
  const auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - 0x40000000u);
  if (shifted < 0) return three_way(a, b);
  return three_way(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
}
