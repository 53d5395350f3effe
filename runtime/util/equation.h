// A 3 x 3 linear solver.
#pragma once

// Solves a x = b (a by rows). Returns 0, or -1 when a is singular. a and b
// are overwritten (partly reduced when a is singular).
int equation(double x[3], double a[3][3], double b[3]);
