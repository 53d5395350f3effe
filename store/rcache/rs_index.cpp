// Opening, making, remaking and closing the index file "resource.rch".
#include "store/check/store_check.h"
#include "store/common/cache_index.h"
#include "store/rcache/rs_cache.h"
#include "store/rcache/rs_files.h"
#include "store/rcache/rs_internal.h"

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

constexpr cache_index_format<rs_header> kIndexFormat{
    .owner = kRsOwner,
    .header_type = kRsHeaderType,
    .header_length = kRsHeaderLength,
    .header_position = kRsHeaderPosition,
    .url_tree_kind = kRsUrlTreeKind,
    .timer_tree_kind = kRsTimerTreeKind,
    .url_key_endian = favt_string_endian,
    .timer_key_endian = rsc_timer_endian,
    .write_in_progress = kRsWriteInProgress,
    .encode = encode_rs_header,
    .decode = decode_rs_header,
    .check_keys = rs_check_keys,
    .before_remake = rs_delete_all_files,
};

cache_index<rs_header> index_file(kIndexFormat, resource_cache, rs_p, rs_cache_header);

}  // namespace

store_check_keys rs_check_keys() {
  store_check_keys keys = store_check_string_keys();
  keys.compare = compare_cache_keys;
  return keys;
}

void _open_rs_cache() {
  forget_rs_entry_records();
  index_file.open();
}
// The files the open index lists are synced, once for the batch, before
// its mark comes off; when that sync fails the index is dropped marked, and
// the next opening remakes it rather than trust files that may be lost.
void _close_rs_cache() {
  forget_rs_entry_records();
  if (sync_written_files() != 0) {
    index_file.drop();
    return;
  }
  index_file.close();
}
void rs_cache_damaged() {
  forget_rs_entry_records();
  index_file.drop();
}
int _new_rs_cache(const std::string& path) { return index_file.make(path); }
void remake_rs_cache() {
  forget_rs_entry_records();
  index_file.remake();
}
void _start_rs_write() {
  forget_rs_entry_records();
  index_file.start_write();
}
void _purge_rs_cache_header() { index_file.save_header(); }
