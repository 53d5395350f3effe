// Records of the 64-bit store built from a fixed part and chained pieces.
// There is no list file here: a built record is placed with
// alloc_filespace64 and written with write_filespace64f.
#pragma once

#include "store/pdb64/pdb64.h"

#include <cstdint>

struct recordlist_chain64 {
  recordlist_chain64* next;
  unsigned char* bytes;
  std::uint64_t length;
  int owned;  // the bytes are freed (d_f_ree) with the record
};

struct recordlist64 {
  recordlist64* next;
  pdb64_logical_header header;  // type and the record's length L
  unsigned char* data;          // starts with the logical header, host order
  unsigned char* cursor;
  std::uint64_t fixed_length;
  recordlist_chain64* first;
  recordlist_chain64* last;
};

// A record with a data buffer of L bytes (16 or more) beginning with the
// logical header {type, L}; null for an L below 16 or beyond what memory
// takes in one block.
recordlist64* new_recordlist64(int type, std::uint64_t logical_length);
recordlist_chain64* set_recordlist_chain64(recordlist64* record, const void* bytes, std::uint64_t length, int owned);
// Inserts a new piece directly after `piece`; after the last piece it
// becomes the last one, so later appends go behind it.
recordlist_chain64* set_recordlist_chain64_middle(recordlist64* record, recordlist_chain64* piece, const void* bytes,
                                                  std::uint64_t length, int owned);
// Sets the fixed length to the record's length and the buffer header's L to
// that plus all pieces, without joining (so alloc_filespace64 can reserve
// the final room first). -1 when the sum would not fit in memory.
int setup_recordlist64_size(recordlist64* record);
// Joins the pieces behind the fixed part, sets L in the record and its
// header, and frees the chain. -1, changing nothing, when the record would
// not fit in memory.
int _setup_recordlist64(recordlist64* record);
int setup_recordlist64(recordlist64* first);
void free_chain_list64(recordlist_chain64* first);
void free_recordlist64(recordlist64* first);
