/*
 * Builds the texts and gauge numbers of the layer rows from plain values, and keeps the table that
 * turns 32-bit handles back into pointers. The text builders append to one growing vector of
 * l_char and put the closing 0 on at the end, so the append helpers add no terminator. The handle
 * functions share one map and one counter; the map holds bare pointers, so a handle has to be
 * dropped before its target goes away.
 */
#include "app/mapframe/rows/row_texts.h"

#include <cmath>
#include <cstdio>
#include <map>

const char kCoordinatePlaceholder[] = "Coordinate";

double point_resolution(double x1, double y1, double x2, double y2) {
  double d = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  // Points 0.5 apart give 2.0. Equal points would divide by zero and give -1.0 instead.
  return d == 0.0 ? -1.0 : 1.0 / d;
}

namespace {
void append_ascii(std::vector<l_char>& out, const char* text) {
  for (; *text != 0; ++text) out.push_back(static_cast<unsigned char>(*text));
}
void append_number(std::vector<l_char>& out, double value) {
  // %f of a huge number runs to hundreds of digits; the cut below keeps
  // the text at its limit whatever the numbers.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%f", value);
  append_ascii(out, buffer);
}
void append_unit(std::vector<l_char>& out, const l_char* unit) {
  // The limit is tested before each push, so a long unit stops the text at 251 characters, which
  // the cut in coordinate_text then brings to 250.
  for (std::size_t i = 0; unit != nullptr && unit[i] != 0 && out.size() <= kCoordinateTextLimit; ++i)
    out.push_back(unit[i]);
}
}  // namespace

std::vector<l_char> coordinate_text(double x1, double y1, double x2, double y2, const l_char* unit) {
  std::vector<l_char> out;
  append_ascii(out, "(");
  append_number(out, x1);
  append_unit(out, unit);
  append_ascii(out, " ");
  append_number(out, y1);
  append_unit(out, unit);
  append_ascii(out, ") reso=");
  append_number(out, point_resolution(x1, y1, x2, y2));
  append_ascii(out, "dot/");
  append_unit(out, unit);
  // The cut comes before the terminator, so the vector holds up to 250 characters plus the 0.
  if (out.size() > kCoordinateTextLimit) out.resize(kCoordinateTextLimit);
  out.push_back(0);
  return out;
}

VqzIndicateMeter radar_gauges(const std::int32_t counters[19]) {
  VqzIndicateMeter m;
  m.level[0] = counters[1];
  for (int i = 0; i < 5; ++i) m.level[1 + i] = counters[2 + i] * 5;
  for (int i = 0; i < 5; ++i) m.level[6 + i] = counters[9 + i] * 5;
  // With 3 in counter 7 and 1 in counter 14 the gauge shows 20.
  m.level[11] = (counters[7] + counters[14]) * 5;
  return m;
}

std::vector<l_char> copied_text(const std::vector<copy_row>& rows, const std::vector<const void*>& selected) {
  std::vector<l_char> out;
  for (const copy_row& row : rows) {
    for (const void* wrapper : selected) {
      const std::vector<l_char>* text = wrapper == row.line_wrapper         ? &row.name
                                        : wrapper == row.coordinate_wrapper ? &row.coordinate
                                                                            : nullptr;
      // A null selection entry would equal a row's null wrapper, so it is skipped explicitly.
      if (wrapper == nullptr || text == nullptr) continue;
      out.insert(out.end(), text->begin(), text->end());
      out.push_back(10);
    }
  }
  out.push_back(0);
  return out;
}

namespace {
std::map<std::uint32_t, void*>& handles() {
  static std::map<std::uint32_t, void*> table;
  return table;
}
std::uint32_t g_next_handle = 0;
}  // namespace

std::uint32_t row_handle_register(void* target) {
  auto& table = handles();
  // The counter can wrap round to 0, which is passed over, as are handles still registered.
  do {
    ++g_next_handle;
  } while (g_next_handle == 0 || table.count(g_next_handle) != 0);
  table[g_next_handle] = target;
  return g_next_handle;
}

void* row_handle_lookup(std::uint32_t handle) {
  auto it = handles().find(handle);
  return it != handles().end() ? it->second : nullptr;
}

void row_handle_drop(std::uint32_t handle) { handles().erase(handle); }
