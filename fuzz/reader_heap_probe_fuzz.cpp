// A deliberate use after free of a small collected value, for checking the
// reader's fuzz build rather than for fuzzing: a value of a few bytes is
// made in a check point of its own, the check point is closed so that
// nothing reaches the value, a collection sweeps it, and the value is read
// again. A fuzz build that sees the collected heap reports the read as a
// heap use after free; a build whose small blocks come from the heap's own
// slab pool reads stale memory silently. scripts/fuzz-reader runs it first
// and refuses to fuzz when nothing is reported.
#include "fuzz/reader_fuzz_support.h"

#include "lang/heap/gc.h"
#include "lang/heap/heap.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

void read_after_free(const std::uint8_t*, std::size_t) {
  gc_push(nullptr, nullptr, "heap probe");
  // 24 bytes and a header: well inside the slab pool's sizes.
  char* text = copy_mstr("a small collected value");
  gc_pop(nullptr, nullptr);
  gc_tick_notin_tick(nullptr, 0);
  volatile char first = text[0];
  std::printf("read %d after the collection: not reported\n", first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader_fuzz::run(&read_after_free, data, size);
  return 0;
}
