// Whether two host names or addresses designate the same machine.
#pragma once

#include "runtime/lstring.h"
#include "runtime/url/host_addr.h"

// 0 when `address` is this site's address and `name` this site's name,
// else 1.
int localhostcmp(const host_addr* address, const char* name);
// Names are byte text in the default encoding, or null to compare by the
// address beside it. 0 for the same host, 1 for different hosts, -1 when a
// name cannot be resolved.
int hostcmp(const char* name1, const host_addr* address1, const char* name2, const host_addr* address2);
// Two host texts of URLs, a null one standing for this site: the hostcmp
// answer, 0 when both are null.
int _cmp_server(const l_char* host1, const l_char* host2);
