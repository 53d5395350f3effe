// The site report: the total held by all sites, the largest site and the
// kReportedSites sites holding most memory, largest first.
#include "runtime/memory/d_alloc_report.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/memory/d_alloc_lock.h"
#include "runtime/system/report.h"
#include "runtime/system/sys_param.h"

#include <cinttypes>
#include <functional>

namespace {

// The order of the report: by live bytes, equal counts by record address.
bool ranks_above(const mem_site* a, const mem_site* b) {
  if (a->live_bytes != b->live_bytes) return a->live_bytes > b->live_bytes;
  return std::greater<const mem_site*>()(a, b);
}

// The kept sites are chained through report_link from the smallest up, so
// that the one to give way is always the head.
struct KeptSites {
  mem_site* smallest = nullptr;
  int count = 0;

  void offer(mem_site* site) {
    if (count == kReportedSites) {
      if (!ranks_above(site, smallest)) return;
      smallest = smallest->report_link;
      --count;
    }
    mem_site** link = &smallest;
    while (*link != nullptr && ranks_above(site, *link)) link = &(*link)->report_link;
    site->report_link = *link;
    *link = site;
    ++count;
  }
};

// What a report line shows of a site, copied while the lock is held.
struct SiteFigures {
  const char* file;
  int line;
  int live_bytes;
};

}  // namespace

void list_tick(std::intptr_t) {
  KeptSites kept;
  const mem_site* largest = nullptr;
  std::int64_t total = 0;

  lock_memory_table();
  for (mem_site* site = get_mem_debug_list(nullptr); site != nullptr; site = get_mem_debug_list(site)) {
    if (site->live_bytes <= 0) continue;
    total += site->live_bytes;
    if (largest == nullptr || site->live_bytes > largest->live_bytes) largest = site;
    kept.offer(site);
  }
  SiteFigures top{};
  SiteFigures ranked[kReportedSites];
  int rank = kept.count;
  for (const mem_site* site = kept.smallest; site != nullptr; site = site->report_link) {
    ranked[--rank] = SiteFigures{site->file, site->line, site->live_bytes};
  }
  if (largest != nullptr) top = SiteFigures{largest->file, largest->line, largest->live_bytes};
  unlock_memory_table();

  if (largest == nullptr) return;
  log_printf(LOG_DEBUG, LOG_LIB, nullptr, "MAX MEMORY = %s:%i / size= %i [TOTAL %" PRId64 "]\n", top.file,
             top.line, top.live_bytes, total);
  for (int i = 0; i < kept.count; ++i) {
    log_printf(LOG_DEBUG, LOG_LIB, nullptr, "::MEM_%i %s:%i / size=%i\n", i, ranked[i].file, ranked[i].line,
               ranked[i].live_bytes);
  }
  log_printf(LOG_DEBUG, LOG_LIB, nullptr, "IMPREMENTED MEMORY SIZE = %" PRId64 "\n", get_mem_size());
  log_printf(LOG_DEBUG, LOG_LIB, nullptr, "MEM_END\n");
}
