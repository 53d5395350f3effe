/*
 * Keeps a one-byte mark per host in the shared server-info table and turns it, with the measured
 * throughput, into a size limit and a time estimate. Both accessors find the entry through lookup;
 * the two calculations at the end touch no shared state.
 */
#include "viewer/frame/tiles/speed_mark.h"

#include "host/proxy_serverinfo.h"

#include <algorithm>
#include <cstdlib>

namespace {

bool lookup(const char* host, serverinfo* out) {
  *out = serverinfo{};
  out->flags = SI_HOST_NAME;
  out->host_name = const_cast<char*>(host);
  return host != nullptr && get_serverinfo(out) == 0;
}

}  // namespace

int set_si_daviri(const char* host, int mask, int value) {
  serverinfo info;
  if (!lookup(host, &info)) return -1;
  auto* mark = static_cast<unsigned char*>(info.user_data);
  if (mark == nullptr) {
    // Entries live for the whole run: the byte is never freed.
    auto* fresh = static_cast<unsigned char*>(std::calloc(1, 1));
    serverinfo request{};
    request.flags = SI_HOST_NAME | SI_USER_DATA;
    request.host_name = const_cast<char*>(host);
    request.user_data = fresh;
    // If another task attached its byte first, this one is released, and the second lookup fetches
    // the byte the entry really holds.
    if (set_serverinfo(&request, SI_MODE_IF_EMPTY, ~0u) != 0) std::free(fresh);
    if (!lookup(host, &info) || info.user_data == nullptr) return -1;
    mark = static_cast<unsigned char*>(info.user_data);
  }
  if (mask & 1) *mark = static_cast<unsigned char>(value);
  return 0;
}

int get_si_daviri(const char* host, std::int32_t* throughput) {
  serverinfo info;
  if (throughput != nullptr) *throughput = 0;
  if (!lookup(host, &info)) return kSpeedNone;
  if (throughput != nullptr && (info.flags & SI_THROUGHPUT) != 0) *throughput = info.throughput;
  return info.user_data != nullptr ? *static_cast<unsigned char*>(info.user_data) : kSpeedNone;
}

std::int32_t point_request_limit(int mark, std::int32_t throughput, std::int32_t estimated_seconds,
                                 std::int32_t split_level, std::int32_t top_level) {
  // Measured speed overrides a slow mark but gives no mark to a server without one.
  if (mark != kSpeedNone && throughput > 16000) mark = kSpeedFast;
  if (mark == kSpeedSlow) {
    if (estimated_seconds != 0 && split_level <= top_level) return -1;
    // A throughput of 3000 gives 8000, one of 5000 gives 10000.
    return static_cast<std::int32_t>(std::max<std::int64_t>(2 * std::int64_t{throughput}, 8000));
  }
  return -1;
}

std::int32_t large_estimate(std::int64_t size, std::int32_t limit) {
  // Also avoids dividing by zero; otherwise 50000 bytes against 8000 give 6.
  if (limit <= 0) return 1;
  const std::int64_t s = size / limit;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, 1, INT32_MAX));
}
