/*
 * Checks an address before handing it to the process launcher, so a refused one starts nothing.
 */
#include "host/launch/browser.h"

#include "host/launch/launcher.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool browser_address_acceptable(const std::string& address) {
  if (address.size() > kBrowserAddressLimit) return false;
  std::size_t scheme = starts_with(address, "http://") ? 7 : starts_with(address, "https://") ? 8 : 0;
  if (scheme == 0 || address.size() == scheme) return false;
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

int open_in_browser(const std::string& address) {
  if (!browser_address_acceptable(address)) return U_EINVAL;
  // Cleared first, so an old errno is not reported for a start that sets none.
  errno = 0;
  if (launcher().start({"xdg-open", address}) > 0) return 0;
  return errno != 0 ? map_system_errno(errno) : -1;
}
