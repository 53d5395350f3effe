// Ordering counters that run past 2^31.
#pragma once

#include <cstdint>

// -1, 0 or 1. a and b compare as signed numbers while a lies in
// [-2^30, 2^30) and as unsigned numbers otherwise, so that counters keep
// their order when they wrap past 2^31.
int cmp_round(std::int32_t a, std::int32_t b);
