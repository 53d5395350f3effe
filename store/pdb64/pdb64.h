// The 64-bit record file: the record file for records and files beyond
// 64 KB. Positions and lengths are 64-bit, and each record carries the
// shortest of three physical header forms that holds its length. Room is
// managed as in the 32-bit store (first fit from the top, merging on free,
// cutting at the end), and the free list is checked whole before and after
// every allocation and every freeing.
//
// No locks and no registry; the user serialises all use of one file. Its
// file I/O is the 32-bit store's: records inside the file are written
// through its shared mapping, appends and cuts through the system, and
// KELDAR_STORE_KILL_AT_WRITE=N stops the process at its Nth store write
// (store/common/store_write.h, kill_point.h).
//
// In memory a record is its logical form: a 16-byte logical header
//   offset size field
//   0      2    type
//   2      6    not used
//   8      8    logical length L = 16 + body length
// followed by the body.
//
// On disk (every integer unsigned big-endian) a record is its physical
// header and its body; P, the physical length, is the whole extent in the
// file, header included:
//   form    used when            layout
//   short   L <= 65545           type (2), P (2, at most 0xfffd)
//   medium  65545 < L < 2^32     type (2), 0xfffe (2), P (4)
//   long    L >= 2^32            type (2), 0xffff (2), P (8)
// so P is L - 12, L - 8 or L - 4. A physical length below its own header's
// size marks a damaged file. Spans of 65,534 to 65,537 bytes and of
// 2^32 - 8 to 2^32 - 5 bytes have no form; the store never makes a free
// block of such a span.
//
// File header, type 1, at offset 0, P 32 (L 44):
//   0      2    type 1
//   2      2    32
//   4      4    owner word, given by the creator
//   8      8    version text "64-0.5", zero-terminated, zero padding behind
//   16     8    character set name, zero-terminated ("UTF-8" by default)
//   24     4    0
//   28     4    0
//
// Free-list head, type 259, at offset 32, P 12 (L 24):
//   0      2    type 259
//   2      2    12
//   4      8    position of the first (highest) free block; 0 for none
//
// Free block, type 260, at least 12 bytes (L >= 24): its physical header,
// the 8-byte position of the next (lower) free block (0 at the end), then
// bytes not used. Blocks are chained in strictly descending position, none
// ends at the end of the file, and two blocks touch only when together they
// would make a span no header form describes.
#pragma once

#include "store/common/read_map.h"

#include <cstdint>

struct pdb64_logical_header {
  std::uint16_t type;
  std::uint8_t unused[6];
  std::uint64_t length;
};
static_assert(sizeof(pdb64_logical_header) == 16);

// One loaded free-list record, mirroring the file; `link` is the loaded
// entry at `next`, or null while that one is not loaded.
struct freelist_entry64 {
  std::uint16_t type;
  std::uint64_t length;  // logical
  std::uint64_t next;
  std::uint64_t fofs;    // own position
  freelist_entry64* link;
};

struct pdb64 {
  int fd;
  freelist_entry64* freelist;  // the head, or null without free-room management
  read_map map;                // the trees read their records through it
  // The file's length, read at open and kept by every call of the store
  // that grows or cuts the file, so that no call has to ask the system.
  std::uint64_t size;
};

inline constexpr std::uint64_t kPdb64HeadPosition = 32;
inline constexpr std::uint64_t kPdb64FirstRecord = 44;
// Option bit of open_filespace64: manage the free room of the file.
inline constexpr std::uint32_t kPdb64ManageFreeSpace = 0x80000000u;

// Header forms: the physical header size and length for a logical length,
// and the logical length whose form spans exactly `span` bytes (false for
// the spans no form describes, and below 4).
unsigned pdb64_header_size(std::uint64_t logical);
std::uint64_t pdb64_physical_length(std::uint64_t logical);
bool pdb64_logical_for_span(std::uint64_t span, std::uint64_t* logical);
// Writes the physical header of a record (type, logical length) into
// `out` (12 bytes of room); its size.
unsigned pdb64_encode_header(unsigned char* out, std::uint16_t type, std::uint64_t logical);
// Reads a physical header from the first `available` bytes: false when
// they do not hold it whole or its length is below its own size.
bool pdb64_decode_header(const unsigned char* bytes, std::uint64_t available, std::uint16_t* type,
                         std::uint64_t* physical, unsigned* header_size);

pdb64* open_pdb64(const char* path, int flags, int mode);
void close_pdb64(pdb64* db);
// Opens a store file, making an empty one a store file (header and, with
// kPdb64ManageFreeSpace, the free-list head). Null when the file cannot be
// opened, is damaged (pdb64_last_damage), or has no free-list head while
// management is asked for.
pdb64* open_filespace64(const char* path, int flags, int mode, std::uint32_t options, std::uint32_t owner,
                        const char* charset);
void close_filespace64(pdb64* db);
void check_pdb64(pdb64* db);

// Reserves room for a record of the logical header's length (host order)
// and writes its physical header there. 0 when the file cannot grow.
std::uint64_t alloc_filespace64(pdb64* db, const pdb64_logical_header* header);
void free_filespace64(pdb64* db, std::uint64_t position);
// Walks the whole free list and stops the program on a fault; -1 without
// a free list, else 0.
int check_freelist64(pdb64* db);

// Scans for a record of the type, as the 32-bit store does; with a
// position given and a type of 0 or less, takes the record at that very
// position. `limit` (0: none) caps the logical bytes read; the header
// still gives the full L. A new d_alloc'd logical record in file order, or
// null (also when the scan meets damage: pdb64_last_damage).
unsigned char* get_file_record64(std::uint64_t* position, pdb64* db, int type, std::uint64_t limit);
unsigned char* xx_read_filespace64f_header(pdb64* db, std::uint64_t position, const char* file, int line);
unsigned char* xx_read_filespace64f(pdb64* db, std::uint64_t position, const char* file, int line);
#define read_filespace64f_header(db, position) xx_read_filespace64f_header((db), (position), __FILE__, __LINE__)
#define read_filespace64f(db, position) xx_read_filespace64f((db), (position), __FILE__, __LINE__)
// Writes a logical record (file order) at the position in its physical
// form; the bytes written, or -1 (also inside the file header).
std::int64_t write_filespace64f(pdb64* db, std::uint64_t position, const void* record);
// Appends at the end of the file; where the record starts, or -1. Mode 0
// writes the whole record, 1 the physical header, 2 and 3 the header and
// room up to the physical length.
std::int64_t fs_raw_write64(pdb64* db, const void* record, int mode);
// Writes the physical header for the record's L, then count - 16 body
// bytes, at the offset; the bytes written or -1.
std::int64_t fa_write64_header(int fd, const void* record, std::uint64_t count, std::uint64_t offset);
// Writes the bytes at the offset in pieces of at most 64 KiB; the count or -1.
std::int64_t fa_write64(int fd, const void* bytes, std::uint64_t count, std::uint64_t offset);

pdb64_logical_header* change_endian_header64(pdb64_logical_header* header);

const char* pdb64_last_damage();
