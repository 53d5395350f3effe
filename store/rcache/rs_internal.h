// State of the resource cache shared by its sources; every use is made
// while holding the control block `resource_cache`.
#pragma once

#include "store/control/rcache_blk.h"
#include "store/pdb32/pdb.h"
#include "store/rcache/rs_format.h"

#include <string>
#include <vector>

extern rcache_blk resource_cache;
extern pdb* rs_p;               // the open index file, or null
extern rs_header rs_cache_header;
extern int rs_favt_error;
extern std::uint32_t rs_rcache_flags;
extern std::uint32_t max_rs_cache_counter;

// Opening and closing (rs_index.cpp). _open_rs_cache sets the state to 1,
// or to -2 for a missing, foreign, marked or damaged file.
void _open_rs_cache();
void _close_rs_cache();
int _new_rs_cache(const std::string& path);
void remake_rs_cache();
void _start_rs_write();
void _purge_rs_cache_header();
// Drops an index found damaged in the middle of an operation: closed, and
// state -2 so that the remake on the way out makes it anew.
void rs_cache_damaged();

// Entries (rs_entries.cpp); each returns failure after rs_cache_damaged
// when the file cannot be read.
struct rs_entry_found {
  std::uint32_t position = 0;
  std::uint32_t expiry = 0;
  std::uint32_t file_id = 0;
  // False for an entry of an older run, which records no sums.
  bool has_sums = false;
  rs_file_sum sums[kRsSumFiles];
  std::uint32_t sums_at = 0;  // file position of the sums' first length word
};
bool _search_rs_cache_entry(const std::u32string& url, rs_entry_found* found);
// Forgets the entry records read while the index was open (before any
// change to the index, and when it is opened, closed or dropped).
void forget_rs_entry_records();
std::int64_t _new_rs_cache_entry(const std::u32string& url, std::uint32_t expiry);
int _touch_rs_cache_entry(const std::u32string& url, std::uint32_t expiry);
// Writes the entry's file sums in place (the entry must have them). 0, or -1.
int _write_rs_entry_sums(const rs_entry_found& entry);
std::int64_t _purge_rs_cache(const std::u32string& url);
std::vector<std::uint32_t> _purge_rs_cache_data();
