// Comparing URL records part by part.
#include "runtime/charcode/code_manager.h"
#include "runtime/url/host_compare.h"
#include "runtime/url/url.h"

namespace {

constexpr int kSame = 0;
constexpr int kDifferent = -1;

bool same_path(const url_t* a, const url_t* b) {
  return a->port == b->port && _cmp(a->directory, b->directory) == kSame && _cmp(a->file, b->file) == kSame;
}

}  // namespace

int _cmp(const l_char* a, const l_char* b) {
  if (a == nullptr || b == nullptr) return a == b ? kSame : kDifferent;
  return l_strcmp(a, b) == 0 ? kSame : kDifferent;
}

int url_cmp(const url_t* a, const url_t* b) {
  if (_cmp(a->scheme, b->scheme) != kSame || !same_path(a, b)) return kDifferent;
  // A host that cannot be resolved counts as a different host. A URL
  // without a host has no address to compare by.
  host_addr none;
  getHA_v4(&none, 0);
  const int hosts = hostcmp(n_string(std_cm, a->host), &none, n_string(std_cm, b->host), &none);
  return hosts == 0 ? kSame : kDifferent;
}

int url_cmp_str(const url_t* a, const url_t* b) {
  if (_cmp(a->scheme, b->scheme) != kSame || !same_path(a, b)) return kDifferent;
  return _cmp(a->host, b->host);
}
