// Vertical descriptor text: each line becomes a column, the first line
// rightmost, read top to bottom.
#include "toolkit/vstatus.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/memory/thread_area.h"

#include <algorithm>
#include <vector>

namespace {
constexpr l_char kFullWidthBlank = static_cast<l_char>(0xc0012121);
}

l_char* v_make_vert_desc(const l_char* text) {
  if (text == nullptr || text[0] == 0) return v_copy_desc_temp(nullptr);
  // Lines as (start, length); a final newline starts no further column.
  std::vector<std::pair<int, int>> lines;
  int start = 0;
  int i = 0;
  for (; text[i] != 0; ++i) {
    if (text[i] == 10) {
      lines.emplace_back(start, i - start);
      start = i + 1;
    }
  }
  if (start < i) lines.emplace_back(start, i - start);
  int columns = static_cast<int>(lines.size());
  int rows = 0;
  for (auto& l : lines) rows = std::max(rows, l.second);
  if (rows == 0) return v_copy_desc_temp(nullptr);
  int width = 2 * columns;
  auto* out = static_cast<l_char*>(d_alloc((rows * width + 1) * static_cast<int>(sizeof(l_char))));
  for (int r = 0; r < rows; ++r) {
    l_char* row = out + r * width;
    for (int k = 0; k < columns; ++k) {
      const auto& [line_start, length] = lines[k];
      row[2 * (columns - 1 - k)] = r < length ? text[line_start + r] : kFullWidthBlank;
      row[2 * (columns - 1 - k) + 1] = 32;
    }
    row[width - 1] = r + 1 < rows ? 10 : 0;
  }
  out[rows * width] = 0;
  set_buffer(out);
  return out;
}
