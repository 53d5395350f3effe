// Opening, making, remaking and closing the index file "resource.rch".
#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/rcache/rs_internal.h"
#include "store/tree/favt.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

rcache_blk resource_cache;
pdb* rs_p = nullptr;
rs_header rs_cache_header;
int rs_favt_error = 0;
std::uint32_t rs_rcache_flags = 0;
std::uint32_t max_rs_cache_counter = 10000;

namespace {

// Both trees of a cache file in one checker order: timer keys are exactly
// two words, URL keys are longer (no URL is empty).
int compare_cache_keys(const unsigned char* a, std::uint64_t a_length, const unsigned char* b, std::uint64_t b_length) {
  if (a_length == 8 && b_length == 8) return cmp_rsc_timer(a, b);
  return store_check_string_keys().compare(a, a_length, b, b_length);
}

// True when the record at the position is a tree root of the kind.
bool is_root(pdb* db, std::uint32_t position, std::uint32_t kind) {
  unsigned char bytes[12];
  if (position < kPdbFirstRecord || store_pread(db->fd, bytes, 12, position) != 12) return false;
  return get_be16(bytes) == PDB_FAVT_ROOT && get_be16(bytes + 2) == 12 && get_be32(bytes + 4) == kind;
}

bool write_header(pdb* db, const rs_header& header) {
  unsigned char bytes[kRsHeaderLength];
  encode_rs_header(header, bytes);
  return fa_write(db->fd, bytes, kRsHeaderLength, kRsHeaderPosition) == kRsHeaderLength;
}

}  // namespace

store_check_keys rs_check_keys() {
  store_check_keys keys = store_check_string_keys();
  keys.compare = compare_cache_keys;
  return keys;
}

void _open_rs_cache() {
  const char* path = resource_cache.path.c_str();
  struct stat info;
  // An empty file is what the general lock leaves when there was none.
  if (::stat(path, &info) != 0 || info.st_size == 0) {
    resource_cache.state = kCacheRemake;
    return;
  }
  // The whole file is checked before the tree code, which stops the
  // program on a damaged record, may see it.
  const store_check_result check = check_store_file(path, rs_check_keys());
  if (!check.ok) {
    resource_cache.state = kCacheRemake;
    return;
  }
  pdb* db = open_filespace(path, O_RDWR, 0600, kPdbManageFreeSpace, kRsOwner, "UCS4", 0, 0);
  if (db == nullptr) {
    resource_cache.state = kCacheRemake;
    return;
  }
  unsigned char bytes[kRsHeaderLength];
  rs_header header;
  const bool usable = store_pread(db->fd, bytes, kRsHeaderLength, kRsHeaderPosition) == kRsHeaderLength &&
                      decode_rs_header(bytes, &header) && (header.flags & kRsWriteInProgress) == 0 &&
                      is_root(db, header.url_root, kRsUrlTreeKind) && is_root(db, header.timer_root, kRsTimerTreeKind);
  if (!usable) {
    close_filespace(db);
    resource_cache.state = kCacheRemake;
    return;
  }
  rs_p = db;
  rs_cache_header = header;
  resource_cache.state = kCacheOn;
}

void _close_rs_cache() {
  if (rs_p == nullptr) return;
  // Everything the file still owes is written and synced before the mark
  // comes off, so a crash at any point leaves a file that is marked or
  // whole.
  flush_favt_cache(rs_p);
  ::fdatasync(rs_p->fd);
  if ((rs_cache_header.flags & kRsWriteInProgress) != 0) {
    rs_cache_header.flags &= ~kRsWriteInProgress;
    write_header(rs_p, rs_cache_header);
    ::fdatasync(rs_p->fd);
  }
  close_filespace(rs_p);
  rs_p = nullptr;
}

void rs_cache_damaged() {
  if (rs_p != nullptr) {
    // The file is remade: nothing of it needs saving.
    close_filespace(rs_p);
    rs_p = nullptr;
  }
  resource_cache.state = kCacheRemake;
}

int _new_rs_cache(const std::string& path) {
  pdb* db = open_filespace(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600, kPdbManageFreeSpace, kRsOwner, "UCS4", 0, 0);
  if (db == nullptr) return -1;
  const pdb_record_header record{kRsHeaderType, kRsHeaderLength};
  rs_header header;
  header.flags = kRsWriteInProgress;  // until the roots are written too
  const std::uint32_t at = alloc_filespace(db, &record);
  bool ok = at == kRsHeaderPosition && write_header(db, header);
  favt* url_root = ok ? favt_alloc_root(db, kRsUrlTreeKind, favt_string_endian) : nullptr;
  if (url_root != nullptr) header.url_root = url_root->position;
  favt* timer_root = url_root != nullptr ? favt_alloc_root(db, kRsTimerTreeKind, rsc_timer_endian) : nullptr;
  if (timer_root != nullptr) header.timer_root = timer_root->position;
  ok = ok && timer_root != nullptr;
  if (ok) {
    flush_favt_cache(db);
    ok = write_header(db, header) && ::fdatasync(db->fd) == 0;
    header.flags = 0;
    ok = ok && write_header(db, header) && ::fdatasync(db->fd) == 0;
  }
  close_filespace(db);
  return ok ? 0 : -1;
}

void remake_rs_cache() {
  local_lock_rcache(&resource_cache);
  if (resource_cache.state == kCacheRemake) {
    // Only with the file to itself may a process truncate it.
    if (wlock_rcache(&resource_cache) == 0 && resource_cache.state == kCacheRemake) {
      _close_rs_cache();
      if (_new_rs_cache(resource_cache.path) == 0) _open_rs_cache();
      resource_cache.state = rs_p != nullptr ? kCacheOn : kCacheGivenUp;
    }
  }
  unlock_rcache(&resource_cache);
}

void _start_rs_write() {
  if (rs_p == nullptr || (rs_cache_header.flags & kRsWriteInProgress) != 0) return;
  rs_cache_header.flags |= kRsWriteInProgress;
  // Synced, so that no change of this opening reaches the disk before it.
  if (!write_header(rs_p, rs_cache_header) || ::fdatasync(rs_p->fd) != 0) rs_cache_damaged();
}

void _purge_rs_cache_header() {
  if (rs_p != nullptr && !write_header(rs_p, rs_cache_header)) rs_cache_damaged();
}
