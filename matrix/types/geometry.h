// The geometry that thinning, addition and subtraction share: how the
// elements of a block at level L map onto a block `delta` levels coarser.
#pragma once

#include "matrix/core/matrix.h"

#include <cstdint>
#include <vector>

struct cell_geometry {
  int dimensions = 0;
  std::vector<std::int32_t> shift;   // delta x divide bits
  std::vector<std::int32_t> cell;    // 2^shift: fine elements per coarse element
  std::vector<std::int32_t> offset;  // first coarse element the fine block covers
};

// False when the matrix has no such shape (a shift of 31 bits or more).
bool make_cell_geometry(cell_geometry* g, const matrix* m, const dim_code* fine_code, int delta);

// Sizes of a block's dimensions.
std::vector<std::int32_t> block_sizes(const void* block);
