/*
 * Computes, for each dimension, how many fine elements share a coarse one and where a fine block
 * begins inside the coarser block. The results come from the matrix's divide and block bits and
 * the fine block's code.
 */
#include "matrix/types/geometry.h"

bool make_cell_geometry(cell_geometry* g, const matrix* m, const dim_code* fine_code, int delta) {
  int n = m->dimension_count;
  g->dimensions = n;
  g->shift.assign(static_cast<std::size_t>(n), 0);
  g->cell.assign(static_cast<std::size_t>(n), 1);
  g->offset.assign(static_cast<std::size_t>(n), 0);
  std::int64_t level = fine_code[0];
  if (level < 0 || delta < 0) return false;
  for (int i = 0; i < n; ++i) {
    std::int64_t shift = static_cast<std::int64_t>(delta) * m->divide_bits[i];
    if (shift >= 31) return false;
    auto s = static_cast<std::int32_t>(shift);
    g->shift[static_cast<std::size_t>(i)] = s;
    g->cell[static_cast<std::size_t>(i)] = std::int32_t{1} << s;
    int block = m->block_bits[i];
    if (block > s) {
      std::int64_t position_shift = level * m->divide_bits[i] + block;
      if (position_shift >= 63) return false;
      // The low s bits tell which of the 2^s fine blocks this is. With block 5, s 2 and index 3,
      // the offset is 3 << 3 = 24.
      std::int64_t index = (fine_code[1 + i] >> position_shift) & ((std::int64_t{1} << s) - 1);
      g->offset[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(index << (block - s));
    }
  }
  return true;
}

std::vector<std::int32_t> block_sizes(const void* block) {
  int n = vec_dims(block);
  std::vector<std::int32_t> sizes(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) sizes[static_cast<std::size_t>(i)] = vec_size(block, i);
  return sizes;
}
