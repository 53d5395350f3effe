/*
 * Gives the program its one shared, changeable copy of the proxy open flags.
 */
#include "host/qnohttp/client_settings.h"

std::uint32_t http_proxy_keep_alive_mode = kQoHKeepAlive;
