#include "host/proxy_serverinfo.h"

#include "host/machine.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/lstring.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int kServerinfoLockNumber = 190;
constexpr std::uint32_t kBuckets = 13;

SEM* serverinfo_lock;
serverinfo* serverinfo_hash[kBuckets];
serverinfo* serverinfo_ip_hash[kBuckets];

class serverinfo_guard {
 public:
  serverinfo_guard() { i_lock_task(serverinfo_lock); }
  ~serverinfo_guard() { i_unlock_task(serverinfo_lock, "serverinfo_lock"); }
  serverinfo_guard(const serverinfo_guard&) = delete;
  serverinfo_guard& operator=(const serverinfo_guard&) = delete;
};

std::uint32_t get_si_key(const char* name) {
  std::uint32_t sum = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) sum += *p;
  return sum % kBuckets;
}

serverinfo* find_by_name(const char* name) {
  for (serverinfo* entry = serverinfo_hash[get_si_key(name)]; entry != nullptr; entry = entry->next_by_name) {
    if (std::strcmp(entry->host_name, name) == 0) return entry;
  }
  return nullptr;
}

serverinfo* find_by_address(std::uint32_t address) {
  for (serverinfo* entry = serverinfo_ip_hash[address % kBuckets]; entry != nullptr;
       entry = entry->next_by_address) {
    if ((entry->flags & SI_ADDRESS) != 0 && entry->address == address) return entry;
  }
  return nullptr;
}

bool names_address(const serverinfo* request) {
  return (request->flags & SI_ADDRESS) != 0 && request->address != 0;
}

void link_by_name(serverinfo* entry, const char* name) {
  entry->host_name = copy_str(name);
  serverinfo*& bucket = serverinfo_hash[get_si_key(name)];
  entry->next_by_name = bucket;
  bucket = entry;
}

serverinfo* create_entry(const serverinfo* request) {
  auto* entry = static_cast<serverinfo*>(d_calloc(1, sizeof(serverinfo)));
  entry->flags = (request->flags & (SI_ADDRESS | SI_HOST_NAME)) | SI_SOURCE_MASK;
  entry->source_mask = 1;
  entry->set_time = get_qntime();
  if ((request->flags & SI_HOST_NAME) != 0) link_by_name(entry, request->host_name);
  if ((request->flags & SI_ADDRESS) != 0) {
    entry->address = request->address;
    serverinfo*& bucket = serverinfo_ip_hash[request->address % kBuckets];
    entry->next_by_address = bucket;
    bucket = entry;
  }
  return entry;
}

// 0, or -1 for a mode that does not apply.
int store_throughput(serverinfo* entry, std::int32_t value, std::int32_t mode, bool just_created) {
  switch (mode) {
    case SI_MODE_REPLACE:
      entry->throughput = value;
      return 0;
    case SI_MODE_SMOOTH_FALL:
      if (just_created || value > entry->throughput) {
        entry->throughput = value;
      } else {
        // 0.9 * stored + 0.1 * new, truncated, in exact integer arithmetic.
        entry->throughput = static_cast<std::int32_t>((9 * static_cast<std::int64_t>(entry->throughput) + value) / 10);
      }
      return 0;
    default:
      return -1;
  }
}

// 0, -2 when data is stored already and may not be replaced, -1 for a mode
// that does not apply.
int store_user_data(serverinfo* entry, void* data, std::int32_t mode) {
  switch (mode) {
    case SI_MODE_REPLACE:
      entry->user_data = data;
      return 0;
    case SI_MODE_IF_EMPTY:
      if (entry->user_data != nullptr) return -2;
      entry->user_data = data;
      return 0;
    default:
      return -1;
  }
}

}  // namespace

void init_serverinfo() {
  if (serverinfo_lock == nullptr) i_new_lock(&serverinfo_lock, kServerinfoLockNumber);
}

int get_serverinfo(serverinfo* request) {
  serverinfo_guard guard;
  serverinfo* entry = nullptr;
  if ((request->flags & SI_HOST_NAME) != 0) {
    if (request->host_name == nullptr) return -1;
    entry = find_by_name(request->host_name);
  } else if (names_address(request)) {
    entry = find_by_address(request->address);
  }
  if (entry == nullptr) return -1;
  entry->read_time = get_qntime();
  request->flags = entry->flags;
  request->source_mask = entry->source_mask;
  request->address = entry->address;
  request->throughput = entry->throughput;
  request->user_data = entry->user_data;
  return 0;
}

int set_serverinfo(const serverinfo* request, std::int32_t mode, std::uint32_t source_mask) {
  serverinfo_guard guard;
  const bool by_name = (request->flags & SI_HOST_NAME) != 0;
  if (by_name && request->host_name == nullptr) return -1;
  serverinfo* entry = by_name ? find_by_name(request->host_name) : nullptr;
  bool just_created = false;
  if (entry == nullptr) {
    // Only a request that carries an address can make an entry.
    if (!names_address(request)) return -1;
    entry = find_by_address(request->address);
    if (entry == nullptr) {
      entry = create_entry(request);
      just_created = true;
    } else if (by_name && entry->host_name == nullptr) {
      // Found by address, made without a name: it takes this one, so that
      // the name finds it from now on and its flags never claim a name it
      // does not hold.
      link_by_name(entry, request->host_name);
    }
  }
  if ((source_mask & entry->source_mask) == 0) return -2;

  int answer = 0;
  if ((request->flags & SI_SOURCE_MASK) != 0) entry->source_mask = request->source_mask;
  if ((request->flags & SI_ADDRESS) != 0) entry->address = request->address;
  if ((request->flags & SI_THROUGHPUT) != 0) {
    answer = store_throughput(entry, request->throughput, mode, just_created);
  }
  if ((request->flags & SI_USER_DATA) != 0) {
    const int stored = store_user_data(entry, request->user_data, mode);
    if (stored != 0) answer = stored;
  }
  entry->flags |= request->flags;
  entry->set_time = get_qntime();
  return answer;
}
