// The 32-bit record file: a flat file of typed, variable-length records laid
// end to end, with the free room kept as a list of free-block records inside
// the file itself. Records are reserved first fit from the top of the file,
// given back with their free neighbours merged, and the file is cut when the
// freed room ends it.
//
// The store takes no lock: every file call is a scheduling point, and each
// user serialises all use of one file (and of its trees) from open to close.
// Records inside the file are written through its shared mapping, appends
// and cuts through the system (store/common/store_write.h); with
// KELDAR_STORE_KILL_AT_WRITE=N the process kills itself just before its Nth
// store write, for crash tests (store/common/kill_point.h).
//
// File format (every integer unsigned big-endian; positions and lengths are
// byte counts from the start of the file; a file never grows past 4 GiB):
//
// Record header, at the start of every record (so the whole file can be
// walked record by record, the next record starting at position + length):
//   offset size field
//   0      2    type
//   2      2    length of the whole record, this header included (4..65535)
//
// Record types of the store itself: 1 file header, 257 tree root, 258 tree
// node, 259 free-list head, 260 free block. Users add their own types.
//
// File header, type 1, length 32, at offset 0:
//   0      2    type 1
//   2      2    length 32
//   4      4    owner word, given by the creator
//   8      8    version text "0.4", zero-terminated, zero padding behind
//   16     8    character set name, zero-terminated, at most 7 characters
//               ("UTF-8" when the creator names none)
//   24     4    first creator word
//   28     4    second creator word
//
// Free-list head, type 259, length 8, at offset 32 in a file that manages
// its free room:
//   0      2    type 259
//   2      2    length 8
//   4      4    position of the first (highest) free block; 0 for none
//
// Free block, type 260, at least 8 bytes:
//   0      2    type 260
//   2      2    size of the block, header included
//   4      4    position of the next (lower) free block; 0 at the end
//   8      ..   not used
//
// Free-list invariants: blocks chained in strictly descending position; no
// block ends at the end of the file; no two blocks touch unless together
// they exceed the 65,535 bytes one block can describe.
#pragma once

#include "store/common/read_map.h"

#include <cstdint>

struct pdb_record_header {
  std::uint16_t type;
  std::uint16_t length;
};
static_assert(sizeof(pdb_record_header) == 4);

enum pdb_record_type : std::uint16_t {
  PDB_FILE_HEADER = 1,
  PDB_FAVT_ROOT = 257,
  PDB_FAVT_NODE = 258,
  PDB_FREELIST_HEAD = 259,
  PDB_FREE_BLOCK = 260,
};

// The largest record a 16-bit length field describes.
inline constexpr std::uint32_t kPdbMaxRecord = 65535;
// Where the free-list head lies, and where the first ordinary record may.
inline constexpr std::uint32_t kPdbHeadPosition = 32;
inline constexpr std::uint32_t kPdbFirstRecord = 40;

struct pdb_file_header {
  pdb_record_header header;
  std::uint32_t owner;
  char version[8];
  char charset[8];
  std::uint32_t creator1;
  std::uint32_t creator2;
};
static_assert(sizeof(pdb_file_header) == 32);

// The 8 bytes of a free-list head or free block.
struct pdb_freelist_record {
  pdb_record_header header;
  std::uint32_t next;
};
static_assert(sizeof(pdb_freelist_record) == 8);

// One loaded free-list record, mirroring the file. Entries are loaded the
// first time a walk reaches them and stay chained until the file is closed;
// `link` is the loaded entry at `next`, or null while that one is not
// loaded.
struct freelist_entry {
  std::uint16_t type;
  std::uint16_t size;
  std::uint32_t next;
  std::uint32_t fofs;  // own position
  freelist_entry* link;
};

// Registry of every path opened as a store, for the life of the process.
struct file_cache_entry {
  file_cache_entry* next;
  int count;
  char* path;
};
extern file_cache_entry* cache_list;

struct freelist_index;

// An open store file.
struct pdb {
  int fd;
  file_cache_entry* file;
  freelist_entry* freelist;  // the head, or null without free-room management
  freelist_index* index;     // the loaded blocks by position (freelist.cpp)
  read_map map;              // the trees read their records through it
  // The file's length, read at open and kept by every call of the store
  // that grows or cuts the file, so that no call has to ask the system.
  // Users write through the descriptor only inside records they own.
  std::uint64_t size;
};

// One record with its position, as exchanged with xx_read_filespace and
// write_filespace: the position (host order), then the record's bytes,
// header first, in file order.
struct record_buffer {
  std::uint32_t position;
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this) + sizeof(std::uint32_t); }
  pdb_record_header* header() { return reinterpret_cast<pdb_record_header*>(bytes()); }
};
static_assert(sizeof(record_buffer) == 4);
// A new buffer for a record of `length` bytes at `position`.
record_buffer* new_record_buffer(std::uint32_t position, std::uint32_t length);

// Option bit of open_filespace: manage the free room of a new file.
inline constexpr std::uint32_t kPdbManageFreeSpace = 0x80000000u;

pdb* open_pdb(const char* path, int flags, int mode);
void close_pdb(pdb* db);
// Opens a store file, making an empty one a store file (header and, with
// kPdbManageFreeSpace, the free-list head). Null when the file cannot be
// opened or is damaged (pdb_last_damage says how).
pdb* open_filespace(const char* path, int flags, int mode, std::uint32_t options, std::uint32_t owner,
                    const char* charset, std::uint32_t creator1, std::uint32_t creator2);
// Drops the free list, writes back and drops the file's tree records, closes.
void close_filespace(pdb* db);

// Reserves room for a record of the header's length (host order) and writes
// that header there. 0 when the file would grow past 4 GiB or the write
// fails (0 is never a record's position).
std::uint32_t alloc_filespace(pdb* db, const pdb_record_header* header);
// Gives back the room of the record at the position.
void free_filespace(pdb* db, std::uint32_t position);

// Scans for a record of the type: from the record after *position, or from
// offset 0 when position is null. A new d_alloc'd copy of the record in
// file order, its position stored in *position; null at the end of the
// file, or when the scan meets a damaged header (pdb_last_damage).
unsigned char* get_file_record(std::uint32_t* position, pdb* db, int type);
// The record at a position, or null when it cannot be read whole.
record_buffer* xx_read_filespace(pdb* db, std::uint32_t position, const char* file, int line);
#define read_filespace(db, position) xx_read_filespace((db), (position), __FILE__, __LINE__)
// Writes the record at the buffer's position; the bytes written, or -1 (also
// for a position inside the file header or a header below 4 bytes).
int write_filespace(pdb* db, record_buffer* buffer);
// Appends at the end of the file and returns where the record starts, or -1.
// Mode 0 writes the whole record, 1 its header, 2 and 3 the header and
// room up to its length.
std::int64_t fs_raw_write(pdb* db, const void* record, int mode);
// Writes all bytes at the offset; the count or -1.
int fa_write(int fd, const void* bytes, int count, std::uint64_t offset);

// Conversions between host and file order, in place.
pdb_record_header* change_endian_header(pdb_record_header* header);
pdb_file_header* change_endian_file_header(pdb_file_header* header);
pdb_freelist_record* change_endian_freelist_to_net(pdb_freelist_record* record);
pdb_freelist_record* change_endian_freelist_to_host(pdb_freelist_record* record);

// What made the last open or scan refuse a file as damaged, or null.
const char* pdb_last_damage();
