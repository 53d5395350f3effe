// Opening, making, remaking and closing "routing.rch".
#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/rcache/rs_cache.h"
#include "store/routing/rt_internal.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

rcache_blk routing_cache;
pdb* rc_p = nullptr;
rt_header rt_cache_header;
int rt_favt_error = 0;
std::uint32_t rt_rcache_flags = 0;
std::uint32_t max_rt_cache_counter = 100000;

namespace {

void encode(const rt_header& header, unsigned char out[kRtHeaderLength]) {
  std::memset(out, 0, kRtHeaderLength);
  put_be16(out, kRtHeaderType);
  put_be16(out + 2, kRtHeaderLength);
  std::memcpy(out + 4, kRtVersion, std::strlen(kRtVersion));
  put_be32(out + 12, header.url_root);
  put_be32(out + 16, header.timer_root);
  put_be32(out + 20, header.routes);
  put_be32(out + 24, header.flags);
}

bool decode(const unsigned char bytes[kRtHeaderLength], rt_header* header) {
  if (get_be16(bytes) != kRtHeaderType || get_be16(bytes + 2) != kRtHeaderLength) return false;
  if (std::memcmp(bytes + 4, kRtVersion, std::strlen(kRtVersion) + 1) != 0) return false;
  header->url_root = get_be32(bytes + 12);
  header->timer_root = get_be32(bytes + 16);
  header->routes = get_be32(bytes + 20);
  header->flags = get_be32(bytes + 24);
  return true;
}

bool is_root(pdb* db, std::uint32_t position, std::uint32_t kind) {
  unsigned char bytes[12];
  if (position < kPdbFirstRecord || store_pread(db->fd, bytes, 12, position) != 12) return false;
  return get_be16(bytes) == PDB_FAVT_ROOT && get_be16(bytes + 2) == 12 && get_be32(bytes + 4) == kind;
}

bool write_header(pdb* db, const rt_header& header) {
  unsigned char bytes[kRtHeaderLength];
  encode(header, bytes);
  return fa_write(db->fd, bytes, kRtHeaderLength, kRtHeaderPosition) == kRtHeaderLength;
}

}  // namespace

void _open_rt_cache() {
  const char* path = routing_cache.path.c_str();
  struct stat info;
  if (::stat(path, &info) != 0 || info.st_size == 0) {
    routing_cache.state = kCacheRemake;
    return;
  }
  // Both caches' trees share the checker's key order (two-word timer keys,
  // longer URL keys).
  if (!check_store_file(path, rs_check_keys()).ok) {
    routing_cache.state = kCacheRemake;
    return;
  }
  pdb* db = open_filespace(path, O_RDWR, 0600, kPdbManageFreeSpace, 11, "UCS4", 0, 0);
  if (db == nullptr) {
    routing_cache.state = kCacheRemake;
    return;
  }
  unsigned char bytes[kRtHeaderLength];
  rt_header header;
  const bool usable = store_pread(db->fd, bytes, kRtHeaderLength, kRtHeaderPosition) == kRtHeaderLength &&
                      decode(bytes, &header) && (header.flags & kRtWriteInProgress) == 0 &&
                      is_root(db, header.url_root, kRtUrlTreeKind) && is_root(db, header.timer_root, kRtTimerTreeKind);
  if (!usable) {
    close_filespace(db);
    routing_cache.state = kCacheRemake;
    return;
  }
  rc_p = db;
  rt_cache_header = header;
  routing_cache.state = kCacheOn;
}

void _close_rt_cache() {
  if (rc_p == nullptr) return;
  // Trees and records first, synced; only then does the mark come off.
  flush_favt_cache(rc_p);
  ::fdatasync(rc_p->fd);
  if ((rt_cache_header.flags & kRtWriteInProgress) != 0) {
    rt_cache_header.flags &= ~kRtWriteInProgress;
    write_header(rc_p, rt_cache_header);
    ::fdatasync(rc_p->fd);
  }
  close_filespace(rc_p);
  rc_p = nullptr;
}

void rt_cache_damaged() {
  if (rc_p != nullptr) {
    close_filespace(rc_p);
    rc_p = nullptr;
  }
  routing_cache.state = kCacheRemake;
}

int _new_rt_cache(const std::string& path) {
  pdb* db = open_filespace(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600, kPdbManageFreeSpace, 11, "UCS4", 0, 0);
  if (db == nullptr) return -1;
  const pdb_record_header record{kRtHeaderType, kRtHeaderLength};
  rt_header header;
  header.flags = kRtWriteInProgress;
  bool ok = alloc_filespace(db, &record) == kRtHeaderPosition && write_header(db, header);
  favt* url_root = ok ? favt_alloc_root(db, kRtUrlTreeKind, favt_string_endian) : nullptr;
  if (url_root != nullptr) header.url_root = url_root->position;
  favt* timer_root = url_root != nullptr ? favt_alloc_root(db, kRtTimerTreeKind, rsc_timer_endian) : nullptr;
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

void remake_rt_cache() {
  local_lock_rcache(&routing_cache);
  if (routing_cache.state == kCacheRemake && wlock_rcache(&routing_cache) == 0 &&
      routing_cache.state == kCacheRemake) {
    _close_rt_cache();
    if (_new_rt_cache(routing_cache.path) == 0) _open_rt_cache();
    routing_cache.state = rc_p != nullptr ? kCacheOn : kCacheGivenUp;
  }
  unlock_rcache(&routing_cache);
}

void _start_rt_write() {
  if (rc_p == nullptr || (rt_cache_header.flags & kRtWriteInProgress) != 0) return;
  rt_cache_header.flags |= kRtWriteInProgress;
  if (!write_header(rc_p, rt_cache_header) || ::fdatasync(rc_p->fd) != 0) rt_cache_damaged();
}

void _purge_rt_cache_header() {
  if (rc_p != nullptr && !write_header(rc_p, rt_cache_header)) rt_cache_damaged();
}

favt* rt_url_root() {
  favt* root = get_root(&rt_favt_error, rc_p, rt_cache_header.url_root, favt_string_endian);
  if (root == nullptr) rt_cache_damaged();
  return root;
}

favt* rt_timer_root() {
  favt* root = get_root(&rt_favt_error, rc_p, rt_cache_header.timer_root, rsc_timer_endian);
  if (root == nullptr) rt_cache_damaged();
  return root;
}
