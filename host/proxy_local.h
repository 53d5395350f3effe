// Which host names mean this machine, for the choice of a route.
#pragma once

// True for "localhost", "127.0.0.1", this site's name and this site's
// address written "a.b.c.d".
bool is_local_host(const char* host);
