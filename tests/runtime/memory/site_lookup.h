// Finding allocation sites and their counts from tests.
#pragma once

#include "runtime/memory/d_alloc.h"

#include <cstdint>
#include <cstring>

namespace keldar_test {

inline mem_site* find_site(const char* file, int line) {
  for (mem_site* site = get_mem_debug_list(nullptr); site != nullptr; site = get_mem_debug_list(site)) {
    if (site->line == line && std::strcmp(site->file, file) == 0) return site;
  }
  return nullptr;
}

// Live bytes of (file, line); 0 when the site was never used.
inline std::int32_t live_bytes_at(const char* file, int line) {
  mem_site* site = find_site(file, line);
  return site == nullptr ? 0 : site->live_bytes;
}

// Live bytes of every site together.
inline std::int64_t live_bytes_of_all_sites() {
  std::int64_t total = 0;
  for (mem_site* site = get_mem_debug_list(nullptr); site != nullptr; site = get_mem_debug_list(site)) {
    total += site->live_bytes;
  }
  return total;
}

}  // namespace keldar_test
