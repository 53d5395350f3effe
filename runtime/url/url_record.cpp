// Copying, freeing and clearing URL records, and the well-known ports.
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"

#include <cstring>

namespace {

struct wkp_entry {
  char name[12];
  std::int32_t port;
};

// Ended by an empty name.
constexpr wkp_entry wkp_tbl[] = {{"http", 80}, {"qnp", 0}, {"", 0}};

// Letter case counts: "HTTP" does not match "http". A text shorter than the name fails at its own
// ending zero, so the loop reads nothing past it.
bool same_ascii(const l_char* text, const char* ascii) {
  for (; *ascii != 0; ++text, ++ascii) {
    if (*text != static_cast<unsigned char>(*ascii)) return false;
  }
  return *text == 0;
}

// Every text field of a record, in order.
l_string url_t::* const kTextFields[] = {&url_t::scheme, &url_t::host,     &url_t::server,
                                         &url_t::directory, &url_t::file,  &url_t::query,
                                         &url_t::fragment,  &url_t::extra1, &url_t::extra2};

}  // namespace

// Port 0, given for "qnp", is a found entry; only -1 means an unknown or null scheme.
int get_wkp(const l_char* scheme) {
  if (scheme == nullptr) return -1;
  for (const wkp_entry& entry : wkp_tbl) {
    if (entry.name[0] == 0) break;
    if (same_ascii(scheme, entry.name)) return entry.port;
  }
  return -1;
}

void zero_url(url_t* url) { std::memset(url, 0, sizeof *url); }

void free_url(url_t* url) {
  for (l_string url_t::*field : kTextFields) {
    if (url->*field != nullptr) d_f_ree(url->*field);
    url->*field = nullptr;
  }
}

// The assignment leaves both records with the same text pointers, so the loop replaces each one;
// otherwise free_url on both would free a text twice. Texts the destination held before are not
// freed.
void copy_url(url_t* destination, const url_t* source) {
  *destination = *source;
  for (l_string url_t::*field : kTextFields) destination->*field = ll_copy_str(source->*field);
}

l_char* seek_ptr(l_char* text) { return text + l_strlen(text); }
const l_char* seek_ptr(const l_char* text) { return text + l_strlen(text); }
