// The native proxy: a server of this system that relays qnp requests.
// While one is set, every request whose server host is not listed for
// direct access is wrapped into a RemoteSession form and sent to the
// proxy's agent "qnproxy", which performs it in a session of its own
// (named rs<k> after the client session k, set up by a Define the first
// time and again after the proxy connection was made anew).
#pragma once

#include "lang/values/value.h"

#include <string>

struct url_t;

// A URL with a host sets the proxy (opening its session when there is
// none); null or a URL without host turns it off. 0.
int set_native_proxy(const url_t* url);
// Adds a host reached without the proxy: 0, or -1 when it is listed.
int set_native_proxy_direct_access(const std::string& host);
bool search_direct_server(const std::string& host);
// (proxyinfo "NativeProxy" host port (server "NoProxy" host) ...), or
// (proxyinfo "NoProxy") without a proxy.
qn_sexp* get_native_proxyinfo();
// The id of the proxy's session, 0 without a proxy.
int native_proxy_session();
// Installs the relay in the qnp protocol (once, at start-up).
void init_native_proxy();
