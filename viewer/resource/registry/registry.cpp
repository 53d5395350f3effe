/*
 * Keeps resource entries reachable by entry URL, target URL and rid, and caches meta and data
 * forms by URL. Each index is an array of 101 chains linked through fields of the records
 * themselves, so one entry can sit in three chains at once. A new entry joins the entry URL and
 * rid chains together, and the target chain only when its target is set. The plain functions wrap
 * the underscore ones in res_lock. The tables must be made first: creating or changing entries
 * stops the program without them, while searches answer null.
 */
#include "viewer/resource/registry/registry.h"

#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

resource_entry** res_entry_hash_table = nullptr;
resource_entry** res_target_hash_table = nullptr;
resource_entry** res_no_hash_table = nullptr;
std::int32_t resource_id[5] = {0, 0, 0, 0, 0};
meta_cache** meta_cache_list = nullptr;
SEM* status_lock = nullptr;

namespace {

// The type sits above the low 16 bits of a rid, so type 3 owns 0x30000 to 0x3FFFF.
constexpr std::int32_t kRidsPerType = 0x10000;

resource_entry** new_chain_table() {
  return static_cast<resource_entry**>(d_calloc(kResHashSize, sizeof(resource_entry*)));
}

void require_tables() {
  if (res_entry_hash_table == nullptr) er_panic("_new_resource_entry(1)");
}

// The unsigned cast keeps the index from going negative for a negative rid. Rid 0x10000 (65536)
// falls in chain 88.
int rid_hash(std::int32_t rid) { return static_cast<int>(static_cast<std::uint32_t>(rid) % kResHashSize); }

// Unlinks `entry` from one chain whose link field is `next`.
void unlink_from(resource_entry** head, resource_entry* entry, resource_entry* resource_entry::*next) {
  // Walks the links rather than the entries, so the chain head and a middle link are rewritten the
  // same way. An entry that is not in the chain changes nothing.
  for (resource_entry** at = head; *at != nullptr; at = &((*at)->*next)) {
    if (*at == entry) {
      *at = entry->*next;
      entry->*next = nullptr;
      return;
    }
  }
}

// Port and directory alone do not make a URL count as set.
bool url_is_set(const url_t& url) { return url.scheme != nullptr || url.host != nullptr || url.file != nullptr; }

}  // namespace

void init_resource_tables() {
  init_res_lock();
  if (res_entry_hash_table != nullptr) return;
  res_target_hash_table = new_chain_table();
  res_no_hash_table = new_chain_table();
  meta_cache_list = static_cast<meta_cache**>(d_calloc(kResHashSize, sizeof(meta_cache*)));
  // Set last: the tables count as made once the entry table exists.
  res_entry_hash_table = new_chain_table();
}

std::int32_t get_new_rid(int type) {
  // One full cycle of the counter at most: when every rid of the type is
  // taken the creation fails instead of looping under res_lock.
  for (std::int32_t tried = 0; tried < kRidsPerType; ++tried) {
    // The counter is not moved past the rid handed out: until an entry with it is registered, the
    // next call returns the same one. Type 2 with counter 5 gives 0x20005.
    std::int32_t candidate = (type << 16) + resource_id[type];
    if (_search_resource_by_no(candidate) == nullptr) return candidate;
    resource_id[type] = resource_id[type] >= 0xFFFF ? 0 : resource_id[type] + 1;
  }
  return -1;
}

std::uint32_t get_lchar_key(const l_char* text) {
  std::uint32_t sum = 0;
  if (text != nullptr)
    for (; *text != 0; ++text) sum += static_cast<std::uint32_t>(*text);
  // The order of characters does not count: "ab" and "ba" both give 195. A match of keys is
  // therefore no match of texts.
  return sum;
}

int get_rhash_key(const url_t* url) {
  std::uint32_t sum = get_lchar_key(url->scheme) + static_cast<std::uint32_t>(url->port) +
                      get_lchar_key(url->directory) + get_lchar_key(url->file);
  // For scheme "http" (448), port 80, directory "a" (97) and file "b" (98) the sum is 723, which
  // gives chain 16. URLs differing only in host share a chain.
  return static_cast<int>(sum % kResHashSize);
}

resource_entry* _new_resource_entry(int type, const url_t* entry_url) {
  require_tables();
  if (type < kResourceCoordinate || type > kResourceLuster) er_panic("new_resource_entry(1)");
  std::int32_t rid = get_new_rid(type);
  // The rid is settled before anything is allocated, so this failure leaves nothing to free.
  if (rid < 0) return nullptr;
  auto* entry = static_cast<resource_entry*>(d_calloc(1, sizeof(resource_entry)));
  init_resource_entry(entry, static_cast<resource_type>(type), nullptr);
  entry->rid = rid;
  copy_url(&entry->entry_url, entry_url);
  // Hashed from the entry's own copy. That URL must not change while the entry is registered,
  // since unlinking computes the hash again to find the chain.
  int hash = get_rhash_key(&entry->entry_url);
  // Added at the head, which is why a search finds the newest entry of a URL first.
  entry->next_by_entry = res_entry_hash_table[hash];
  res_entry_hash_table[hash] = entry;
  entry->next_by_no = res_no_hash_table[rid_hash(rid)];
  res_no_hash_table[rid_hash(rid)] = entry;
  return entry;
}

resource_entry* new_resource_entry(int type, const url_t* entry_url) {
  require_tables();
  // The lock covers both choosing the rid and registering the entry; otherwise two tasks could
  // choose the same rid.
  i_lock_task(res_lock);
  resource_entry* entry = _new_resource_entry(type, entry_url);
  i_unlock_task(res_lock, "new_resource_entry");
  return entry;
}

int _set_resource_target(resource_entry* entry, const url_t* target_url) {
  require_tables();
  // Setting a target twice would overwrite next_by_target while the entry is still linked in its
  // first chain, and cut off the entries behind it.
  if (url_is_set(entry->target_url)) return -1;
  copy_url(&entry->target_url, target_url);
  int hash = get_rhash_key(&entry->target_url);
  entry->next_by_target = res_target_hash_table[hash];
  res_target_hash_table[hash] = entry;
  return 0;
}

int set_resource_target(resource_entry* entry, const url_t* target_url) {
  require_tables();
  i_lock_task(res_lock);
  int result = _set_resource_target(entry, target_url);
  i_unlock_task(res_lock, "set_resource_target");
  return result;
}

resource_entry* _search_resource_by_entry(const url_t* url) {
  if (res_entry_hash_table == nullptr) return nullptr;
  // The hash only selects the chain; url_cmp_str then decides on the URL itself.
  for (resource_entry* e = res_entry_hash_table[get_rhash_key(url)]; e != nullptr; e = e->next_by_entry)
    if (url_cmp_str(&e->entry_url, url) == 0) return e;
  return nullptr;
}

resource_entry* _search_resource_by_target(const url_t* url) {
  if (res_target_hash_table == nullptr) return nullptr;
  for (resource_entry* e = res_target_hash_table[get_rhash_key(url)]; e != nullptr; e = e->next_by_target)
    if (url_cmp_str(&e->target_url, url) == 0) return e;
  return nullptr;
}

resource_entry* _search_resource_by_no(std::int32_t rid) {
  if (res_no_hash_table == nullptr) return nullptr;
  for (resource_entry* e = res_no_hash_table[rid_hash(rid)]; e != nullptr; e = e->next_by_no)
    if (e->rid == rid) return e;
  return nullptr;
}

namespace {

template <typename Key>
resource_entry* locked_search(resource_entry* (*search)(Key), Key key, const char* label) {
  // Tested before locking because the lock may not exist yet: init_resource_tables makes res_lock
  // first and the entry table last, so a table that exists implies the lock.
  if (res_entry_hash_table == nullptr) return nullptr;
  i_lock_task(res_lock);
  resource_entry* entry = search(key);
  i_unlock_task(res_lock, label);
  return entry;
}

}  // namespace

resource_entry* search_resource_by_entry(const url_t* url) {
  return locked_search(&_search_resource_by_entry, url, "search_resource_by_entry");
}
resource_entry* search_resource_by_target(const url_t* url) {
  return locked_search(&_search_resource_by_target, url, "search_resource_by_target");
}
resource_entry* search_resource_by_no(std::int32_t rid) {
  return locked_search(&_search_resource_by_no, rid, "search_resource_by_no");
}

void _discard_resource_entry(resource_entry* entry) {
  require_tables();
  // Unlinking comes before freeing, as the entry's URLs and rid are needed to find its chains.
  unlink_from(&res_entry_hash_table[get_rhash_key(&entry->entry_url)], entry, &resource_entry::next_by_entry);
  // An entry without a target was never put in the target table.
  if (url_is_set(entry->target_url))
    unlink_from(&res_target_hash_table[get_rhash_key(&entry->target_url)], entry,
                &resource_entry::next_by_target);
  unlink_from(&res_no_hash_table[rid_hash(entry->rid)], entry, &resource_entry::next_by_no);
  free_resource_entry(entry);
  d_f_ree(entry);
}

void discard_resource_entry(resource_entry* entry) {
  require_tables();
  i_lock_task(res_lock);
  _discard_resource_entry(entry);
  i_unlock_task(res_lock, "discard_resource_entry");
}

// ---- Meta cache ----

meta_cache* _search_meta_cache(int* hash, const url_t* url) {
  int key = get_rhash_key(url);
  // Handed out even when no record is found, so that _new_meta_cache can insert at that chain
  // without hashing again.
  if (hash != nullptr) *hash = key;
  if (meta_cache_list == nullptr) return nullptr;
  for (meta_cache* record = meta_cache_list[key]; record != nullptr; record = record->next)
    if (url_cmp_str(&record->url, url) == 0) return record;
  return nullptr;
}

meta_cache* _new_meta_cache(const url_t* url, qn_sexp* form, char kind) {
  require_tables();
  int hash = 0;
  meta_cache* record = _search_meta_cache(&hash, url);
  // Meta and data of a URL share one record: storing the data form later keeps the meta form
  // already there.
  if (record == nullptr) {
    record = static_cast<meta_cache*>(d_calloc(1, sizeof(meta_cache)));
    copy_url(&record->url, url);
    record->next = meta_cache_list[hash];
    meta_cache_list[hash] = record;
  }
  (kind == 'm' ? record->meta : record->data) = form;
  return record;
}

meta_cache* new_meta_cache(const url_t* url, qn_sexp* form, char kind) {
  require_tables();
  i_lock_task(res_lock);
  meta_cache* record = _new_meta_cache(url, form, kind);
  i_unlock_task(res_lock, "new_meta_cache");
  return record;
}

void _delete_meta_cache(const url_t* url) {
  if (meta_cache_list == nullptr) return;
  for (meta_cache** at = &meta_cache_list[get_rhash_key(url)]; *at != nullptr; at = &(*at)->next) {
    if (url_cmp_str(&(*at)->url, url) != 0) continue;
    meta_cache* record = *at;
    *at = record->next;
    // The record is out of its chain by now, and only its URL copy and its own memory are freed.
    free_url(&record->url);
    d_f_ree(record);
    return;
  }
}

void delete_meta_cache(const url_t* url) {
  if (meta_cache_list == nullptr) return;
  i_lock_task(res_lock);
  _delete_meta_cache(url);
  i_unlock_task(res_lock, "delete_meta_cache");
}

qn_sexp* _get_meta_cache(const url_t* url, const char* kind) {
  // Comparing five characters takes in the closing zero, so a longer word starting with "meta"
  // does not match.
  bool want_meta = std::char_traits<char>::compare(kind, "meta", 5) == 0;
  if (want_meta) {
    // A registered entry's own meta form takes precedence over the cached one, and the RESOURCE
    // head lets the caller tell the two apart. An entry still without meta falls through to the
    // cache.
    resource_entry* entry = _search_resource_by_entry(url);
    if (entry != nullptr && entry->meta != nullptr) {
      // Made on the calling task, so it sits in its check point already.
      return list(n_get_symbol("RESOURCE"), entry->meta);
    }
  }
  meta_cache* record = _search_meta_cache(nullptr, url);
  if (record == nullptr) return nullptr;
  qn_sexp* form = want_meta ? record->meta : record->data;
  // The record may be replaced once res_lock is released: the caller's
  // check point keeps the form.
  if (form != nullptr) gc_set(form, &gc_qz_sexp);
  return form;
}

qn_sexp* get_meta_cache_str(const l_char* url_text, const char* kind) {
  if (url_text == nullptr || meta_cache_list == nullptr) return nullptr;
  url_t url{};
  qn_sexp* form = nullptr;
  if (get_url2(&url, url_text) == 0) {
    // The lock is held until the form found is in the caller's check point; parsing the URL text
    // needs no lock.
    i_lock_task(res_lock);
    form = _get_meta_cache(&url, kind);
    i_unlock_task(res_lock, "get_meta_cache_str");
  }
  // Runs after a failed parse too; url starts out zeroed for that case.
  free_url(&url);
  return form;
}

