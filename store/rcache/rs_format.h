// The resource cache on disk: the index file "resource.rch" in the cache
// folder, a 32-bit store file (owner word 11, character set "UCS4", both
// creator words 0, free room managed), and a group of files per cached URL.
// Every integer is big-endian.
//
// Cache header, type 1281, length 32, the first record (position 40):
//   offset size field
//   0      2    type 1281
//   2      2    length 32
//   4      8    version text "0.5", zero-terminated, zero padding behind
//   12     4    position of the URL tree's root record
//   16     4    position of the timer tree's root record
//   20     4    number of entries
//   24     4    flags: bit 0 write in progress (set before the first
//               change of an opening, cleared by a regular close once
//               everything else is written and synced)
//   28     4    next file id to try (1 in a new file)
//
// Entry, type 1282, one per cached URL, length 12 + 4 x (n + 1):
//   0      2    type 1282
//   2      2    length
//   4      4    expiry time, unsigned seconds of the program clock
//   8      4    file id of the URL's files
//   12     ..   the URL as 32-bit character codes, then a zero word
//   ..     36   file sums: the word 0x4B534D31 ("KSM1"), then for each of
//               ".inf", ".str", ".mta" and ".lmp" in turn its length and
//               its CRC-32 (length 0xFFFFFFFF: no such file was written)
// An entry without the sums (written by an older run) vouches for no file:
// a look-up of it misses, and a store makes it anew.
//
// URL tree (tree kind 769): key = entry position (4 bytes), then the URL
// with its zero word; ordered by the URL alone.
// Timer tree (kind 770): key = entry position, expiry (two words); ordered
// by expiry, then position, both unsigned: the smallest key expires first.
//
// A new index file: store header (0), free-list head (32), cache header
// (40), URL tree root (72), timer tree root (84): 96 bytes.
//
// Per-resource files of file id (1..0x7FFFFFFF): below the folder,
// "f%03i/f%03i/f%03i/f%03i" of the id's four bytes, most significant
// first, followed by a suffix: ".inf" description, ".str" data form,
// ".mta" meta form, ".lmp" third form, ".mtx" raster matrix. The path
// without suffix is the base path, which path locks and deletion use.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint16_t kRsHeaderType = 1281;
inline constexpr std::uint16_t kRsEntryType = 1282;
inline constexpr std::uint16_t kRsHeaderLength = 32;
inline constexpr std::uint32_t kRsHeaderPosition = 40;
inline constexpr std::uint32_t kRsOwner = 11;
inline constexpr std::uint32_t kRsUrlTreeKind = 769;
inline constexpr std::uint32_t kRsTimerTreeKind = 770;
inline constexpr const char* kRsVersion = "0.5";
inline constexpr std::uint32_t kRsWriteInProgress = 1;
// The file sums behind an entry's URL.
inline constexpr std::uint32_t kRsSumsMark = 0x4B534D31u;
inline constexpr int kRsSumFiles = 4;  // .inf, .str, .mta, .lmp
inline constexpr std::size_t kRsSumsLength = 4 + 8 * kRsSumFiles;
inline constexpr std::uint32_t kRsNoFile = 0xFFFFFFFFu;
// A URL's entry length must fit the 16-bit length field.
inline constexpr std::size_t kRsMaxUrl = (65535 - 12 - kRsSumsLength) / 4 - 1;

// The length and CRC-32 of one per-resource file as its entry records it.
struct rs_file_sum {
  std::uint32_t length = kRsNoFile;
  std::uint32_t crc = 0;
  bool operator==(const rs_file_sum&) const = default;
};
// The sum of the bytes a file is to hold.
rs_file_sum rs_sum_of(const std::string& bytes);
// The sums slot of a suffix (".inf" 0, ".str" 1, ".mta" 2, ".lmp" 3).
int rs_sum_slot(const char* suffix);

// The cache header in host order.
struct rs_header {
  std::uint32_t url_root = 0;
  std::uint32_t timer_root = 0;
  std::uint32_t entries = 0;
  std::uint32_t flags = 0;
  std::uint32_t next_id = 1;
};

void encode_rs_header(const rs_header& header, unsigned char out[kRsHeaderLength]);
// False when the bytes are no cache header of this version.
bool decode_rs_header(const unsigned char bytes[kRsHeaderLength], rs_header* header);

// Maps any number into 1..0x7FFFFFFF: a negative number loses its top bit,
// and 0 becomes 1.
std::uint32_t round_file_id(std::int64_t number);
// "f%03i/f%03i/f%03i/f%03i" of the id, without folder or suffix.
std::string rs_file_stem(std::uint32_t id);

// Keys of the two trees, in host order.
std::string rs_url_key(std::uint32_t position, const std::u32string& url);
int cmp_rsc_timer(const void* node_key, const void* key);
void rsc_timer_endian(void* key, int length);
