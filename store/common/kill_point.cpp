/*
 * Keeps the write counter and its target, which setup parses from the environment as a whole
 * decimal number.
 */
#include "store/common/kill_point.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

std::uint64_t store_writes_made = 0;
std::uint64_t store_kill_at_write = 0;

void store_kill_point_setup() {
  const char* text = std::getenv("KELDAR_STORE_KILL_AT_WRITE");
  std::uint64_t at = 0;
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull would turn "-1" into the largest value, not an error.
    if (*end == '\0' && text[0] != '-') at = value;
  }
  store_kill_at_write = at;
}

void store_kill_now() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}
