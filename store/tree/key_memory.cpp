#include "store/tree/key_memory.h"

#include "runtime/system/panic.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks up to this size come from the pooled regions in steps of
// kGrain; larger ones straight from malloc.
constexpr std::size_t kGrain = 32;
constexpr std::size_t kLargestPooled = 4096;
constexpr std::size_t kClasses = kLargestPooled / kGrain;
constexpr std::size_t kRegion = 2 * kHugePage;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// In front of every block: its size class (0 for a malloc'd block).
struct block_head {
  std::uint64_t size_class;
};
static_assert(sizeof(block_head) == 8);

struct free_block {
  free_block* next;
};

struct pool {
  free_block* free[kClasses + 1] = {};
  unsigned char* region_next = nullptr;
  unsigned char* region_end = nullptr;
};

pool& the_pool() {
  static auto* p = new pool();
  return *p;
}

unsigned char* carve(pool& p, std::size_t bytes) {
  if (p.region_next == nullptr || static_cast<std::size_t>(p.region_end - p.region_next) < bytes) {
    auto* region = static_cast<unsigned char*>(huge_pages_map(kRegion));
    if (region == nullptr) return nullptr;
    p.region_next = region;
    p.region_end = region + kRegion;
  }
  unsigned char* block = p.region_next;
  p.region_next += bytes;
  return block;
}

}  // namespace

void* huge_pages_map(std::size_t bytes) {
  if (bytes < kHugePage) {
    void* small = std::calloc(1, bytes == 0 ? 1 : bytes);
    return small;
  }
  // Mapped a huge page larger than asked and trimmed to a huge-page
  // boundary, so that the kernel can back it with huge pages throughout.
  const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* raw = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + rounded;
  const std::uintptr_t end = start + rounded + kHugePage;
  if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void huge_pages_unmap(void* base, std::size_t bytes) {
  if (base == nullptr) return;
  if (bytes < kHugePage) {
    std::free(base);
    return;
  }
  ::munmap(base, (bytes + kHugePage - 1) & ~(kHugePage - 1));
}

unsigned char* key_memory_alloc(std::size_t size) {
  const std::size_t whole = size + sizeof(block_head);
  // The sanitizer sees misuse of a key only in blocks of its own.
  if (whole > kLargestPooled || kSanitized) {
    auto* head = static_cast<block_head*>(std::malloc(whole));
    if (head == nullptr) er_panic("key_memory_alloc");
    head->size_class = 0;
    return reinterpret_cast<unsigned char*>(head + 1);
  }
  pool& p = the_pool();
  const std::size_t size_class = (whole + kGrain - 1) / kGrain;
  unsigned char* block = nullptr;
  if (free_block* reused = p.free[size_class]) {
    p.free[size_class] = reused->next;
    block = reinterpret_cast<unsigned char*>(reused);
  } else {
    block = carve(p, size_class * kGrain);
    if (block == nullptr) er_panic("key_memory_alloc");
  }
  auto* head = reinterpret_cast<block_head*>(block);
  head->size_class = size_class;
  return reinterpret_cast<unsigned char*>(head + 1);
}

void key_memory_free(unsigned char* block) {
  if (block == nullptr) return;
  auto* head = reinterpret_cast<block_head*>(block) - 1;
  if (head->size_class == 0) {
    std::free(head);
    return;
  }
  const std::uint64_t size_class = head->size_class;
  if (size_class > kClasses) er_panic("key_memory_free");
  // The link takes the place of the head.
  pool& p = the_pool();
  auto* freed = reinterpret_cast<free_block*>(head);
  freed->next = p.free[size_class];
  p.free[size_class] = freed;
}
