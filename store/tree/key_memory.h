// Memory for the keys of tree nodes in memory (in the ring and at rest),
// and for the table of those nodes. A search touches one key and one table
// slot per level, spread over tens of megabytes; held in transparent huge
// pages they cost a cache miss each instead of a cache miss and a page
// walk. Blocks are kept by size class and reused, never given back to the
// system (nodes at rest are capped, so this stays bounded). One thread
// only, as all tree use is.
#pragma once

#include <cstddef>
#include <new>

// A block of at least `size` bytes, 8-byte aligned.
unsigned char* key_memory_alloc(std::size_t size);
// Gives back a block of key_memory_alloc; null is ignored.
void key_memory_free(unsigned char* block);

// Zeroed room for `bytes` bytes on huge pages where the system gives them
// (a fresh private mapping), and its release.
void* huge_pages_map(std::size_t bytes);
void huge_pages_unmap(void* base, std::size_t bytes);

// A standard allocator over huge_pages_map, for large tables.
template <class T>
struct huge_page_allocator {
  using value_type = T;
  huge_page_allocator() = default;
  template <class U>
  huge_page_allocator(const huge_page_allocator<U>&) {}
  T* allocate(std::size_t n) {
    void* base = huge_pages_map(n * sizeof(T));
    if (base == nullptr) throw std::bad_alloc();
    return static_cast<T*>(base);
  }
  void deallocate(T* p, std::size_t n) { huge_pages_unmap(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const huge_page_allocator<U>&) const {
    return true;
  }
};
