// Which URLs named in a server's reply the client follows. A server must
// not steer the client to local services (its control port, a local
// HTTP server): a URL on a loopback address is followed only when the
// server that named it is itself on loopback.
#pragma once

#include "runtime/lstring.h"

struct url_t;

// True when the host is this machine's loopback: "localhost" and names
// under ".localhost", an empty host, IPv4 addresses in 127.0.0.0/8 and
// 0.0.0.0/8 in any form inet_aton reads (127.1, 0x7f000001), and the IPv6
// addresses ::1, :: and the IPv4-mapped forms of the above.
bool is_loopback_host(const l_char* host);
bool is_loopback_url(const url_t* url);
// Whether the target URL text, named in a reply of the server at
// server_url, may be followed. Texts that do not parse are let through
// (their fetch fails on its own).
bool follow_reply_url(const l_char* server_url, const l_char* target_url);
