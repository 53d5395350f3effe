// Opening, making, remaking and closing "routing.rch".
#include "store/common/byte_order.h"
#include "store/common/cache_index.h"
#include "store/rcache/rs_cache.h"
#include "store/routing/rt_internal.h"

#include <cstring>

rcache_blk routing_cache;
pdb* rc_p = nullptr;
// The header in memory. Inserting or deleting a route changes the count here first, then saves it
// with _purge_rt_cache_header.
rt_header rt_cache_header;
int rt_favt_error = 0;
// Zero until enable_rt_cache is called, so look-ups return nothing before that.
std::uint32_t rt_rcache_flags = 0;
std::uint32_t max_rt_cache_counter = 100000;

namespace {

void encode(const rt_header& header, unsigned char* out) {
  // Clearing all 28 bytes first supplies the terminator and padding of the version text, which
  // fills only 3 of its 8 bytes.
  std::memset(out, 0, kRtHeaderLength);
  put_be16(out, kRtHeaderType);
  put_be16(out + 2, kRtHeaderLength);
  std::memcpy(out + 4, kRtVersion, std::strlen(kRtVersion));
  put_be32(out + 12, header.url_root);
  put_be32(out + 16, header.timer_root);
  put_be32(out + 20, header.routes);
  put_be32(out + 24, header.flags);
}

bool decode(const unsigned char* bytes, rt_header* header) {
  if (get_be16(bytes) != kRtHeaderType || get_be16(bytes + 2) != kRtHeaderLength) return false;
  // The comparison includes the terminating zero, 4 bytes in all, so a version such as "0.21" is
  // refused and not taken for "0.2".
  if (std::memcmp(bytes + 4, kRtVersion, std::strlen(kRtVersion) + 1) != 0) return false;
  header->url_root = get_be32(bytes + 12);
  header->timer_root = get_be32(bytes + 16);
  header->routes = get_be32(bytes + 20);
  header->flags = get_be32(bytes + 24);
  return true;
}

// Both caches' trees share the checker's key order (two-word timer keys,
// longer URL keys).
constexpr cache_index_format<rt_header> kIndexFormat{
    .owner = 11,
    .header_type = kRtHeaderType,
    .header_length = kRtHeaderLength,
    .header_position = kRtHeaderPosition,
    .url_tree_kind = kRtUrlTreeKind,
    .timer_tree_kind = kRtTimerTreeKind,
    .url_key_endian = favt_string_endian,
    .timer_key_endian = rsc_timer_endian,
    .write_in_progress = kRtWriteInProgress,
    .encode = encode,
    .decode = decode,
    .check_keys = rs_check_keys,
};

// Must stay below the definitions of the block, rc_p and the header: objects in one source are
// initialized in the order they are defined.
cache_index<rt_header> index_file(kIndexFormat, routing_cache, rc_p, rt_cache_header);

}  // namespace

void _open_rt_cache() { index_file.open(); }
void _close_rt_cache() { index_file.close(); }
void rt_cache_damaged() { index_file.drop(); }
int _new_rt_cache(const std::string& path) { return index_file.make(path); }
void remake_rt_cache() { index_file.remake(); }
void _start_rt_write() { index_file.start_write(); }
void _purge_rt_cache_header() { index_file.save_header(); }

// The root is looked up from the header's position on each call. A null result has already been
// reported as damage, so callers only need to give up.
favt* rt_url_root() {
  favt* root = get_root(&rt_favt_error, rc_p, rt_cache_header.url_root, favt_string_endian);
  if (root == nullptr) rt_cache_damaged();
  return root;
}

// Same contract as rt_url_root, but the keys are two 32-bit words, route position and update time,
// and so need the other conversion.
favt* rt_timer_root() {
  favt* root = get_root(&rt_favt_error, rc_p, rt_cache_header.timer_root, rsc_timer_endian);
  if (root == nullptr) rt_cache_damaged();
  return root;
}
