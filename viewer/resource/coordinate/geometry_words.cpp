/*
 * Turns a text that describes a coordinate's geometry into a topology, a distance kind with its
 * numbers, and axis flags. The whole text is first compared with the macro names, each of which
 * stands for a full set. If none matches, the text is read as fields separated by semicolons and
 * looked up in the word tables. Parameters are handed out as a fresh copy the caller must free, so
 * the constant arrays stay untouched.
 */
#include "viewer/resource/coordinate/geometry_words.h"

#include "runtime/memory/d_alloc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// Each array holds two numbers because the ellipsoid row of gt_distance asks for two;
// copy_parameters reads that many from it.
const double everest_1830_param[2] = {6377.276, 6356.075};
const double bessel_1841_param[2] = {6377.397, 6356.079};
const double airy_1849_param[2] = {6377.563, 6356.257};
const double clarke_1866_param[2] = {6378.206, 6356.584};
const double clarke_1880_param[2] = {6378.249, 6356.515};
const double hayford_1909_param[2] = {6378.388, 6356.912};
const double krasovsky_1940_param[2] = {6378.245, 6356.863};
const double GRS80_param[2] = {6378.137, 6356.752};

// The null name ends the table, and the look-ups have no other limit.
const gt_entry gt_topology[] = {
    {"2d", 0x01000000, 0},
    {"globe-sur", 0x02000000, 0},
    {nullptr, 0, 0},
};

// The last column says how many numbers the kind takes.
const gt_entry gt_distance[] = {
    {"pitagolas", 0x00010000, 0},
    {"globe", 0x00020000, 1},
    {"ellipsoid", 0x00030000, 2},
    {nullptr, 0, 0},
};

// Value 1 reverses x and 2 reverses y. Since one word is read, a text can ask for one of them but
// not both.
const gt_entry gt_axis[] = {
    {"x-forward", 0, 0}, {"y-forward", 0, 0}, {"x-reverse", 1, 0}, {"y-reverse", 2, 0},
    {"math", 0, 0},      {"comp", 2, 0},      {nullptr, 0, 0},
};

// The flags join a topology value and a distance value: 0x02030000 is globe-sur with ellipsoid.
const gt_macro_entry gt_macro[] = {
    {"e2d", 0x01010000, nullptr, 2},
    {"everest-1830", 0x02030000, everest_1830_param, 0},
    {"bessel-1841", 0x02030000, bessel_1841_param, 0},
    {"airy-1849", 0x02030000, airy_1849_param, 0},
    {"clarke-1866", 0x02030000, clarke_1866_param, 0},
    {"clarke-1880", 0x02030000, clarke_1880_param, 0},
    {"hayford-1909", 0x02030000, hayford_1909_param, 0},
    {"krasovsky-1940", 0x02030000, krasovsky_1940_param, 0},
    {"GRS80", 0x02030000, GRS80_param, 0},
    {nullptr, 0, nullptr, 0},
};

namespace {

// The name has to fill the whole field, so "globe" does not match "globe-sur".
bool starts_field(const l_char* text, const char* name) {
  std::size_t i = 0;
  for (; name[i] != 0; ++i)
    if (text[i] != static_cast<unsigned char>(name[i])) return false;
  return text[i] == 0 || text[i] == ';';
}

// Here nothing may follow the name; "GRS80;" is no macro.
bool equals(const l_char* text, const char* name) {
  std::size_t i = 0;
  for (; name[i] != 0; ++i)
    if (text[i] != static_cast<unsigned char>(name[i])) return false;
  return text[i] == 0;
}

// Past the next ";" (null at the end of the text).
const l_char* next_field(const l_char* text) {
  while (*text != 0 && *text != ';') ++text;
  // A semicolon at the very end gives an empty field, not null.
  return *text == ';' ? text + 1 : nullptr;
}

// One number field read the way "%lf" reads a prefix; false when no
// number starts it, or when it is not finite.
bool read_number(const l_char* field, double* out) {
  // Characters outside ASCII become "?", which ends the number. "6378.1km" reads as 6378.1.
  std::string ascii;
  for (const l_char* p = field; *p != 0 && *p != ';'; ++p) ascii.push_back(*p > 0 && *p < 0x80 ? static_cast<char>(*p) : '?');
  const char* begin = ascii.c_str();
  char* end = nullptr;
  double value = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

double* copy_parameters(const double* values, int count) {
  auto* copy = static_cast<double*>(d_alloc(static_cast<std::int32_t>(sizeof(double) * count)));
  std::memcpy(copy, values, sizeof(double) * static_cast<std::size_t>(count));
  return copy;
}

}  // namespace

const gt_entry* get_geometory_type_byname(const gt_entry* table, const l_char* text) {
  if (text == nullptr) return nullptr;
  for (const gt_entry* entry = table; entry->name != nullptr; ++entry)
    if (starts_field(text, entry->name)) return entry;
  return nullptr;
}

// Compares for equality, so the caller masks the other bits off first.
const gt_entry* get_geometory_type_byflags(const gt_entry* table, std::uint32_t value) {
  for (const gt_entry* entry = table; entry->name != nullptr; ++entry)
    if (entry->value == value) return entry;
  return nullptr;
}

// Unknown words leave their results null, and each output pointer may be null. Traced example:
// "globe-sur;ellipsoid;x;6378.1;6356.7;y-reverse" finds both kinds, skips "x", reads two numbers
// and ends with axis 2.
void get_geometory_type(const gt_entry** topology_out, const gt_entry** distance_out, double** parameters_out,
                        std::uint32_t* axis_out, const gt_macro_entry** macro_out, const l_char* text) {
  const gt_entry* topology = nullptr;
  const gt_entry* distance = nullptr;
  double* parameters = nullptr;
  std::uint32_t axis = 0;
  const gt_macro_entry* macro = nullptr;

  for (const gt_macro_entry* entry = gt_macro; text != nullptr && entry->name != nullptr; ++entry) {
    if (!equals(text, entry->name)) continue;
    macro = entry;
    topology = get_geometory_type_byflags(gt_topology, entry->flags & kTopologyMask);
    distance = get_geometory_type_byflags(gt_distance, entry->flags & kDistanceMask);
    if (entry->parameters != nullptr && distance != nullptr && distance->parameters > 0)
      parameters = copy_parameters(entry->parameters, distance->parameters);
    axis = entry->axis;
    break;
  }

  if (macro == nullptr && text != nullptr) {
    topology = get_geometory_type_byname(gt_topology, text);
    const l_char* field = next_field(text);
    if (field != nullptr) distance = get_geometory_type_byname(gt_distance, field);
    // A distance kind that takes numbers needs them: the field after its
    // name is skipped, then the numbers, then the axis word.
    if (distance != nullptr && distance->parameters > 0) {
      const l_char* skipped = next_field(field);
      if (skipped == nullptr) {
        distance = nullptr;
      } else {
        const l_char* numbers = next_field(skipped);
        // Sized for the largest count in gt_distance; a kind that takes more numbers needs a
        // larger array.
        double values[2] = {};
        int read = 0;
        const l_char* rest = numbers;
        while (rest != nullptr && read < distance->parameters && read_number(rest, &values[read])) {
          ++read;
          rest = next_field(rest);
        }
        // With too few numbers the distance kind stays set while the parameters are null, so
        // callers must test both.
        if (read == distance->parameters) parameters = copy_parameters(values, read);
        // The axis word follows the last number read, even when too few were.
        if (const gt_entry* word = get_geometory_type_byname(gt_axis, rest)) axis = word->value;
      }
    }
  }

  if (topology_out != nullptr) *topology_out = topology;
  if (distance_out != nullptr) *distance_out = distance;
  if (parameters_out != nullptr)
    *parameters_out = parameters;
  else if (parameters != nullptr)
    d_f_ree(parameters);
  if (axis_out != nullptr) *axis_out = axis;
  if (macro_out != nullptr) *macro_out = macro;
}
