// Physical units: unit environments (system units per dimension with
// their ratios to the dimension's base, and aliases naming combinations),
// dimension vectors, conversion between units, and the unit builtins.
//
// A unit text ("cm", "m^2", "cm*sec^-1", "dpi") becomes a dimension vector
// in a unit environment: per dimension (length, time, mass, angle) a unit
// index, a power and a factor. Unit environments live on the collected
// heap; the named ones hang on a global list guarded by the unit lock (70).
// Once attached to an environment a unit environment is only read.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"
#include "runtime/scheduler/lock.h"

#include <cstdint>

struct c_unit;

enum unit_dimension : int { kDimLength = 0, kDimTime = 1, kDimMass = 2, kDimAngle = 3 };
constexpr int kDimCount = 4;

// One dimension of a vector: the unit (index within the dimension, 0 =
// none), its power and a scale factor (1 = none).
struct dim_element {
  std::uint16_t index;
  std::int16_t power;
  std::int32_t factor;
};

struct dim_vector {
  dim_element dim[kDimCount];
};

// A unit of one dimension: A/B of it make one base unit.
struct system_unit {
  system_unit* next;  // next unit of the dimension (descending A/B)
  std::int32_t index; // position in the dimension, from 1
  l_char* name;
  double a;
  double b;
  std::int64_t int_a;  // a and b truncated toward zero
  std::int64_t int_b;
};

struct unit_alias {
  unit_alias* next_by_name;
  unit_alias* next_by_vector;
  l_char* name;
  dim_vector vector;
};

constexpr int kUnitAliasBuckets = 100;

struct uenv {
  uenv* next;  // list of named unit environments
  l_char* name;
  unit_alias* by_name[kUnitAliasBuckets];
  unit_alias* by_vector[kUnitAliasBuckets];
  system_unit* units[kDimCount];         // descending A/B
  system_unit** index_table[kDimCount];  // [0] null, [i] the unit of index i
  std::int32_t index_allocated[kDimCount];
};

constexpr int kLockNumberUnit = 70;
extern SEM* unit_lock;
extern uenv* ue_name_list;

// ---- Unit environments ----

uenv* new_uenv();
// 0, or -1 without change when the dimension already has the name.
int new_su(uenv* ue, int dimension, const l_char* name, double a, double b);
int n_new_su(uenv* ue, int dimension, const char* name, double a, double b);
// 0, or -1 without change when the name or an equal vector exists.
int new_ua(uenv* ue, const dim_vector& vector, const l_char* name);
int n_new_ua(uenv* ue, const dim_vector& vector, const char* name);
// Every system unit becomes an alias of itself (power 1, factor 1).
void system_unit_alias(uenv* ue);
// The same system units (order and indexes), no aliases.
uenv* copy_uenv1(const uenv* source);
// Adds source's aliases to target, unit indexes translated by name; the
// program stops with "copy_uenv2(1)" when target lacks a unit name.
void copy_uenv2(uenv* target, const uenv* source);

// Named unit environments, under the unit lock.
uenv* search_uenv_name(const l_char* name);
void set_uenv_name(uenv* ue, const l_char* name);
void del_uenv_name(const l_char* name);

// Look-ups within one unit environment (null when absent).
const system_unit* find_system_unit(const uenv* ue, int dimension, const l_char* name);
const system_unit* unit_by_index(const uenv* ue, int dimension, int index);
const unit_alias* find_alias(const uenv* ue, const l_char* name);
const unit_alias* find_alias_vector(const uenv* ue, const dim_vector& vector);

// ---- Texts and vectors ----

void zero_unit(dim_vector* vector);
// The vector of a unit text; null or empty text: unitless. Unknown names
// are ignored; aliases count only for the whole text.
void name2dim(const uenv* ue, dim_vector* vector, const l_char* text);
// The name of a vector: null when unitless or unnameable; an alias's own
// text, or a composed text held in the calling task's release ring.
const l_char* dim2name(const uenv* ue, const dim_vector& vector);
// 0 when the four powers are equal, else -1.
int dim_power_cmp(const dim_vector& a, const dim_vector& b);
void fit_dimension_integer(dim_vector* result, const dim_vector& a, const dim_vector& b);
void fit_dimension_floating(dim_vector* result, const dim_vector& a, const dim_vector& b);
// When the vector has no name, every factor other than 1 is multiplied
// into the value (32-bit for integers) and reset to 1.
void normalize_dim_floating(const uenv* ue, dim_vector* vector, double* value);
void normalize_dim_integer(const uenv* ue, dim_vector* vector, std::int32_t* value);

// ---- Conversion ----

// status: 0, or -1 (value unchanged) when the powers differ.
double conv_unit_floating(int* status, const uenv* ue, double value, const dim_vector& from,
                          const dim_vector& to);
std::int32_t conv_unit_integer(int* status, const uenv* ue, std::int32_t value,
                               const dim_vector& from, const dim_vector& to);
// Between two unit texts; without a unit environment the value is
// returned unchanged and the status untouched.
double conv_unit(int* status, const uenv* ue, double value, const l_char* from, const l_char* to);

// ---- Resource unit references ----

// A resource's reference to its unit environment. The three texts are
// debug-allocated l-strings owned by the record.
struct c_unit {
  c_unit* next;
  l_char* url;
  l_char* base_url;
  l_char* unit;
  uenv* unit_env;
};
void free_c_unit(c_unit* record);
// The unit text followed by "^-1" (the reciprocal unit of a resolution), in
// the calling task's release ring; null when the record has no unit text.
l_char* reso_c_unit(const c_unit* record);
void zero_c_unit(c_unit* record);

// ---- Start-up and builtins ----

// Creates the unit lock, installs the collector's marker and root for unit
// environments, builds the built-in unit environment with its aliases and
// attaches it to Env0. Once, after the top environments exist; later calls
// change nothing.
void init_unit();
// Binds ConvertUnit, GetUnit, SetUnit and UnitSystem in Env0.
void init_unit_builtins();

qn_sexp* qn_ConvertUnit(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                        std::intptr_t user_data);
qn_sexp* qn_GetUnit(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                    std::intptr_t user_data);
qn_sexp* qn_SetUnit(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                    std::intptr_t user_data);
qn_sexp* qn_UnitSystem(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                       std::intptr_t user_data);

// ---- Collector ----

// Marks a unit environment and everything it holds.
void gc_uenv(void* unit_env);
// Marks the list of named unit environments (a root of the language).
void gc_unit();
