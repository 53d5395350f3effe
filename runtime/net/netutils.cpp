/*
 * Answers host look-ups by name or IPv4 address with a host_entry, and remembers the hosts found
 * in a table hashed by address. A public look-up builds a request and passes it to bl_do, which
 * either refuses it at once or runs the attempt; the attempt consults the table and the name
 * service and leaves a record in the request. That record is then copied into a new entry, which
 * the caller releases. init_netutils must come first, since the background retries take the lock
 * it makes.
 */
#include "runtime/net/netutils.h"

#include "platform/clock.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/net/blacklist.h"
#include "runtime/net/host_lookup.h"
#include "runtime/system/panic.h"

#include <cstdio>
#include <cstring>

SEM* netutils_lock = nullptr;

namespace {

constexpr int kNetutilsLockNumber = 17;
constexpr int kBuckets = 20;
constexpr std::size_t kNameSize = 256;
// get_localhostname writes at most this many bytes, the terminator included.
constexpr std::size_t kLocalNameLimit = 100;

// One host found by a look-up; kept for the rest of the run under the name
// with which its address was first found.
struct host_record {
  char name[kNameSize];
  std::int16_t family;  // 2: IPv4
  std::int16_t length;  // 4
  std::uint8_t address[4];
  host_record* next;
};

host_record* g_table[kBuckets];

int bucket_of(const std::uint8_t address[4]) {
  return (address[0] + address[1] + address[2] + address[3]) % kBuckets;
}

void to_bytes(std::uint32_t ip, std::uint8_t out[4]) {
  host_addr address = ha_from_ipv4(ip);
  std::memcpy(out, address.address, 4);
}

host_record* find_record(const std::uint8_t address[4]) {
  for (host_record* record = g_table[bucket_of(address)]; record != nullptr; record = record->next) {
    if (std::memcmp(record->address, address, 4) == 0) return record;
  }
  return nullptr;
}

host_record* add_record(const char* name, const std::uint8_t address[4]) {
  auto* record = static_cast<host_record*>(d_calloc(1, sizeof(host_record)));
  // A name longer than 255 bytes is cut to fit, terminator included.
  std::snprintf(record->name, sizeof record->name, "%s", name);
  record->family = 2;
  record->length = 4;
  std::memcpy(record->address, address, 4);
  int bucket = bucket_of(address);
  std::fprintf(stderr, "new hostent %s(%d)\n", record->name, bucket);
  record->next = g_table[bucket];
  g_table[bucket] = record;
  return record;
}

host_record* _gethostbyname_rr(const char* name) {
  std::uint32_t ip = 0;
  // The table is keyed by address alone, so a look-up by name has to ask the name service even for
  // a known host.
  if (!lookup_ipv4_by_name(name, &ip)) return nullptr;
  std::uint8_t address[4];
  to_bytes(ip, address);
  // A second name for a known address yields the existing record, so the caller sees the name
  // stored first, not the one asked for.
  if (host_record* known = find_record(address)) return known;
  return add_record(name, address);
}

host_record* _gethostbyaddr_rr(const std::uint8_t* address, int length) {
  if (length != 4) return nullptr;
  // A known address is answered from the table without asking the name service.
  if (host_record* known = find_record(address)) return known;
  std::uint32_t ip = static_cast<std::uint32_t>(address[0]) << 24 | static_cast<std::uint32_t>(address[1]) << 16 |
                     static_cast<std::uint32_t>(address[2]) << 8 | address[3];
  char name[kNameSize];
  if (!lookup_name_by_ipv4(ip, name, sizeof name)) return nullptr;
  return add_record(name, address);
}

// Copies the record into an entry with one reference, so releasing the entry leaves the table
// untouched. A null record, from a failed or refused look-up, gives null.
host_entry* machine2he_v4(const host_record* record) {
  if (record == nullptr) return nullptr;
  host_entry* entry = new_host_entry(1, 1);
  host_entry_set_name(entry, 0, record->name);
  entry->addrs[0].kind = 4;
  entry->addrs[0].length = 4;
  std::memcpy(entry->addrs[0].address, record->address, 4);
  if (std::strcmp(record->name, "loghost") == 0) entry->flags |= HE_KEEP;
  return entry;
}

// The look-up requests that pass through the blacklist.
struct name_request : bl_request {
  const char* name;
  host_record* result;
};
struct addr_request : bl_request {
  std::uint8_t address[4];
  host_record* result;
};

// The attempts note twice the seconds the look-up took as the key's base
// interval, so that a slow name service is not asked again too soon.
int gethostbyname_rr_proc(bl_entry* entry, bl_request* request) {
  auto* lookup = static_cast<name_request*>(request);
  std::uint32_t start = platform::mono_seconds();
  lookup->result = _gethostbyname_rr(lookup->name);
  // A look-up from second 100 to 103 gives 6; if it failed, bl_do sets the first retry 6 seconds
  // ahead. One that ends within the same clock second gives 0, so the next background pass may
  // retry.
  entry->base_interval = 2 * (platform::mono_seconds() - start);
  return lookup->result == nullptr ? BL_REFUSED : 0;
}

int gethostbyname_rr_retry(bl_entry* entry, bl_request*) {
  i_lock_task(netutils_lock);
  // The key can serve as a C string because intr_gethostbyname_rr counts the terminator in its
  // length.
  host_record* record = _gethostbyname_rr(entry->key);
  i_unlock_task(netutils_lock, "gethostbyname_rr_retry");
  return record == nullptr ? BL_REFUSED : 0;
}

int gethostbyaddr_rr_proc(bl_entry* entry, bl_request* request) {
  auto* lookup = static_cast<addr_request*>(request);
  std::uint32_t start = platform::mono_seconds();
  lookup->result = _gethostbyaddr_rr(lookup->address, 4);
  entry->base_interval = 2 * (platform::mono_seconds() - start);
  return lookup->result == nullptr ? BL_REFUSED : 0;
}

int gethostbyaddr_rr_retry(bl_entry* entry, bl_request*) {
  bl_address_key key;
  // A retry gets no request, so the address is recovered from the entry's own copy of the key,
  // laid out as a bl_address_key.
  std::memcpy(&key, entry->key, sizeof key);
  std::uint8_t address[4];
  to_bytes(key.ip, address);
  i_lock_task(netutils_lock);
  host_record* record = _gethostbyaddr_rr(address, 4);
  i_unlock_task(netutils_lock, "gethostbyaddr_rr_retry");
  return record == nullptr ? BL_REFUSED : 0;
}

}  // namespace

void init_netutils() {
  if (netutils_lock == nullptr) i_new_lock(&netutils_lock, kNetutilsLockNumber);
  // Each call empties the table, while the lock is made only once.
  for (host_record*& bucket : g_table) bucket = nullptr;
}

host_entry* intr_gethostbyname_rr(const char* name) {
  // Zero-initialised so that result stays null when bl_do refuses without running the attempt; the
  // null then becomes the failure answer, and the return value of bl_do is not needed.
  name_request request{};
  request.key = name;
  request.key_length = static_cast<std::int32_t>(std::strlen(name) + 1);
  request.slot = BL_SLOT_LOOKUP;
  request.retry = gethostbyname_rr_retry;
  request.attempt = gethostbyname_rr_proc;
  request.name = name;
  bl_do(&request);
  return machine2he_v4(request.result);
}

host_entry* intr_gethostbyaddr_rr(host_addr address) {
  if (address.kind != 4) er_panic("gethostbyaddr_rr");
  // Kind 2 keeps reverse look-ups apart from connects to the same address, which use kind 0. The
  // key may live on the stack because the blacklist stores a copy.
  bl_address_key key{2, ha_to_ipv4(address)};
  addr_request request{};
  request.key = &key;
  request.key_length = sizeof key;
  request.slot = BL_SLOT_LOOKUP;
  request.retry = gethostbyaddr_rr_retry;
  request.attempt = gethostbyaddr_rr_proc;
  std::memcpy(request.address, address.address, 4);
  bl_do(&request);
  return machine2he_v4(request.result);
}

int sethostent_rr() { return 0; }
int endhostent_rr() { return 0; }

std::uint32_t get_localhostip() { return 0x7f000001; }

char* get_localhostname(char* buffer) {
  static char local_name[kLocalNameLimit];
  // Looked up once and then served from the static copy; the fallback is kept as well, so a failed
  // look-up is not repeated. The buffer needs room for 100 bytes, the longest name being 99 plus
  // the terminator.
  if (local_name[0] == 0) {
    // The name is short enough for the buffer after this look-up.
    if (!lookup_name_by_ipv4(get_localhostip(), local_name, sizeof local_name))
      std::strcpy(local_name, "localhost");
  }
  std::memcpy(buffer, local_name, std::strlen(local_name) + 1);
  return buffer;
}

const char* get_localdomainname() { return nullptr; }

// Counts records, one per distinct address, not the names that were asked for.
int host_table_size() {
  int count = 0;
  for (host_record* bucket : g_table) {
    for (host_record* record = bucket; record != nullptr; record = record->next) ++count;
  }
  return count;
}
