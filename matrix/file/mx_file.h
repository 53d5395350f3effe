// Matrix files (".mtx"): the nodes of a matrix kept in a 64-bit store file,
// opened on first use, guarded by a per-task recursive access and a call
// lock, and closed again by the collector.
//
// Every number is big-endian; offsets count from the first byte behind the
// store's record header. Integers and dim codes written "compressed" use
// the codings of mx_code.h.
//
// 1536 matrix header (written once, the first record of its type):
//   0     4   channel count
//   4     4   dimension count D
//   8     4   options
//   12    4   fixed level count
//   16    8   spare value
//   24    8   position of the subheader (1537)
//   32    D   divide bits, one byte per dimension
//   32+D  D   block bits, one byte per dimension
//   32+2D ..  D compressed integers: the level-0 extent of each dimension
//   then  12 per channel: type code (2), flags low 16 bits (2),
//             position of the default-data record 1538 (8; 0 = none)
// 1537 subheader (896 bytes, rewritten in place):
//   0     288 three arrays of 24 32-bit words, reserved (kept unchanged)
//   288   576 three arrays of 24 64-bit words, reserved (kept unchanged)
//   864   8   position of the node index root (AVL tree, kind 1025)
//   872   8   position of the newest cache-ring entry
//   880   8   position of the oldest cache-ring entry
//   888   4   number of cache-ring entries
//   892   4   flags: bit 0 = open in a running program
//   The subheader's own position ends the ring on both sides.
// 1538 channel default data: the base type's stored form, zero-padded to
//   at least 8 bytes.
// 1539 channel data of a node:
//   0     8   position of the node's next 1539 (0 = last)
//   8     4   channel index
//   12    ..  the channel type's stored form of the block
// 1541 child list: compressed dim codes, F2-padded to at least 8 bytes.
// 1542 node:
//   8 first 1539 (0 = none) | 8 cache-ring entry (options bit 1) |
//   8 child list 1541 (no child bit field) | compressed dim code |
//   child bit field (when the matrix has one)
// 1543 cache-ring entry (24 bytes): node record (8), next older entry (8),
//   next newer entry (8).
// Index keys: the node record's position (8) and its compressed dim code,
//   ordered by the dim codes alone.
#pragma once

#include "host/calllock/call_lock.h"
#include "matrix/core/matrix.h"
#include "runtime/scheduler/task.h"
#include "store/pdb64/pdb64.h"

#include <cstdint>
#include <string>

enum : int {
  kMxHeaderRecord = 1536,
  kMxSubheaderRecord = 1537,
  kMxDefaultRecord = 1538,
  kMxDataRecord = 1539,
  kMxChildListRecord = 1541,
  kMxNodeRecord = 1542,
  kMxRingRecord = 1543,
  kMxIndexKind = 1025,
};
inline constexpr std::uint64_t kMxSubheaderBody = 896;
inline constexpr std::uint64_t kMxSubheaderLength = 16 + kMxSubheaderBody;
inline constexpr unsigned kSubIndexRoot = 864, kSubNewest = 872, kSubOldest = 880, kSubCount = 888,
                          kSubFlags = 892;
inline constexpr std::uint32_t kMxOpenFlag = 1;
inline constexpr std::uint32_t kOptionCacheRing = 2;
inline constexpr int kLockNumberMxFile = 564;
// Files the collector leaves open at most, and the idle time it closes at.
inline constexpr int kMxOpenFilesMax = 9;
inline constexpr std::uint32_t kMxIdleSeconds = 30;
inline constexpr int kMxGcTickSeconds = 15;

struct mx_file {
  pdb64* db;                       // null while closed
  std::uint64_t header_position;
  std::uint64_t subheader_position;  // 0 until known
  unsigned char subheader[kMxSubheaderLength];  // the 1537 record, file order
  std::int64_t index_state;        // -1 once allocating an index node failed
  call_lock_handle call_lock;
  bool call_lock_asked;            // taken once; not asked again after a close
  std::int32_t depth;
  TID holder;
  const char* holder_file;
  int holder_line;
  int open_flags;
  std::string path;
};

// Library state.
extern SEM* mx_file_lock;
extern int mx_open_files_cnt;
extern int call_mx_file_gc;
extern int mx_cache_count_max;  // 10000; tests may lower it
extern int mx_call_lock_requests;  // call locks asked for, for tests

void init_mx_file();

// ---- Access ----
// The file record of a matrix for the path (the opener's choice).
mx_file* new_mx_file(const std::string& path, int open_flags);
void free_mx_file(mx_file* f);
int _xx_start_file_access(matrix* m, int with_call_lock, const char* file, int line);
int XX_start_file_access(matrix* m, const char* file, int line);
#define start_file_access(m) XX_start_file_access((m), __FILE__, __LINE__)
void finish_file_access(matrix* m, int free);
void _finish_file_access(matrix* m, int free);
void mx_file_lock_event(void* lock, matrix* m);
void close_matrix_file(matrix* m);
void _close_matrix_file(matrix* m);
void mx_file_gc(matrix* except);
void mx_file_gc_tick(std::intptr_t);

// ---- The subheader image ----
std::uint64_t sub_get64(const mx_file* f, unsigned offset);
void sub_put64(mx_file* f, unsigned offset, std::uint64_t value);
std::uint32_t sub_get32(const mx_file* f, unsigned offset);
void sub_put32(mx_file* f, unsigned offset, std::uint32_t value);
int save_subheader(matrix* m, int held);
int load_subheader(matrix* m, int held);

// ---- Header, data and nodes ----
int save_matrix_header(matrix* m);
int load_matrix_header(matrix* m, int open_flags);
std::uint64_t save_matrix_data_1(matrix* m, std::uint64_t old_position, const void* block, const mx_type* t);
std::uint64_t save_matrix_data_2(matrix* m, std::uint64_t old_position, const void* block, std::uint64_t next,
                                 int channel, const mx_type* t);
void* load_matrix_data(std::uint64_t* next, int* channel, matrix* m, std::uint64_t position, const mx_type* t);
int save_matrix_node(matrix_node* node);
int load_matrix_node(matrix_node* node);
std::int32_t matrix_standard_read_file(matrix_token* token);
std::int32_t matrix_standard_write_file(matrix_token* token);

// ---- Cache ring ----
int insert_mx_cache_ring(matrix* m, std::uint64_t entry);
int delete_mx_cache_ring(unsigned char* entry_out, matrix* m, std::uint64_t entry);
int setup_mx_cache_ring(matrix* m, std::uint64_t entry, std::uint64_t node_position);
int mx_cache_purge(matrix* m, std::uint64_t entry);

// ---- Node index ----
int mx_dim_code_cmp(const void* a, const void* b, void* m);
void mx_dim_code_endian(void* key, std::uint64_t length);
// The position of the node record of the dim code, 0 when absent.
std::uint64_t mx_index_search(matrix* m, const dim_code* code);

// ---- Store helpers shared by the record files ----
// A new logical record (file order) of the type with `body` bytes zeroed.
unsigned char* mx_new_record(std::uint16_t type, std::uint64_t body);
// Places a record (file order): at `old` when its space has the same
// length, else in new space (freeing old). The position, or 0.
std::uint64_t mx_place_record(pdb64* db, std::uint64_t old, unsigned char* record);
// The record at the position when it has the type: a new buffer and its
// body length, or null.
unsigned char* mx_read_record(pdb64* db, std::uint64_t position, std::uint16_t type, std::uint64_t* body);
// The block of a stored form, read only within `available` bytes; null
// when the bytes do not hold a block of the type whole.
void* mx_block_from_net(const mx_type* t, const unsigned char* bytes, std::uint64_t available);
