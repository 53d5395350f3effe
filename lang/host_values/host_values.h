// Language values made from records of the host: points and rectangles,
// the proxy setting, and URL records whose texts live on the collected heap.
#pragma once

#include "lang/values/value.h"
#include "runtime/url/url.h"

// (x y) of two floating values without units.
qn_sexp* qz_point_to_qn(const float point[2]);
// ((x0 y0) (x1 y1)): the two corner points in the order stored.
qn_sexp* qz_rect_to_qn(const float rect[4]);

// The proxy setting as (proxyinfo "NoProxy"), (proxyinfo "QNoHTTP") or
// (proxyinfo "HTTPProxy" host port (server mode host) ...), the exceptions
// in the order they were added.
qn_sexp* get_proxyinfo();

// Copies a URL record with its texts as blocks of the collected heap; the
// copy is marked with gcv_url.
void mcopy_url(url_t* destination, const url_t* source);
