// The checks a matrix file passes when it is opened: its free list, its
// node index and its cache ring are walked whole, bounded by the file's
// size, so that damage found later by the store or the tree (which stop
// the program on it) is found here first and the file discarded instead.
#include "matrix/file/mx_check.h"
#include "matrix/file/mx_code.h"

#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"

#include <set>
#include <vector>

namespace {

// The type and logical length of the record at the position, when its
// header reads and it lies inside the file.
bool record_head(pdb64* db, std::uint64_t position, std::uint16_t* type, std::uint64_t* logical) {
  if (position < kPdb64FirstRecord || position >= db->size) return false;
  unsigned char* head = read_filespace64f_header(db, position);
  if (head == nullptr) return false;
  *type = get_be16(head);
  *logical = get_be64(head + 8);
  d_f_ree(head);
  return *logical >= 16;
}

bool free_list_sound(pdb64* db) {
  unsigned char* head = read_filespace64f(db, kPdb64HeadPosition);
  if (head == nullptr) return false;
  const bool typed = get_be16(head) == 259 && get_be64(head + 8) >= 24;
  std::uint64_t at = typed ? get_be64(head + 16) : 0;
  d_f_ree(head);
  if (!typed) return false;
  std::uint64_t above = db->size;
  for (std::uint64_t steps = 0; at != 0; ++steps) {
    std::uint16_t type;
    std::uint64_t logical;
    if (steps > db->size / 12 || at >= above || !record_head(db, at, &type, &logical) || type != 260 || logical < 24)
      return false;
    const std::uint64_t end = at + pdb64_physical_length(logical);
    // A block neither ends at the end of the file nor reaches the one above.
    if (end >= above || end >= db->size) return false;
    unsigned char* r = read_filespace64f(db, at);
    if (r == nullptr) return false;
    const std::uint64_t next = get_be64(r + 16);
    d_f_ree(r);
    above = at;
    at = next;
  }
  return true;
}

// Walks the subtree at the position; its height, or -1 on damage.
int subtree_height(pdb64* db, std::uint64_t position, int dimensions, std::set<std::uint64_t>* seen, int depth) {
  if (position == 0) return 0;
  if (depth > 128 || !seen->insert(position).second) return -1;
  unsigned char* r = read_filespace64f(db, position);
  if (r == nullptr) return -1;
  const std::uint64_t logical = get_be64(r + 8);
  bool ok = get_be16(r) == 258 && logical >= 36 + 9;
  std::uint64_t small = 0, large = 0;
  std::int32_t level = 0;
  if (ok) {
    small = get_be64(r + 16);
    large = get_be64(r + 24);
    level = static_cast<std::int32_t>(get_be32(r + 32));
    dim_code code[30];
    const std::size_t coded = static_cast<std::size_t>(logical - 36 - 8);
    ok = get_uncompressed_dim_code(code, dimensions, r + 36 + 8, coded) == static_cast<int>(coded);
  }
  d_f_ree(r);
  if (!ok) return -1;
  const int a = subtree_height(db, small, dimensions, seen, depth + 1);
  const int b = a < 0 ? -1 : subtree_height(db, large, dimensions, seen, depth + 1);
  if (b < 0) return -1;
  const int height = 1 + (a > b ? a : b);
  return level == height ? height : -1;
}

bool index_sound(pdb64* db, std::uint64_t root, int dimensions) {
  std::uint16_t type;
  std::uint64_t logical;
  if (!record_head(db, root, &type, &logical) || type != 257 || logical != 28) return false;
  unsigned char* r = read_filespace64f(db, root);
  if (r == nullptr) return false;
  const std::uint64_t top = get_be64(r + 20);
  d_f_ree(r);
  std::set<std::uint64_t> seen;
  return subtree_height(db, top, dimensions, &seen, 0) >= 0;
}

bool ring_sound(pdb64* db, std::uint64_t end, std::uint64_t newest, std::uint64_t oldest, std::uint32_t count) {
  std::uint64_t at = newest, newer = end;
  std::uint32_t walked = 0;
  while (at != end) {
    if (walked++ > count) return false;
    std::uint16_t type;
    std::uint64_t logical;
    if (!record_head(db, at, &type, &logical) || type != 1543 || logical != 40) return false;
    unsigned char* r = read_filespace64f(db, at);
    if (r == nullptr) return false;
    const std::uint64_t older = get_be64(r + 24), back = get_be64(r + 32);
    d_f_ree(r);
    if (back != newer) return false;
    if (older == end && at != oldest) return false;
    newer = at;
    at = older;
  }
  return walked == count && (count != 0 || oldest == end);
}

}  // namespace

bool mx_file_sound(pdb64* db, std::uint64_t subheader_position, const unsigned char* subheader_body,
                   int dimensions) {
  if (!free_list_sound(db)) return false;
  if (!index_sound(db, get_be64(subheader_body + 864), dimensions)) return false;
  return ring_sound(db, subheader_position, get_be64(subheader_body + 872), get_be64(subheader_body + 880),
                    get_be32(subheader_body + 888));
}

bool mx_free_record(pdb64* db, std::uint64_t position, std::uint16_t type) {
  std::uint16_t found;
  std::uint64_t logical;
  if (position == 0 || !record_head(db, position, &found, &logical) || found != type) return false;
  free_filespace64(db, position);
  return true;
}
