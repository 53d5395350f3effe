// Size-class pool for the small blocks of the collected heap.
//
// Values and most texts are a few dozen bytes and are made and swept by
// the million, so one malloc/free each dominates reading and evaluation.
// Blocks up to kPoolMaxBlock bytes (header included) come instead from
// per-class free lists carved out of 64 KiB slabs; a freed block goes back
// on its class's list for the next allocation of that class. Slabs are kept
// for the life of the process. Larger blocks keep malloc/free. The heap
// sweeps slab blocks by walking the slabs, which reads memory in address
// order instead of chasing a list through it.
//
// The pool has no lock of its own: the heap calls it with the heap lock
// held. In the sanitizer build every block is a plain malloc, so the
// address sanitizer still catches a use after free.
#pragma once

#include <cstddef>

constexpr std::size_t kPoolMaxBlock = 320;
// Every pool block is a whole number of granules.
constexpr std::size_t kPoolGranule = 16;

// A block of at least bytes bytes, 16-byte aligned; null when memory is out.
void* pool_alloc(std::size_t bytes);
// Gives back a block of pool_alloc; bytes as passed to it. Its first 8
// bytes are overwritten; the rest is left as it was.
void pool_free(void* block, std::size_t bytes);

// True when blocks of that many bytes are cut from the slabs.
bool pool_slab_sized(std::size_t bytes);
// Calls visit(block, argument) for every block cut from the slabs so far,
// slab by slab in address order, those on the free lists included (the
// caller tells them apart by what it wrote into them), passing over slabs
// none of whose blocks is in use. visit may give the block back with
// pool_free. Nothing in the sanitizer build, where every
// block is a plain malloc.
void pool_for_each_carved(void (*visit)(void* block, void* argument), void* argument);
