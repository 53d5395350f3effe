// GetLocalHostName and GetLocalHostIP: the site this runtime names itself
// by, fixed from the local host name on first use.
#include "builtins/interp_options/registrars.h"

#include "builtins/registry/support.h"
#include "lang/reader/site.h"

QN_NATIVE(qn_GetLocalHostName) { return get_string(get_qnlisp_site()); }

QN_NATIVE(qn_GetLocalHostIP) {
  host_addr address{};
  get_qnlisp_site_ip(&address);
  std::uint32_t ip = (static_cast<std::uint32_t>(address.address[0]) << 24) |
                     (static_cast<std::uint32_t>(address.address[1]) << 16) |
                     (static_cast<std::uint32_t>(address.address[2]) << 8) | address.address[3];
  return get_integer(static_cast<std::int64_t>(ip), nullptr);
}

void init_GetLocalHostName(qnisp_env* env) {
  register_native(env, "GetLocalHostName", &qn_GetLocalHostName, 1, nullptr, 1, 1);
}
void init_GetLocalHostIP(qnisp_env* env) { register_native(env, "GetLocalHostIP", &qn_GetLocalHostIP, 1, nullptr, 1, 1); }
