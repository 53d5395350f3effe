#include "runtime/url/lstring_builder.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

lstring_builder::lstring_builder(std::int32_t capacity, const char* file, int line)
    : block_(static_cast<l_char*>(
          xx_d_alloc(static_cast<std::int32_t>((capacity + 1) * sizeof(l_char)), file, line))),
      capacity_(capacity) {}

lstring_builder::~lstring_builder() {
  if (block_ != nullptr) d_f_ree(block_);
}

void lstring_builder::add_code(l_char code) {
  // The bound is computed from the very parts that are added, so running
  // past it is a fault of this program, not of its input.
  if (length_ >= capacity_) er_panic("lstring_builder: text longer than its bound");
  block_[length_++] = code;
}

void lstring_builder::add(const l_char* text) {
  if (text == nullptr) return;
  while (*text != 0) add_code(*text++);
}

void lstring_builder::add_ascii(const char* text) {
  while (*text != 0) add_code(static_cast<unsigned char>(*text++));
}

void lstring_builder::add_decimal(std::int32_t value) {
  char digits[16];
  int n = 0;
  std::int64_t rest = value;
  const bool negative = rest < 0;
  if (negative) rest = -rest;
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) add_code('-');
  while (n > 0) add_code(digits[--n]);
}

l_char* lstring_builder::finish() {
  block_[length_] = 0;
  l_char* text = block_;
  block_ = nullptr;
  // A failed shrink leaves the larger block, which is just as good.
  void* shrunk = d_re_alloc(text, static_cast<std::int32_t>((length_ + 1) * sizeof(l_char)));
  return shrunk != nullptr ? static_cast<l_char*>(shrunk) : text;
}
