// Size-class pool for the small blocks of the collected heap.
//
// Values and most texts are a few dozen bytes and are made and swept by
// the million, so one malloc/free each dominates reading and evaluation.
// Blocks up to kPoolMaxBlock bytes (header included) come instead from
// per-class free lists carved out of 64 KiB slabs; a freed block goes back
// on its class's list for the next allocation of that class. Slabs are kept
// for the life of the process. Larger blocks keep malloc/free.
//
// The pool has no lock of its own: the heap calls it with the heap lock
// held. In the sanitizer build every block is a plain malloc, so the
// address sanitizer still catches a use after free.
#pragma once

#include <cstddef>

constexpr std::size_t kPoolMaxBlock = 320;

// A block of at least bytes bytes, 16-byte aligned; null when memory is out.
void* pool_alloc(std::size_t bytes);
// Gives back a block of pool_alloc; bytes as passed to it.
void pool_free(void* block, std::size_t bytes);
