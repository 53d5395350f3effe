// The resource cache's operations: look a URL up, store a resource or the
// forms of a URL, drop a URL, and close the index at the end of a batch.
//
// Forms are kept as their printed text, one file per form; a resource
// entry goes through the entry codec, which the resource model installs
// (without one, stores and look-ups of entries fail and forms work alone).
#pragma once

#include "store/check/store_check.h"
#include "store/control/rcache_blk.h"
#include "store/rcache/rs_format.h"

#include <cstdint>
#include <optional>
#include <string>

struct rs_cache_request {
  void* entry = nullptr;                // a resource entry, or null for forms alone
  std::u32string url;                   // the URL of forms stored alone
  std::optional<std::string> data;      // ".str"
  std::optional<std::string> meta;      // ".mta"
  std::optional<std::string> third;     // ".lmp"
  std::uint32_t result_flags = 0;
  std::uint32_t file_id = 0;
};

// Writes a resource entry into its description file and rebuilds one from
// it; installed by the resource model. encode: 0 with the file's bytes, or
// -1 when the entry is not to be written (the store then fails and writes
// no form); the cache writes the bytes itself, crash-safe. load: the entry
// rebuilt from the file's bytes, read once and already found to match the
// sum the store recorded (the request gives the file id and takes the
// result flags), or null when they do not make an entry (a cache miss).
struct rs_entry_codec {
  std::u32string (*url)(const void* entry);
  std::int32_t (*modify_stamp)(const void* entry);
  void (*set_file_id)(void* entry, std::uint32_t id);
  int (*encode)(const void* entry, std::string* bytes);
  void* (*load)(const std::string& bytes, rs_cache_request* request);
};
void set_rs_entry_codec(const rs_entry_codec* codec);

// Look-up flags.
inline constexpr int kRsEntry = 1, kRsData = 2, kRsMeta = 4, kRsThird = 8;

// 0 when the URL was found (and with kRsEntry the entry rebuilt), -1
// otherwise: off, no read bit, another process has the file, expired.
int get_rs_resource_cache(rs_cache_request* request, const std::u32string& url, int flags);
// 0, or -1 when nothing could be stored or a file write failed.
int set_rs_resource_cache(rs_cache_request* request);
void purge_rs_cache(const std::u32string& url);
void flush_rs_cache();
void enable_rs_cache(std::uint32_t flags);
void disable_rs_cache();

// The expiry of a store: forms alone 30 days; an entry by its age.
std::uint32_t rs_expiry(std::uint32_t now, bool has_entry, std::int32_t modify_stamp);

// For the tool and the tests: the block, the header of the open index, the
// entry limit (10000) and the checker keys of an index file.
rcache_blk* rs_cache_block();
std::optional<rs_header> rs_open_header();
void set_max_rs_cache_counter(std::uint32_t limit);
store_check_keys rs_check_keys();
