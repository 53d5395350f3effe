// How a connect reaches a host: directly over TCP, by the QNoHTTP
// transport, or by the transport through an HTTP proxy, with per-host
// exceptions. One setting per process; the local host is always reached
// directly.
#pragma once

#include <cstdint>

// The modes also serve as bit flags.
enum proxy_mode : std::int32_t {
  kNoProxy = 1,      // direct TCP connection
  kQNoHTTP = 2,      // QNoHTTP transport, version probed per server
  kHTTPProxy = 4,    // QNoHTTP transport through an HTTP proxy
  kNativeProxy = 8,  // named only
};

// Mode names by mode; the indexes that are no mode hold null.
extern const char* const type_chr[9];

// A host with its own mode (an exception), or one host of a list split
// from text. Owns its name.
struct server_node {
  server_node* next;
  std::int32_t mode;
  char* host;
};

// What check_proxy answers. The answer owns its copy of the proxy host:
// release it with free_proxy_answer.
struct proxy_answer {
  std::int32_t mode;
  char* proxy_host;  // null unless the mode goes through a proxy
  std::int32_t proxy_port;
  server_node* list;  // always null
};

// Creates proxy_lock (180) with the setting in mode 1. Once, at start-up,
// before any other call here.
void init_proxy();

// Modes 1 and 2 clear the proxy host and port and the exceptions; mode 4
// takes a copy of `host` and the port and keeps the exceptions. 0, or -1
// for any other mode, which changes nothing.
int set_proxy(std::int32_t mode, const char* host, std::int32_t port);
// Gives `host` its own mode (1 or 2): an existing exception is changed,
// else a new one is put first. 0, or -1 for another mode.
int set_direct_access(std::int32_t mode, const char* host);

// The mode and proxy for reaching `host`.
void check_proxy(proxy_answer* out, const char* host);
void free_proxy_answer(proxy_answer* answer);

// Frees the nodes and their names.
void free_server_list(server_node* list);

// A copy of the whole setting, with the exceptions in the order they were
// added: what the language's proxy information lists. The caller releases
// it with free_proxy_setting.
struct proxy_setting {
  std::int32_t mode;
  char* proxy_host;
  std::int32_t proxy_port;
  server_node* exceptions;
};
void copy_proxy_setting(proxy_setting* out);
void free_proxy_setting(proxy_setting* setting);
