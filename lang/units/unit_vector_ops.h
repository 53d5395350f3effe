// Small helpers on dimension vectors shared by the unit code and the
// numeric operators.
#pragma once

#include "lang/units/units.h"

#include <cmath>
#include <cstdint>
#include <limits>

// A dimension without a power carries no unit: it reads as {0, 0, 1}.
inline dim_vector canonical_vector(const dim_vector& v) {
  dim_vector c = v;
  for (dim_element& e : c.dim)
    if (e.power == 0) e = dim_element{0, 0, 1};
  return c;
}

inline bool vectors_equal(const dim_vector& a, const dim_vector& b) {
  for (int d = 0; d < kDimCount; ++d) {
    if (a.dim[d].index != b.dim[d].index || a.dim[d].power != b.dim[d].power ||
        a.dim[d].factor != b.dim[d].factor)
      return false;
  }
  return true;
}

// The unsigned 32-bit sum of index + power + factor over the four
// elements, modulo the bucket count.
inline int vector_hash(const dim_vector& v, int buckets) {
  std::uint32_t sum = 0;
  for (const dim_element& e : v.dim)
    sum += static_cast<std::uint32_t>(e.index) + static_cast<std::uint32_t>(e.power) +
           static_cast<std::uint32_t>(e.factor);
  return static_cast<int>(sum % static_cast<std::uint32_t>(buckets));
}

inline bool vector_is_unitless(const dim_vector& v) {
  for (const dim_element& e : v.dim)
    if (e.power != 0) return false;
  return true;
}

// Truncation toward zero, saturating instead of overflowing; NaN gives 0.
inline std::int64_t truncate_to_int64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// Truncation toward zero limited to the signed 32-bit range; NaN gives 0.
inline std::int32_t truncate_to_int32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(x);
}

// The low 32 bits of a 64-bit number, as a signed number.
inline std::int32_t low32(std::int64_t x) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(x)));
}
