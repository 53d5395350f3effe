// Entering and removing node keys in the node index of a matrix file (the
// caller holds the file access).
#pragma once

#include "matrix/core/matrix.h"
#include "store/tree/favt64.h"

int mx_index_insert(matrix* m, std::uint64_t position, const dim_code* code);
int mx_index_delete(matrix* m, const dim_code* code);
