// Puts the HTTP agent and the QNoHTTP server behind the listeners:
// connections that do not open with CR or LF are read as HTTP requests.
#pragma once

void init_http_agent();
