// Opening a page in the user's browser: the desktop's opener (xdg-open) is
// started through the process launcher with the address as its one
// argument, so no shell ever reads the address.
#pragma once

#include <cstddef>
#include <string>

// Longest address handed to the opener; a cut address would open another
// page.
inline constexpr std::size_t kBrowserAddressLimit = 1023;

// True for the addresses a browser is asked to open: an http:// or
// https:// URL of at most kBrowserAddressLimit bytes without control
// characters. Anything else (a local path, another scheme, a
// text the opener would take for an option) is refused, since the opener
// would hand it to whatever program the desktop associates with it.
bool browser_address_acceptable(const std::string& address);

// Asks the browser to show the page and does not wait for it: 0 when the
// opener was started, U_EINVAL for an address that is not acceptable, or
// the error number of the failed start (-1 when there is none).
int open_in_browser(const std::string& address);
