#include "host/proxy.h"

#include "host/proxy_local.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/lstring.h"

#include <cstring>

const char* const type_chr[9] = {nullptr, "NoProxy", "QNoHTTP", nullptr, "HTTPProxy",
                                 nullptr, nullptr,   nullptr,   "NativeProxy"};

namespace {

constexpr int kProxyLockNumber = 180;

// The process's setting, under proxy_lock.
struct proxyinfo {
  std::int32_t mode;
  char* proxy_host;
  std::int32_t proxy_port;
  server_node* exceptions;  // newest first
};

SEM* proxy_lock;
proxyinfo setting{kNoProxy, nullptr, 0, nullptr};

class proxy_guard {
 public:
  proxy_guard() { i_lock_task(proxy_lock); }
  ~proxy_guard() { i_unlock_task(proxy_lock, "proxy_lock"); }
  proxy_guard(const proxy_guard&) = delete;
  proxy_guard& operator=(const proxy_guard&) = delete;
};

void clear_proxy_host() {
  if (setting.proxy_host != nullptr) d_f_ree(setting.proxy_host);
  setting.proxy_host = nullptr;
  setting.proxy_port = 0;
}

server_node* find_exception(const char* host) {
  for (server_node* node = setting.exceptions; node != nullptr; node = node->next) {
    if (std::strcmp(node->host, host) == 0) return node;
  }
  return nullptr;
}

server_node* new_server_node(std::int32_t mode, const char* host, server_node* next) {
  auto* node = static_cast<server_node*>(d_alloc(sizeof(server_node)));
  node->next = next;
  node->mode = mode;
  node->host = copy_str(host);
  return node;
}

}  // namespace

void init_proxy() {
  if (proxy_lock == nullptr) i_new_lock(&proxy_lock, kProxyLockNumber);
  setting.mode = kNoProxy;
}

int set_proxy(std::int32_t mode, const char* host, std::int32_t port) {
  proxy_guard guard;
  switch (mode) {
    case kNoProxy:
    case kQNoHTTP:
      clear_proxy_host();
      free_server_list(setting.exceptions);
      setting.exceptions = nullptr;
      break;
    case kHTTPProxy: {
      // Copied before the old text goes, in case the caller passed that.
      char* copy = copy_str(host);
      clear_proxy_host();
      setting.proxy_host = copy;
      setting.proxy_port = port;
      break;
    }
    default:
      return -1;
  }
  setting.mode = mode;
  return 0;
}

int set_direct_access(std::int32_t mode, const char* host) {
  if ((mode != kNoProxy && mode != kQNoHTTP) || host == nullptr) return -1;
  proxy_guard guard;
  if (server_node* node = find_exception(host)) {
    node->mode = mode;
  } else {
    setting.exceptions = new_server_node(mode, host, setting.exceptions);
  }
  return 0;
}

void check_proxy(proxy_answer* out, const char* host) {
  *out = proxy_answer{kNoProxy, nullptr, 0, nullptr};
  if (host != nullptr && is_local_host(host)) return;
  proxy_guard guard;
  if (const server_node* node = host == nullptr ? nullptr : find_exception(host)) {
    out->mode = node->mode;
    return;
  }
  out->mode = setting.mode;
  // A copy: the setting's text is freed by the next set_proxy, while the
  // caller may still be connecting through it.
  out->proxy_host = copy_str(setting.proxy_host);
  out->proxy_port = setting.proxy_port;
}

void free_proxy_answer(proxy_answer* answer) {
  if (answer->proxy_host != nullptr) d_f_ree(answer->proxy_host);
  answer->proxy_host = nullptr;
}

void free_server_list(server_node* list) {
  while (list != nullptr) {
    server_node* next = list->next;
    d_f_ree(list->host);
    d_f_ree(list);
    list = next;
  }
}

void copy_proxy_setting(proxy_setting* out) {
  proxy_guard guard;
  out->mode = setting.mode;
  out->proxy_host = copy_str(setting.proxy_host);
  out->proxy_port = setting.proxy_port;
  // Newest first in the setting; prepending each reverses them into the
  // order they were added.
  out->exceptions = nullptr;
  for (const server_node* node = setting.exceptions; node != nullptr; node = node->next) {
    out->exceptions = new_server_node(node->mode, node->host, out->exceptions);
  }
}

void free_proxy_setting(proxy_setting* setting_copy) {
  if (setting_copy->proxy_host != nullptr) d_f_ree(setting_copy->proxy_host);
  setting_copy->proxy_host = nullptr;
  free_server_list(setting_copy->exceptions);
  setting_copy->exceptions = nullptr;
}
