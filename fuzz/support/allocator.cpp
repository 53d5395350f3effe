// The allocator and the fatal stop for the fuzz targets: the C library's
// allocator, so that the address sanitizer sees every block as it is.
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

#include <cstdio>
#include <cstdlib>

void* xx_d_alloc(std::int32_t size, const char*, int) {
  if (size < 0) er_panic("alloc");
  void* p = std::malloc(static_cast<std::size_t>(size));
  if (p == nullptr) er_panic("alloc");
  return p;
}

void* d_re_alloc(void* pointer, std::int32_t size) {
  if (size < 0) er_panic("d_re_alloc");
  return std::realloc(pointer, static_cast<std::size_t>(size));
}

void xx_d_f_ree(void* pointer, const char*, int) { std::free(pointer); }

void er_panic(const char* message) {
  std::fprintf(stderr, "\n**** PANIC ****\n%s\n***************\n", message);
  std::abort();
}
