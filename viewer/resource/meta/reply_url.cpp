/*
 * Decides whether a URL named by a server is followed, by asking whether each of the two hosts is
 * loopback. The host text is normalised first, then tested as a name, as IPv4 and as IPv6. Only a
 * loopback target named by a non-loopback server is refused.
 */
#include "viewer/resource/meta/reply_url.h"

#include "runtime/url/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// A null host gives an empty string, which counts as loopback; the "\x01" result matches none of
// the later tests.
std::string lower_ascii(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    // A code beyond ASCII is no part of an address or of "localhost".
    if (*text < 0 || *text > 0x7F) return "\x01";
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*text))));
  }
  return out;
}

bool ipv4_loopback(in_addr_t network_order) {
  std::uint32_t address = ntohl(network_order);
  std::uint32_t first = address >> 24;
  return first == 127 || first == 0;
}

}  // namespace

bool is_loopback_host(const l_char* host_text) {
  std::string host = lower_ascii(host_text);
  // Brackets around an IPv6 literal must go, because inet_pton reads "::1" but not "[::1]".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();  // "localhost." is the same name
  if (host.empty()) return true;
  if (host == "localhost") return true;
  const std::string suffix = ".localhost";
  // The leading dot in the suffix lets "app.localhost" match but not "mylocalhost".
  if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
    return true;
  in_addr v4{};
  if (inet_aton(host.c_str(), &v4) != 0) return ipv4_loopback(v4.s_addr);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      in_addr_t mapped;
      // The last four bytes hold the IPv4 address, already in the network order ipv4_loopback
      // expects.
      std::memcpy(&mapped, &v6.s6_addr[12], 4);
      return ipv4_loopback(mapped);
    }
  }
  return false;
}

bool is_loopback_url(const url_t* url) { return is_loopback_host(url->host); }

bool follow_reply_url(const l_char* server_url, const l_char* target_url) {
  if (server_url == nullptr || target_url == nullptr) return true;
  url_t server, target;
  // Zeroed up front because both are freed at the end even when parsing fails.
  zero_url(&server);
  zero_url(&target);
  bool parsed = get_url2(&server, server_url) == 0;
  parsed = get_url2(&target, target_url) == 0 && parsed;
  bool allowed = true;
  if (parsed && target.scheme != nullptr && server.scheme != nullptr)
    allowed = !is_loopback_url(&target) || is_loopback_url(&server);
  free_url(&server);
  free_url(&target);
  return allowed;
}
