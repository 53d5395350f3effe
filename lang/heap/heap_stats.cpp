// Per-site statistics of the bytes that survive a sweep: 20 buckets of
// site entries by marking line, ranked by bytes into a table of at most 20.
#include "lang/heap/heap.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace {

constexpr int kStatBuckets = 20;
constexpr int kRankedSites = 20;

// Entries are malloc'd and owned by the bucket chain they are linked into; ranked only points at
// them.
struct site_entry {
  site_entry* next;
  mem_site_info info;
};

// Most bytes first; equal byte counts by entry address.
struct by_bytes {
  bool operator()(const site_entry* a, const site_entry* b) const {
    if (a->info.bytes != b->info.bytes) return a->info.bytes > b->info.bytes;
    return a < b;
  }
};

// The pointer comparison settles identical pointers cheaply and makes two nulls equal, so strcmp
// is never handed a null.
bool same_text(const char* a, const char* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(a, b) == 0;
}

}  // namespace

struct mem_statistics {
  site_entry* buckets[kStatBuckets];
  site_entry* ranked[kRankedSites];
  int ranked_count;
};

// Zeroed memory is the valid empty state: every chain ends at once and ranked_count is 0. Null
// when memory is out.
mem_statistics* new_mem_statistics() {
  auto* stats = static_cast<mem_statistics*>(std::calloc(1, sizeof(mem_statistics)));
  return stats;
}

void free_mem_statistics(mem_statistics* stats) {
  if (stats == nullptr) return;
  for (site_entry* bucket : stats->buckets) {
    while (bucket != nullptr) {
      site_entry* next = bucket->next;
      std::free(bucket);
      bucket = next;
    }
  }
  std::free(stats);
}

void insert_mem_statistics(mem_statistics* stats, const mem_block_header* block) {
  int line = block->line();
  // The unsigned cast keeps the index in 0 to 19 for a negative line too: -1 becomes 4294967295,
  // which lands in bucket 15.
  int b = static_cast<int>(static_cast<std::uint32_t>(line) % kStatBuckets);
  for (site_entry* e = stats->buckets[b]; e != nullptr; e = e->next) {
    if (e->info.line == line && same_text(e->info.file, block->file)) {
      e->info.bytes += block->size;
      return;
    }
  }
  auto* e = static_cast<site_entry*>(std::malloc(sizeof(site_entry)));
  if (e == nullptr) return;  // statistics are for inspection only
  // The file pointer is stored as it is, so the text must outlive the statistics.
  e->info = mem_site_info{block->size, block->file, line};
  e->next = stats->buckets[b];
  stats->buckets[b] = e;
}

int sort_ms(mem_statistics* stats) {
  std::set<site_entry*, by_bytes> tree;
  for (site_entry* bucket : stats->buckets) {
    for (site_entry* e = bucket; e != nullptr; e = e->next) {
      // Once 20 entries are held, a new one must rank before the last to get in. If the last has
      // 100 bytes, an entry of 80 is skipped and one of 120 replaces it.
      if (static_cast<int>(tree.size()) == kRankedSites) {
        auto smallest = std::prev(tree.end());
        if (!by_bytes{}(e, *smallest)) continue;
        tree.erase(smallest);
      }
      tree.insert(e);
    }
  }
  stats->ranked_count = 0;
  for (site_entry* e : tree) stats->ranked[stats->ranked_count++] = e;
  return stats->ranked_count;
}

const mem_site_info* ranked_ms(const mem_statistics* stats, int n) {
  if (n < 0 || n >= stats->ranked_count) return nullptr;
  return &stats->ranked[n]->info;
}

// Reads the table left by sort_ms, so it must run after it; with nothing ranked, ms_max_info keeps
// its former value.
void gc_log(const mem_statistics* stats) {
  if (stats != nullptr && stats->ranked_count > 0) ms_max_info = stats->ranked[0]->info;
}
