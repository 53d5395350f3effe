// The companding curve between byte codes and differences -255..255: fine
// steps near zero, coarse ones at the ends. Built once, on first use.
#include "matrix/types/mx_type.h"

#include <cmath>
#include <cstdint>

int tbl_flag = 0;

namespace {

std::int16_t uchar2short_tbl[256];
std::uint8_t short2uchar_tbl[512];  // entry s + 255 for s = -255..256
int builds = 0;

}  // namespace

void __short2uchar_tbl_setup() {
  bool set[512] = {};
  for (int u = 0; u < 256; ++u) {
    double x = u - 127.5;
    int t = static_cast<int>(std::rint(x + x * x * x / (127.5 * 127.5)));
    uchar2short_tbl[u] = static_cast<std::int16_t>(t);
    short2uchar_tbl[t + 255] = static_cast<std::uint8_t>(u);
    set[t + 255] = true;
  }
  std::uint8_t last = 0;
  for (int s = -255; s <= 255; ++s) {
    if (set[s + 255])
      last = short2uchar_tbl[s + 255];
    else
      short2uchar_tbl[s + 255] = last;
  }
  short2uchar_tbl[511] = 255;
  ++builds;
  tbl_flag = 1;
}

int __uchar2short(int byte) {
  if (tbl_flag == 0) __short2uchar_tbl_setup();
  return uchar2short_tbl[byte & 0xFF];
}

int __short2uchar(int value) {
  if (tbl_flag == 0) __short2uchar_tbl_setup();
  if (value >= 256) return 255;
  if (value < -255) return 0;
  return short2uchar_tbl[value + 255];
}

int compand_table_builds() { return builds; }
