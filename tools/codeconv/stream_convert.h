// Conversion of a byte stream between two encodings in bounded memory:
// the input is decoded and encoded a chunk at a time, the states of both
// code managers carried from chunk to chunk, so that any length of input
// converts in the same few buffers.
#pragma once

#include "runtime/charcode/code_manager.h"
#include "tools/codeconv/undecodable_count.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct convert_result {
  bool read_ok = true;
  bool write_ok = true;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t undecodable = 0;  // byte sequences the source could not decode
};

// Converts everything `in` holds from `source` to `target` onto `out`. A
// code the target cannot carry is written "&Cx%x;", itself encoded through
// the target's state. Stops at the first read or write error. Input the
// source cannot decode is dropped and counted.
convert_result convert_stream(const code_manager* source, const code_manager* target, std::FILE* in,
                              std::FILE* out);
