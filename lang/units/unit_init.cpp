// The built-in unit environment of Env0 and the registration of the unit
// builtins.
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"

#include <numbers>

namespace {

// Builds the unit environment of Env0 from two constant tables and binds the unit builtins. All
// system units are registered first, then each becomes an alias of itself, and only then are the
// named aliases read from their unit texts. The order matters because alias vectors hold unit
// indexes, which shift while units are still being inserted. init_unit sets up the lock and the
// collector hooks before it builds anything.
struct builtin_unit {
  int dimension;
  const char* name;
  double a;
  double b;
};

// In registration order. The base of time is the minute; angles are
// measured against the radian, with pi as the double nearest to it.
constexpr double kPi = std::numbers::pi;
// In each row, a of the unit equal b base units: 10000 inch are 254 m, and 180 degree are pi rad.
constexpr builtin_unit kBuiltinUnits[] = {
    {kDimLength, "inch", 10000, 254}, {kDimLength, "feet", 10000, 3048}, {kDimLength, "yard", 10000, 9144},
    {kDimLength, "mm", 1000, 1},      {kDimLength, "cm", 100, 1},        {kDimLength, "m", 1, 1},
    {kDimLength, "km", 1, 1000},      {kDimTime, "sec", 60, 1},          {kDimTime, "min", 1, 1},
    {kDimTime, "h", 1, 60},           {kDimMass, "mg", 1000, 1},         {kDimMass, "g", 1, 1},
    {kDimMass, "kg", 1, 1000},        {kDimAngle, "rad", 1, 1},          {kDimAngle, "degree", 180, kPi},
    {kDimAngle, "'", 10800, kPi},     {kDimAngle, "''", 648000, kPi},
};

struct builtin_alias {
  const char* name;
  const char* vector_text;
  std::int32_t length_factor;
};

constexpr builtin_alias kBuiltinAliases[] = {
    {"a", "m^2", 100},         {"l", "cm^3", 1000},          {"dl", "cm^3", 100},
    {"dpi", "inch^-1", 1},     {"dot/mm", "mm^-1", 1},       {"dot/cm", "cm^-1", 1},
    {"dot/m", "m^-1", 1},      {"dot/km", "km^-1", 1},       {"dot/degree", "degree^-1", 1},
    {"dot/rad", "rad^-1", 1},
};

void mark_unit_env(uenv* ue) { gc_uenv(ue); }

uenv* make_builtin_uenv() {
  uenv* ue = new_uenv();
  for (const builtin_unit& u : kBuiltinUnits) n_new_su(ue, u.dimension, u.name, u.a, u.b);
  system_unit_alias(ue);
  for (const builtin_alias& a : kBuiltinAliases) {
    dim_vector vector;
    name2dim(ue, &vector, _l_string_1(std_cm, a.vector_text));
    // name2dim leaves factor 1 for these texts, so the scale is added here: one "a" is 100 m^2.
    vector.dim[kDimLength].factor = a.length_factor;
    n_new_ua(ue, vector, a.name);
  }
  return ue;
}

void bind(const char* name, qn_native_func native, int eval_args, int min_length, int max_length) {
  GcScope scope("init_unit_builtins");
  set_env(Env0, to_l_string(std_cm, name), get_func_prim(native, eval_args, nullptr, min_length, max_length));
}

}  // namespace

void init_unit() {
  // The lock doubles as the done flag, so a later call cannot replace Env0's unit environment.
  if (unit_lock != nullptr) return;
  i_new_lock(&unit_lock, kLockNumberUnit);
  gc_set_unit_env_marker(&mark_unit_env);
  gc_set_root(gc_root::units, &gc_unit);
  GcScope scope("init_unit");
  set_uenv(Env0, make_builtin_uenv());
}

void init_unit_builtins() {
  bind("ConvertUnit", &qn_ConvertUnit, 1, 3, 3);
  bind("GetUnit", &qn_GetUnit, 1, 2, 2);
  bind("SetUnit", &qn_SetUnit, 1, 2, 2);
  // The 0 leaves the arguments unevaluated: qn_UnitSystem reads the System and Alias items itself
  // and evaluates just their numbers.
  bind("UnitSystem", &qn_UnitSystem, 0, 1, kFormLengthUnlimited);
}
