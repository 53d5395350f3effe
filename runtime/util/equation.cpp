#include "runtime/util/equation.h"

#include <cmath>
#include <utility>

namespace {

constexpr int kN = 3;

// The row at or below k with the largest magnitude in column k, the first
// such row on ties.
int pivot_row(double a[3][3], int k) {
  int best = k;
  for (int j = k + 1; j < kN; ++j) {
    if (std::fabs(a[j][k]) > std::fabs(a[best][k])) best = j;
  }
  return best;
}

}  // namespace

int equation(double x[3], double a[3][3], double b[3]) {
  for (int k = 0; k < kN; ++k) {
    int pivot = pivot_row(a, k);
    if (a[pivot][k] == 0.0) return -1;
    if (pivot != k) {
      for (int i = 0; i < kN; ++i) std::swap(a[k][i], a[pivot][i]);
      std::swap(b[k], b[pivot]);
    }
    for (int j = k + 1; j < kN; ++j) {
      if (a[j][k] == 0.0) continue;
      double scale = a[k][k] / a[j][k];
      for (int i = k + 1; i < kN; ++i) a[j][i] = scale * a[j][i] - a[k][i];
      a[j][k] = 0.0;
      b[j] = scale * b[j] - b[k];
    }
  }
  for (int j = kN - 1; j >= 0; --j) {
    double sum = b[j];
    for (int i = j + 1; i < kN; ++i) sum -= a[j][i] * x[i];
    x[j] = sum / a[j][j];
  }
  return 0;
}
