#include "host/machine.h"

#include "host/launch/browser.h"

#include "runtime/syscall/u_errno.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kAddressLimit = 1023;

}  // namespace

const char* get_locale() { return "ja"; }

int numofcpu() { return 1; }

struct dirent* u_readdir(DIR* directory) { return readdir(directory); }

int http_system(const char* host, int port, const char* page) {
  char address[kAddressLimit + 1];
  int length = page != nullptr ? std::snprintf(address, sizeof address, "%s", page)
                               : std::snprintf(address, sizeof address, "http://%s:%i/", host, port);
  // A cut address would open some other page.
  if (length < 0 || length > kAddressLimit) return U_EINVAL;
  std::printf("--> %s\n", address);
  // The address is one argument of the desktop's opener; no shell sees it.
  return open_in_browser(address);
}
