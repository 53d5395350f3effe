/*
 * Keeps a URL record's texts through a sweep by marking each one.
 */
#include "lang/heap/gc_url.h"

#include "lang/heap/heap.h"
#include "runtime/url/url.h"

#include <initializer_list>

void gcv_url(url_t* url) {
  if (url == nullptr) return;
  // Null texts may be passed: gc_text skips them.
  for (l_string text : {url->scheme, url->host, url->server, url->directory, url->file, url->query, url->fragment,
                        url->extra1, url->extra2})
    gc_text(text);
}
