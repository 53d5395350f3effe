// Growing a large block of the collected heap in place of a fresh one and
// a copy: a block filled as its bytes arrive (a long raw block read from a
// stream) grows without clearing its new bytes and, where the C library can
// remap the pages (a block past its map threshold is its own mapping) or
// extend the block where it lies, without copying the old ones.
#pragma once

#include "lang/values/value.h"

#include <cstdint>

// The block (made by mmalloc_uncleared or mmalloc, larger than the pool's
// slabs, as is the new size) grown or cut to size bytes: its first bytes up
// to the smaller size are kept, the new ones are left uncleared for the
// caller to write before the collector may read them. Null, with the block
// left as it was, when the size is beyond kMaxBlockBytes or memory is out.
//
// The block may move: the old address is then gone and the new one is
// registered in the caller's top check point like a new block. The
// collector is not asked to run here (the caller still holds the old
// address in its value); the growth counts towards the next collection
// from the next allocation on.
void* mgrow_uncleared_or_null(void* block, std::int64_t size, gc_mark_func mark);
// True when blocks of that payload size can be grown by mgrow_uncleared_or_null.
bool mgrow_sized(std::int64_t size);
