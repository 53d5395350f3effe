// What the reader's fuzz targets share: the runtime and the language core
// brought up once, each input handled on a task inside a check point (the
// collector's tick may run whenever the task passes a switch point), and
// a collection after each input so that memory stays flat.
#pragma once

#include "lang/reader/read_context.h"
#include "lang/values/value.h"

#include <cstddef>
#include <cstdint>

namespace reader_fuzz {

// Runs body on a task inside a check point, then collects.
void run(void (*body)(const std::uint8_t* data, std::size_t size), const std::uint8_t* data, std::size_t size);
// A reader over a copy of the bytes, with the given reader flags.
qn_sexp* open_bytes(const std::uint8_t* data, std::size_t size, std::uint32_t flags);
// Prints into a string stream; the bytes written are copied to *out.
void print_to(qn_sexp* value, std::uint32_t print_flags, std::uint8_t** out, std::size_t* size);

inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace reader_fuzz
