#include "matrix/codec/en_do.h"

int en_do(std::int32_t* count, en_do_operation operation, void* context, void* buffer, std::int32_t length) {
  auto* at = static_cast<unsigned char*>(buffer);
  std::int32_t done = 0;
  int result = 1;
  while (length > 0) {
    std::int32_t n = operation(context, at, length);
    if (n <= 0) {
      result = n < 0 ? -1 : 0;
      break;
    }
    // An operation claiming more than it was asked for is taken at its
    // word only up to the buffer's end.
    if (n > length) n = length;
    at += n;
    length -= n;
    done += n;
  }
  if (count != nullptr) *count = done;
  return result;
}
