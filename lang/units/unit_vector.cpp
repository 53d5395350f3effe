// Unit texts and dimension vectors: reading a text into a vector, naming a
// vector, and the common vector and normalisation used by arithmetic.
#include "lang/units/unit_vector_ops.h"
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/util/div_str.h"
#include "runtime/memory/thread_area.h"

#include <cstdio>
#include <string>

namespace {

const l_char kStar[] = {'*', 0};
const l_char kCaret[] = {'^', 0};

// Sets the element of the first dimension (0 to 3) that knows the name.
void apply_factor(const uenv* ue, dim_vector* vector, const l_char* name, int power) {
  for (int d = 0; d < kDimCount; ++d) {
    const system_unit* u = find_system_unit(ue, d, name);
    if (u != nullptr) {
      vector->dim[d] = dim_element{static_cast<std::uint16_t>(u->index), static_cast<std::int16_t>(power), 1};
      return;
    }
  }
}

// The power after "^": decimal read with "%i", 1 when absent or unreadable.
int read_power(const l_char* text) {
  int power = 1;
  const char* bytes = n_string(std_cm, text);
  if (bytes != nullptr) std::sscanf(bytes, "%i", &power);
  return power;
}

// The text in a new release-ring block.
const l_char* ring_text(const std::u32string& text) {
  auto* out = static_cast<l_char*>(d_alloc(static_cast<std::int32_t>((text.size() + 1) * sizeof(l_char))));
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<l_char>(text[i]);
  out[text.size()] = 0;
  set_buffer(out);
  return out;
}

}  // namespace

void zero_unit(dim_vector* vector) {
  for (dim_element& e : vector->dim) e = dim_element{0, 0, 1};
}

void name2dim(const uenv* ue, dim_vector* vector, const l_char* text) {
  zero_unit(vector);
  if (text == nullptr || text[0] == 0 || ue == nullptr) return;
  if (const unit_alias* alias = find_alias(ue, text)) {
    *vector = alias->vector;
    return;
  }
  div_str root[1] = {};
  root[0].string = const_cast<l_char*>(text);  // not owned: never freed
  divide_string(root, kStar);
  divide_string(root, kCaret);
  for (const div_str* factor = root[0].children;; ++factor) {
    const div_str* parts = factor->children;  // name, then the power when given
    int power = parts[0].more ? read_power(parts[1].string) : 1;
    apply_factor(ue, vector, parts[0].string, power);
    if (!factor->more) break;
  }
  free_div_str_list(root);
}

const l_char* dim2name(const uenv* ue, const dim_vector& vector) {
  if (vector_is_unitless(vector)) return nullptr;
  if (const unit_alias* alias = find_alias_vector(ue, vector)) return alias->name;
  for (const dim_element& e : vector.dim)
    if (e.power != 0 && e.factor != 1) return nullptr;
  std::u32string text;
  for (int d = 0; d < kDimCount; ++d) {
    const dim_element& e = vector.dim[d];
    if (e.power == 0) continue;
    const system_unit* u = unit_by_index(ue, d, e.index);
    if (u == nullptr) return nullptr;  // a vector of another unit environment
    if (!text.empty()) text += U'*';
    for (const l_char* c = u->name; *c != 0; ++c) text += static_cast<char32_t>(*c);
    if (e.power != 1) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "^%i", static_cast<int>(e.power));
      for (const char* c = digits; *c != 0; ++c) text += static_cast<char32_t>(*c);
    }
  }
  return ring_text(text);
}

int dim_power_cmp(const dim_vector& a, const dim_vector& b) {
  for (int d = 0; d < kDimCount; ++d)
    if (a.dim[d].power != b.dim[d].power) return -1;
  return 0;
}

namespace {

// Per dimension: the side that has a power; when both have one, the finer
// unit (smaller index) for integers or the coarser one for floating
// values, the right side on equal indexes.
void fit_dimension(dim_vector* result, const dim_vector& a, const dim_vector& b, bool prefer_smaller) {
  for (int d = 0; d < kDimCount; ++d) {
    const dim_element& ea = a.dim[d];
    const dim_element& eb = b.dim[d];
    if (ea.power != 0 && eb.power == 0) {
      result->dim[d] = ea;
    } else if (ea.power == 0 || ea.index == eb.index) {
      result->dim[d] = eb;
    } else {
      bool a_smaller = ea.index < eb.index;
      result->dim[d] = (a_smaller == prefer_smaller) ? ea : eb;
    }
  }
}

}  // namespace

void fit_dimension_integer(dim_vector* result, const dim_vector& a, const dim_vector& b) {
  fit_dimension(result, a, b, true);
}

void fit_dimension_floating(dim_vector* result, const dim_vector& a, const dim_vector& b) {
  fit_dimension(result, a, b, false);
}

void normalize_dim_floating(const uenv* ue, dim_vector* vector, double* value) {
  if (dim2name(ue, *vector) != nullptr) return;
  for (dim_element& e : vector->dim) {
    if (e.power != 0 && e.factor != 1) {
      *value *= e.factor;
      e.factor = 1;
    }
  }
}

void normalize_dim_integer(const uenv* ue, dim_vector* vector, std::int32_t* value) {
  if (dim2name(ue, *vector) != nullptr) return;
  for (dim_element& e : vector->dim) {
    if (e.power != 0 && e.factor != 1) {
      *value = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value) * static_cast<std::uint32_t>(e.factor));
      e.factor = 1;
    }
  }
}
