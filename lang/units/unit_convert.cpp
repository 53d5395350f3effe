// Conversion of a number between two dimension vectors of equal powers:
// per dimension, one ratio step per unit of power, then the factors.
#include "lang/units/unit_vector_ops.h"
#include "lang/units/units.h"

namespace {

// The two units of a dimension whose indexes differ, or false when either
// index names no unit (then the dimension is left as it is).
bool units_of(const uenv* ue, int d, const dim_vector& from, const dim_vector& to, const system_unit** f,
              const system_unit** t) {
  *f = unit_by_index(ue, d, from.dim[d].index);
  *t = unit_by_index(ue, d, to.dim[d].index);
  return *f != nullptr && *t != nullptr;
}

// Low 32 bits of the wrapped 64-bit product, so that no overflow is
// undefined.
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// value x n1 x n2 / (d1 x d2) in 64 bits truncated toward zero, keeping the
// low 32 bits. A zero denominator (a unit whose integer ratio term
// truncated to 0) cannot be divided by: the value stays and the step
// reports failure.
bool integer_step(std::int32_t* value, std::int64_t n1, std::int64_t n2, std::int64_t d1, std::int64_t d2) {
  std::int64_t numerator = wrap_mul(wrap_mul(n1, *value), n2);
  std::int64_t denominator = wrap_mul(d1, d2);
  if (denominator == 0) return false;
  std::int64_t quotient =
      (denominator == -1) ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(numerator))
                          : numerator / denominator;
  *value = low32(quotient);
  return true;
}

// value x from / to in 32-bit integers, multiplying first.
std::int32_t integer_factor(std::int32_t value, std::int32_t from, std::int32_t to) {
  auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * static_cast<std::uint32_t>(from));
  if (to == 0) return product;
  if (to == -1) return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(product));
  return product / to;
}

}  // namespace

double conv_unit_floating(int* status, const uenv* ue, double value, const dim_vector& from,
                          const dim_vector& to) {
  if (dim_power_cmp(from, to) != 0) {
    *status = -1;
    return value;
  }
  for (int d = 0; d < kDimCount; ++d) {
    if (from.dim[d].index == to.dim[d].index) continue;
    const system_unit* f;
    const system_unit* t;
    if (!units_of(ue, d, from, to, &f, &t)) continue;
    int power = from.dim[d].power;
    for (int i = 0; i < power; ++i) value = f->b * (value * t->a) / (t->b * f->a);
    for (int i = 0; i < -power; ++i) value = f->a * (value * t->b) / (t->a * f->b);
  }
  for (int d = 0; d < kDimCount; ++d) value = value * from.dim[d].factor / to.dim[d].factor;
  *status = 0;
  return value;
}

std::int32_t conv_unit_integer(int* status, const uenv* ue, std::int32_t value, const dim_vector& from,
                               const dim_vector& to) {
  if (dim_power_cmp(from, to) != 0) {
    *status = -1;
    return value;
  }
  int result = 0;
  for (int d = 0; d < kDimCount; ++d) {
    if (from.dim[d].index == to.dim[d].index) continue;
    const system_unit* f;
    const system_unit* t;
    if (!units_of(ue, d, from, to, &f, &t)) continue;
    int power = from.dim[d].power;
    for (int i = 0; i < power; ++i)
      if (!integer_step(&value, f->int_b, t->int_a, t->int_b, f->int_a)) result = -1;
    for (int i = 0; i < -power; ++i)
      if (!integer_step(&value, f->int_a, t->int_b, t->int_a, f->int_b)) result = -1;
  }
  for (int d = 0; d < kDimCount; ++d) value = integer_factor(value, from.dim[d].factor, to.dim[d].factor);
  *status = result;
  return value;
}

double conv_unit(int* status, const uenv* ue, double value, const l_char* from, const l_char* to) {
  if (ue == nullptr) return value;
  dim_vector vf;
  dim_vector vt;
  name2dim(ue, &vf, from);
  name2dim(ue, &vt, to);
  return conv_unit_floating(status, ue, value, vf, vt);
}
