// The key under which work for one server is queued and counted: the
// remote sessions and their work queues key their items by it, so that
// one server's requests are served in order by one worker.
#pragma once

#include "runtime/lstring.h"

struct url_t;

// "scheme://host:port/@server", or "scheme://host:port/@server-extra" with
// an extra text; an absent scheme is "qnp", an absent host "server", an
// absent server part empty. A new l-string from the debug allocator,
// charged to (file, line); the caller frees it with d_f_ree.
l_char* xx_get_server_key(const url_t* url, const l_char* extra, const char* file, int line);
#define get_server_key(url, extra) xx_get_server_key((url), (extra), __FILE__, __LINE__)
