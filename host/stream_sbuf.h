// Write-behind chains: queued bytes as a list of nodes, appended at the
// tail and consumed at the head. Each primitive takes an optional lock,
// taken only when it exists and the caller does not hold it already.
#pragma once

#include "runtime/scheduler/lock.h"

#include <cstdint>

struct sbuf {
  sbuf* next;
  std::int32_t consumed;  // bytes already taken from the front
  std::int32_t length;
  std::int32_t capacity;  // bytes of data the node has room for
  // followed by `capacity` bytes of data in the same allocation
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

struct sbuf_chain {
  sbuf* head;
  sbuf* tail;
};

void init_sbuf(sbuf_chain* chain);
void free_sbuf(sbuf_chain* chain, SEM* lock = nullptr);
// Unconsumed bytes of all nodes.
std::int64_t get_sbuf_data_size(const sbuf_chain* chain, SEM* lock = nullptr);
// Appends a copy of the bytes: into the room the last node has left when
// they fit there, else as one node of their own (nothing for length <= 0).
void copy_in_sbuf(sbuf_chain* chain, const void* bytes, std::int32_t length, SEM* lock = nullptr);
// Copies up to length bytes from the front; used-up nodes are freed. The
// bytes copied.
std::int32_t copy_out_sbuf(sbuf_chain* chain, void* buffer, std::int32_t length, SEM* lock = nullptr);
// Unlinks and returns the first node (the caller frees it with d_f_ree).
sbuf* get_sbuf_head(sbuf_chain* chain, SEM* lock = nullptr);
// Appends the bytes in `*spare` when it has room for them (taking it, so
// that bulk writes reuse memory that is already mapped), else in a new
// node. A write of 64 KiB or more takes the chain's last nodes, when they
// hold 4 KiB or less together, into its own node ahead of its bytes, and a
// fresh node for it keeps 4 KiB of room after them: a reply's head, raw
// bytes and end then make one node, sent without being joined.
void copy_in_sbuf_reusing(sbuf_chain* chain, sbuf** spare, const void* bytes, std::int32_t length);
// Takes the whole chain off and returns it as one node holding every
// unconsumed byte (a lone node is handed over without copying); null for
// an empty chain. The caller frees it with d_f_ree.
sbuf* get_sbuf_marge_all(sbuf_chain* chain);
