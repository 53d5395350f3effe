// The data resolution of a coordinate system and the resolution window of
// its children.
#pragma once

// Smooths the data resolution d towards a resolution met r: a finer r
// (d < r) makes d jump to 2r; otherwise d decays 1% towards r.
double limit_reso_control(double d, double r);

// Whether a child with resolution bounds (0 = none) is drawn for a
// request whose sample weights span min .. max.
bool child_in_resolution_window(double upper, double lower, double weight_max, double weight_min);
