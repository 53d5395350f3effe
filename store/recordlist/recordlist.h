// Record lists: store records built in memory from a fixed part and a chain
// of variable pieces, and list files holding such records back to back.
//
// List file format: the records' bytes from offset 0, each record starting
// with its 4-byte header (type, length of the whole record; big-endian) and
// occupying exactly that length; the file ends after the last record. No
// file header, no free list.
#pragma once

#include <cstdint>

struct recordlist_chain {
  recordlist_chain* next;
  unsigned char* bytes;
  std::uint32_t length;
  int owned;  // the bytes are freed (d_f_ree) with the record
};

struct recordlist {
  recordlist* next;
  std::uint16_t type;      // host order
  std::uint16_t length;    // the whole record, header included
  std::uint32_t offset;    // in the file, for records read back
  unsigned char* data;     // starts with the record header
  unsigned char* cursor;   // readers' position in the variable part
  std::uint32_t fixed_length;
  recordlist_chain* first;
  recordlist_chain* last;
  recordlist_chain* joined;  // the last piece already joined into data
};

// A record of `fixed_length` bytes (4 to 65,535) whose header {type,
// fixed_length} is in host order at the start of its data; null for a
// length outside that range.
recordlist* new_recordlist(int type, int fixed_length);
// Appends a piece; the new piece.
recordlist_chain* set_recordlist_chain(recordlist* record, const void* bytes, int length, int owned);
// Copies the pieces not joined yet behind the record's bytes and sets its
// length in the record and its header. -1, changing nothing, when the
// record would pass 65,535 bytes; else 0. The chain stays attached.
int _setup_recordlist(recordlist* record);
// Joins every record of the list; -1 when any was refused.
int setup_recordlist(recordlist* first);
// -1 without a cursor or with the cursor in the fixed part, 1 once it has
// reached the record's end, 0 in the variable part.
int check_recordlist_ptr(recordlist* record);
// Writes the records' bytes back to back into a new file; 0, or -1 when the
// file cannot be made or a write fails.
int write_recordlist(const char* path, recordlist* first, int mode);
// Reads a list file. *error: 0 complete, -1 cannot open, -2 a read failed,
// -3 the file ends inside a record (or holds a header shorter than
// itself); the records read whole before are returned. Headers stay in file
// order inside the data; type, length and offset are in host order.
recordlist* read_recordlist(int* error, const char* path);
void free_chain_list(recordlist_chain* first);
void free_recordlist(recordlist* first);
