// Completing the host of a URL with the local domain: "h" and "h.a" become
// "h.a.b" in the domain "a.b".
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/url/host_services.h"
#include "runtime/url/lstring_builder.h"
#include "runtime/url/url.h"

namespace {

// Index of the first "." of the host, or -1.
std::int32_t first_dot(const l_char* host) {
  for (std::int32_t i = 0; host[i] != 0; ++i) {
    if (host[i] == '.') return i;
  }
  return -1;
}

// True when `domain` begins with the labels `labels` (up to a "." of the
// domain) and has more after them.
bool is_leading_part_of(const l_char* labels, const l_char* domain) {
  const std::int32_t n = l_strlen(labels);
  if (n >= l_strlen(domain)) return false;
  for (std::int32_t i = 0; i < n; ++i) {
    if (labels[i] != domain[i]) return false;
  }
  return domain[n] == '.';
}

// The host completed by the domain, or null when it stays as it is.
l_char* completed_host(const l_char* host, const l_char* domain) {
  const std::int32_t dot = first_dot(host);
  if (dot >= 0 && !is_leading_part_of(host + dot + 1, domain)) return nullptr;
  const std::int32_t first_label = dot >= 0 ? dot : l_strlen(host);
  lstring_builder text(first_label + 1 + l_strlen(domain), __FILE__, __LINE__);
  for (std::int32_t i = 0; i < first_label; ++i) text.add_code(host[i]);
  text.add_code('.');
  text.add(domain);
  return text.finish();
}

}  // namespace

l_char* url_regulation(const l_char* text) {
  url_t url;
  const int state = get_url2(&url, text);
  const char* domain_bytes = get_url_host_services().local_domain();
  l_char* result = nullptr;
  if (state == 0 && url.host != nullptr && domain_bytes != nullptr) {
    l_char* host = completed_host(url.host, _l_string_1(std_cm, domain_bytes));
    if (host != nullptr) {
      d_f_ree(url.host);
      url.host = host;
      result = ll_copy_str(get_url_str2(&url));
    }
  }
  free_url(&url);
  return result != nullptr ? result : ll_copy_str(text);
}
