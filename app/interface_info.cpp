/*
 * Turns a status record that names a page into a page change: the reference is converted through
 * utf8_cm, and a null status, missing flag or empty address gives false.
 */
#include "app/interface_info.h"

#include "host/httpd/page_change.h"
#include "runtime/charcode/code_manager.h"
#include "viewer/resource/status/daviri_status.h"

bool interface_info_func(const daviri_status* status) {
  if (status == nullptr || (status->flags & kStatusReference) == 0 || status->reference == nullptr) return false;
  const char* address = n_string(&utf8_cm, status->reference);
  if (address == nullptr || address[0] == 0) return false;
  set_change_page(address, true);
  return true;
}

bool click_op(const daviri_status* status) { return interface_info_func(status); }
