#include "store/rcache/rs_cache.h"

#include "store/control/cache_folder.h"
#include "store/control/path_lock.h"
#include "store/rcache/rs_files.h"
#include "store/rcache/rs_internal.h"

namespace {

const rs_entry_codec* g_codec = nullptr;

struct form_slot {
  const char* suffix;
  int flag;
  std::optional<std::string> rs_cache_request::*field;
};
constexpr form_slot kForms[] = {
    {".str", kRsData, &rs_cache_request::data},
    {".mta", kRsMeta, &rs_cache_request::meta},
    {".lmp", kRsThird, &rs_cache_request::third},
};

// Ends an operation that did not complete: unlock, then remake a file
// found unusable so that the next operation finds an empty one.
int fail_and_remake() {
  unlock_rcache(&resource_cache);
  remake_rs_cache();
  return -1;
}

// Takes the local lock with the cache on and usable; false (unlocked) when
// it is off or given up.
bool lock_usable() {
  for (;;) {
    local_lock_rcache(&resource_cache);
    if (resource_cache.state == kCacheOff) {
      unlock_rcache(&resource_cache);
      return false;
    }
    if (resource_cache.state > 0) return true;
    unlock_rcache(&resource_cache);
    remake_rs_cache();
    if (resource_cache.state < 0) return false;
  }
}

// Opens the index when closed; false when the state turned negative.
bool ensure_open() {
  if (rs_p == nullptr) _open_rs_cache();
  return resource_cache.state > 0 && rs_p != nullptr;
}

// A file found missing or unusable at opening is remade empty at once and
// the operation goes on with it, so that the first use of a new folder
// already works. False (unlocked) when it cannot be had.
bool open_or_remake(int (*lock)(rcache_blk*, const char*, int)) {
  for (int attempt = 0;; ++attempt) {
    if (ensure_open()) return true;
    unlock_rcache(&resource_cache);
    remake_rs_cache();
    if (attempt > 0 || !lock_usable()) return false;
    if (lock(&resource_cache, __FILE__, __LINE__) != 0) {
      unlock_rcache(&resource_cache);
      return false;
    }
  }
}

// True when the file holds exactly the bytes its sum was taken of.
// The file's bytes when they are exactly those the sum was made of.
std::optional<std::string> matching_bytes(const std::string& path, const rs_file_sum& sum) {
  if (sum.length == kRsNoFile) return std::nullopt;
  std::optional<std::string> bytes = read_file_of_length(path, sum.length);
  if (!bytes || !(rs_sum_of(*bytes) == sum)) return std::nullopt;
  return bytes;
}

void delete_under_lock(std::uint32_t id) {
  const std::string base = get_filepath_from_file_id(id, "");
  if (base.empty()) return;
  wlock_rcache_path(base);
  delete_rs_files(id);
  unlock_rcache_path(base);
}

}  // namespace

void set_rs_entry_codec(const rs_entry_codec* codec) { g_codec = codec; }

std::uint32_t rs_expiry(std::uint32_t now, bool has_entry, std::int32_t modify_stamp) {
  if (!has_entry) return now + 2592000;
  if (modify_stamp == 0) return now + 86400;
  const std::int64_t age = static_cast<std::int64_t>(now) - modify_stamp;
  if (age < 120) return now + 120;
  if (age > 2592000) return now + 2592000;
  return now + static_cast<std::uint32_t>(age);
}

int get_rs_resource_cache(rs_cache_request* request, const std::u32string& url, int flags) {
  *request = rs_cache_request{};
  if ((rs_rcache_flags & 0x8) == 0 || !lock_usable()) return -1;
  // A reader writes nothing, so it needs no write-in-progress mark.
  if (rlock_rcache(&resource_cache) != 0) {
    unlock_rcache(&resource_cache);
    return -1;
  }
  if (!open_or_remake(x_rlock_rcache)) return -1;
  rs_entry_found entry;
  if (!_search_rs_cache_entry(url, &entry)) return fail_and_remake();
  if (entry.expiry < rcache_now()) {
    unlock_rcache(&resource_cache);
    purge_rs_cache(url);
    return -1;
  }
  // An entry of an older run vouches for none of its files.
  if (!entry.has_sums) {
    unlock_rcache(&resource_cache);
    return -1;
  }
  request->file_id = entry.file_id;
  const std::string inf = get_filepath_from_file_id(entry.file_id, ".inf");
  rlock_rcache_path(inf);
  unlock_rcache(&resource_cache);
  int result = 0;
  if ((flags & kRsEntry) != 0) {
    // The description file is rebuilt only when it holds exactly the bytes
    // the store wrote; anything else (cut, damaged, another URL's) misses.
    // It is read once: the bytes checked are the bytes rebuilt.
    std::optional<std::string> bytes = g_codec != nullptr ? matching_bytes(inf, entry.sums[0]) : std::nullopt;
    request->entry = bytes ? g_codec->load(*bytes, request) : nullptr;
    if (request->entry == nullptr) result = -1;
  }
  unlock_rcache_path(inf);
  if (result != 0) return result;
  for (const form_slot& form : kForms) {
    if ((flags & form.flag) == 0) continue;
    const std::string path = get_filepath_from_file_id(entry.file_id, form.suffix);
    rlock_rcache_path(path);
    const rs_file_sum& sum = entry.sums[rs_sum_slot(form.suffix)];
    std::optional<std::string> bytes =
        sum.length == kRsNoFile ? std::nullopt : read_file_of_length(path, sum.length);
    if (bytes && rs_sum_of(*bytes) == sum) request->*form.field = std::move(bytes);
    unlock_rcache_path(path);
  }
  return 0;
}

int set_rs_resource_cache(rs_cache_request* request) {
  request->result_flags = 0;
  if (request->entry != nullptr && g_codec == nullptr) return -1;
  const std::u32string url = request->entry != nullptr ? g_codec->url(request->entry) : request->url;
  if (url.empty() || url.size() > kRsMaxUrl) return -1;
  if (!lock_usable()) return -1;
  // A store changes the index, so it needs the file to itself.
  if (wlock_rcache(&resource_cache) != 0) {
    unlock_rcache(&resource_cache);
    return -1;
  }
  if (!open_or_remake(x_wlock_rcache)) return -1;
  const std::uint32_t expiry =
      rs_expiry(rcache_now(), request->entry != nullptr,
                request->entry != nullptr ? g_codec->modify_stamp(request->entry) : 0);
  std::vector<std::uint32_t> purged;
  rs_entry_found existing;
  std::uint32_t id;
  bool found = _search_rs_cache_entry(url, &existing);
  if (rs_p == nullptr) return fail_and_remake();
  if (found && !existing.has_sums) {
    // An entry of an older run has no room for the sums: it goes, with
    // its files, and the URL gets a new entry.
    const std::int64_t old_id = _purge_rs_cache(url);
    if (old_id < 0) return fail_and_remake();
    purged.push_back(static_cast<std::uint32_t>(old_id));
    found = false;
  }
  if (found) {
    if (_touch_rs_cache_entry(url, expiry) != 0) return fail_and_remake();
    id = existing.file_id;
  } else {
    const std::int64_t made = _new_rs_cache_entry(url, expiry);
    if (made < 0) return fail_and_remake();
    id = static_cast<std::uint32_t>(made);
    const std::vector<std::uint32_t> over = _purge_rs_cache_data();
    purged.insert(purged.end(), over.begin(), over.end());
    if (rs_p == nullptr) return fail_and_remake();
  }
  // The entry as it now stands, for the place of its sums.
  rs_entry_found entry;
  if (!_search_rs_cache_entry(url, &entry) || !entry.has_sums) return fail_and_remake();
  request->file_id = id;
  std::string description;
  bool encoded = true;
  if (request->entry != nullptr) {
    g_codec->set_file_id(request->entry, id);
    encoded = g_codec->encode(request->entry, &description) == 0;
    if (encoded) entry.sums[rs_sum_slot(".inf")] = rs_sum_of(description);
  }
  if (!encoded) {
    unlock_rcache(&resource_cache);
    for (std::uint32_t gone : purged) delete_under_lock(gone);
    return -1;
  }
  for (const form_slot& form : kForms)
    if (const std::optional<std::string>& text = request->*form.field) entry.sums[rs_sum_slot(form.suffix)] = rs_sum_of(*text);
  // The sums go in before the files: a file whose write fails or is cut
  // short then differs from its sum and misses, never serves old bytes.
  if (_write_rs_entry_sums(entry) != 0) return fail_and_remake();
  int result = 0;
  if (request->entry != nullptr) {
    const std::string inf = get_filepath_from_file_id(id, ".inf");
    wlock_rcache_path(inf);
    unlock_rcache(&resource_cache);
    // A failed write is reported, but the forms still go out: a look-up
    // of the entry then misses on the description file alone.
    if (write_file_atomic(inf, description) != 0) result = -1;
    unlock_rcache_path(inf);
  } else {
    unlock_rcache(&resource_cache);
  }
  for (const form_slot& form : kForms) {
    const std::optional<std::string>& text = request->*form.field;
    if (!text) continue;
    const std::string path = get_filepath_from_file_id(id, form.suffix);
    wlock_rcache_path(path);
    // Every failed write is reported, not only the last one.
    if (write_file_atomic(path, *text) != 0) result = -1;
    unlock_rcache_path(path);
  }
  for (std::uint32_t gone : purged) delete_under_lock(gone);
  return result;
}

void purge_rs_cache(const std::u32string& url) {
  if (!lock_usable()) return;
  if (wlock_rcache(&resource_cache) != 0) {
    unlock_rcache(&resource_cache);
    return;
  }
  if (!ensure_open()) {
    fail_and_remake();
    return;
  }
  const std::int64_t id = _purge_rs_cache(url);
  if (id < 0) {
    fail_and_remake();
    return;
  }
  unlock_rcache(&resource_cache);
  delete_under_lock(static_cast<std::uint32_t>(id));
}

void flush_rs_cache() {
  local_lock_rcache(&resource_cache);
  _close_rs_cache();
  flush_general_lock(&resource_cache);
  unlock_rcache(&resource_cache);
}

namespace {
void disable_locked() {
  _close_rs_cache();
  resource_cache.state = kCacheOff;
  flush_general_lock(&resource_cache);
}
}  // namespace

void enable_rs_cache(std::uint32_t flags) {
  local_lock_rcache(&resource_cache);
  if ((flags & 0xC) != 0)
    new_rcache_blk(&resource_cache, "resource.rch", _close_rs_cache);
  else
    disable_locked();
  rs_rcache_flags = flags;
  unlock_rcache(&resource_cache);
}

void disable_rs_cache() {
  local_lock_rcache(&resource_cache);
  disable_locked();
  rs_rcache_flags = 0;
  unlock_rcache(&resource_cache);
}

rcache_blk* rs_cache_block() { return &resource_cache; }

std::optional<rs_header> rs_open_header() {
  if (rs_p == nullptr) return std::nullopt;
  return rs_cache_header;
}

void set_max_rs_cache_counter(std::uint32_t limit) { max_rs_cache_counter = limit; }
