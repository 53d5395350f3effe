// Entries of the index file: found by the URL tree, expired and purged by
// the timer tree.
#include "runtime/system/panic.h"
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/rcache/rs_files.h"
#include "store/rcache/rs_internal.h"
#include "store/tree/favt.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

favt* url_root() {
  favt* root = get_root(&rs_favt_error, rs_p, rs_cache_header.url_root, favt_string_endian);
  if (root == nullptr) rs_cache_damaged();
  return root;
}

favt* timer_root() {
  favt* root = get_root(&rs_favt_error, rs_p, rs_cache_header.timer_root, rsc_timer_endian);
  if (root == nullptr) rs_cache_damaged();
  return root;
}

void timer_key(std::uint32_t position, std::uint32_t expiry, unsigned char key[8]) {
  std::memcpy(key, &position, 4);
  std::memcpy(key + 4, &expiry, 4);
}

// Reads the entry record at the position; false (the index is damaged)
// when it cannot be read whole or is no entry record. `expected` is the
// length the record is thought to have (that of an entry for the URL
// looked up): one read takes it whole, and a second read is made only
// when the record is longer.
// Entry records read since the index was opened or last changed, by
// position. While the index is open this process holds its file lock, so
// only this process's own changes can alter it, and each of those begins
// with _start_rs_write, which empties this (as opening, closing and a
// damaged index do): a look-up of a URL looked up before reads no record.
std::unordered_map<std::uint32_t, std::string>& read_records() {
  static auto* records = new std::unordered_map<std::uint32_t, std::string>();
  return *records;
}
constexpr std::size_t kMostReadRecords = 20000;

bool read_entry(std::uint32_t position, rs_entry_found* found, std::u32string* url, std::size_t expected = 256) {
  std::string record;
  std::int64_t got = 0;
  const auto kept = read_records().find(position);
  if (kept != read_records().end()) {
    record = kept->second;
    got = static_cast<std::int64_t>(record.size());
  } else {
    if (expected < 12) expected = 12;
    record.assign(expected, '\0');
    got = store_pread(rs_p->fd, record.data(), record.size(), position);
  }
  if (got < 12) return false;
  const auto* head = reinterpret_cast<const unsigned char*>(record.data());
  if (get_be16(head) != kRsEntryType) return false;
  const std::uint16_t length = get_be16(head + 2);
  if (length < 16 || (length - 12) % 4 != 0) return false;
  found->position = position;
  found->expiry = get_be32(head + 4);
  found->file_id = get_be32(head + 8);
  if (got < length) {
    const auto have = static_cast<std::size_t>(got);
    record.resize(length);
    const std::int64_t rest = static_cast<std::int64_t>(length - have);
    if (store_pread(rs_p->fd, record.data() + have, static_cast<std::size_t>(rest), position + have) != rest)
      return false;
  }
  record.resize(length);
  if (kept == read_records().end()) {
    if (read_records().size() >= kMostReadRecords) read_records().clear();
    read_records().emplace(position, record);
  }
  const std::string bytes = record.substr(12, length - 12u);
  url->clear();
  std::size_t at = 0;
  for (; at + 4 <= bytes.size(); at += 4) {
    const std::uint32_t unit = get_be32(bytes.data() + at);
    if (unit == 0) break;
    url->push_back(static_cast<char32_t>(unit));
  }
  at += 4;  // the zero word
  found->has_sums = at + kRsSumsLength <= bytes.size() && get_be32(bytes.data() + at) == kRsSumsMark;
  if (found->has_sums) {
    found->sums_at = position + 12u + static_cast<std::uint32_t>(at) + 4u;
    for (int slot = 0; slot < kRsSumFiles; ++slot) {
      found->sums[slot].length = get_be32(bytes.data() + at + 4 + 8 * slot);
      found->sums[slot].crc = get_be32(bytes.data() + at + 8 + 8 * slot);
    }
  }
  return true;
}

void put_sums(char* out, const rs_file_sum* sums) {
  for (int slot = 0; slot < kRsSumFiles; ++slot) {
    put_be32(out + 8 * slot, sums[slot].length);
    put_be32(out + 4 + 8 * slot, sums[slot].crc);
  }
}

bool insert_timer(std::uint32_t position, std::uint32_t expiry) {
  favt* root = timer_root();
  if (root == nullptr) return false;
  _start_rs_write();
  unsigned char key[8];
  timer_key(position, expiry, key);
  favt* node = favt_alloc_node(root, key, 8);
  if (node == nullptr) {
    rs_cache_damaged();
    return false;
  }
  if (favt_insert(&rs_favt_error, root, &root->top, node, cmp_rsc_timer) != node) er_panic("_new_rs_cache_entry(1)");
  return true;
}

bool delete_timer(std::uint32_t position, std::uint32_t expiry) {
  favt* root = timer_root();
  if (root == nullptr) return false;
  _start_rs_write();
  unsigned char key[8];
  timer_key(position, expiry, key);
  favt* node = favt_delete(&rs_favt_error, root, &root->top, key, cmp_rsc_timer);
  // An entry whose timer node is missing means a damaged index: remade,
  // never a stop.
  if (node == nullptr) {
    rs_cache_damaged();
    return false;
  }
  favt_free_node(node);
  return true;
}

bool delete_url(const std::u32string& url) {
  favt* root = url_root();
  if (root == nullptr) return false;
  _start_rs_write();
  const std::string key = rs_url_key(0, url);
  favt* node = favt_delete(&rs_favt_error, root, &root->top, key.data(), favt_cmp_string_1);
  if (node == nullptr) {
    rs_cache_damaged();
    return false;
  }
  favt_free_node(node);
  return true;
}

// Removes a found entry's URL node, timer node and record.
bool drop_entry(const std::u32string& url, const rs_entry_found& entry) {
  if (!delete_url(url) || !delete_timer(entry.position, entry.expiry)) return false;
  free_filespace(rs_p, entry.position);
  --rs_cache_header.entries;
  _purge_rs_cache_header();
  return rs_p != nullptr;
}

}  // namespace

void forget_rs_entry_records() { read_records().clear(); }

bool _search_rs_cache_entry(const std::u32string& url, rs_entry_found* found) {
  favt* root = url_root();
  if (root == nullptr) return false;
  const std::string key = rs_url_key(0, url);
  favt* node = favt_search(&rs_favt_error, root, root_node(&rs_favt_error, root), key.data(), favt_cmp_string_1);
  if (node == nullptr) return false;
  std::uint32_t position;
  std::memcpy(&position, node->key, 4);
  std::u32string stored;
  if (!read_entry(position, found, &stored, 12 + 4 * (url.size() + 1) + kRsSumsLength)) {
    rs_cache_damaged();
    return false;
  }
  // A node that leads to another URL's entry would serve that URL's files:
  // the index is damaged.
  if (stored != url) {
    rs_cache_damaged();
    return false;
  }
  return true;
}

std::int64_t _new_rs_cache_entry(const std::u32string& url, std::uint32_t expiry) {
  rs_entry_found existing;
  if (_search_rs_cache_entry(url, &existing) || rs_p == nullptr) return -1;
  _start_rs_write();
  if (rs_p == nullptr) return -1;
  // The first id none of whose files exists; the step widens as taken ids
  // pile up, and starts over from 1 with wider groups if it overflows.
  std::uint32_t id = round_file_id(rs_cache_header.next_id);
  std::int64_t step = 1;
  int group = 10, count = 0;
  while (rs_exist_check(id) == 0) {
    id = round_file_id(static_cast<std::int64_t>(id) + step);
    if (count >= group) {
      count = 0;
      step *= 2;
      if (step > 0x7FFFFFFF) {
        step = 1;
        group += 10;
      }
    }
    ++count;
  }
  rs_cache_header.next_id = round_file_id(static_cast<std::int64_t>(id) + 1);
  ++rs_cache_header.entries;
  _purge_rs_cache_header();
  if (rs_p == nullptr) return -1;

  const auto length = static_cast<std::uint16_t>(12 + 4 * (url.size() + 1) + kRsSumsLength);
  const pdb_record_header header{kRsEntryType, length};
  const std::uint32_t position = alloc_filespace(rs_p, &header);
  if (position == 0) {
    rs_cache_damaged();
    return -1;
  }
  std::string record(length, '\0');
  put_be16(record.data(), kRsEntryType);
  put_be16(record.data() + 2, length);
  put_be32(record.data() + 4, expiry);
  put_be32(record.data() + 8, id);
  for (std::size_t at = 0; at < url.size(); ++at) put_be32(record.data() + 12 + 4 * at, url[at]);
  // No file is vouched for until a store writes its sums.
  const std::size_t sums = 12 + 4 * (url.size() + 1);
  put_be32(record.data() + sums, kRsSumsMark);
  const rs_file_sum none[kRsSumFiles];
  put_sums(record.data() + sums + 4, none);
  if (fa_write(rs_p->fd, record.data(), length, position) != length) {
    rs_cache_damaged();
    return -1;
  }

  favt* root = url_root();
  if (root == nullptr) return -1;
  const std::string key = rs_url_key(position, url);
  favt* node = favt_alloc_node(root, key.data(), static_cast<int>(key.size()));
  if (node == nullptr) {
    rs_cache_damaged();
    return -1;
  }
  if (favt_insert(&rs_favt_error, root, &root->top, node, favt_cmp_string_1) != node) er_panic("_new_rs_cache_entry");
  if (!insert_timer(position, expiry)) return -1;
  return id;
}

int _touch_rs_cache_entry(const std::u32string& url, std::uint32_t expiry) {
  rs_entry_found entry;
  if (!_search_rs_cache_entry(url, &entry)) return -1;
  if (!delete_timer(entry.position, entry.expiry) || !insert_timer(entry.position, expiry)) return -1;
  _start_rs_write();
  unsigned char word[4];
  put_be32(word, expiry);
  if (rs_p == nullptr || fa_write(rs_p->fd, word, 4, entry.position + 4) != 4) {
    rs_cache_damaged();
    return -1;
  }
  return 0;
}

int _write_rs_entry_sums(const rs_entry_found& entry) {
  if (!entry.has_sums || rs_p == nullptr) return -1;
  _start_rs_write();
  char bytes[8 * kRsSumFiles];
  put_sums(bytes, entry.sums);
  if (rs_p == nullptr || fa_write(rs_p->fd, bytes, sizeof bytes, entry.sums_at) != static_cast<int>(sizeof bytes)) {
    rs_cache_damaged();
    return -1;
  }
  return 0;
}

std::int64_t _purge_rs_cache(const std::u32string& url) {
  rs_entry_found entry;
  if (!_search_rs_cache_entry(url, &entry)) return -1;
  if (!drop_entry(url, entry)) return -1;
  return entry.file_id;
}

std::vector<std::uint32_t> _purge_rs_cache_data() {
  std::vector<std::uint32_t> ids;
  for (int round = 0; round < 10 && rs_p != nullptr && rs_cache_header.entries > max_rs_cache_counter; ++round) {
    favt* root = timer_root();
    if (root == nullptr) break;
    unsigned char first[8];
    bool any = false;
    struct seen {
      unsigned char* key;
      bool* any;
    } user{first, &any};
    favt_trace_from_small(
        &rs_favt_error, root, root_node(&rs_favt_error, root),
        [](favt* node, void* data) {
          auto* s = static_cast<seen*>(data);
          std::memcpy(s->key, node->key, 8);
          *s->any = true;
          return 1;
        },
        &user);
    if (!any) break;
    std::uint32_t position;
    std::memcpy(&position, first, 4);
    rs_entry_found entry;
    std::u32string url;
    if (!read_entry(position, &entry, &url)) {
      rs_cache_damaged();
      break;
    }
    if (!drop_entry(url, entry)) break;
    ids.push_back(entry.file_id);
  }
  return ids;
}
