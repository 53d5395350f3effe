// The special environments that answer from the frames and the image
// cache, and the status event of a resource.
//   2 "indicated-coord": (qv-status [flame-id=N]) gives (indicated
//     (element . E) ...) for the layers of frame N (or of the first frame
//     whose status has 0x1 or 0x2), last layer first
//   3 "hide-coord": (qv-status) gives (hide (element . E) ...) for every
//     coordinate resource no frame shows
//   7 "raw-image": (qv-get-raw-image URL) gives the image's undecoded
//     bytes as a raw value, or () when it cannot be had
// E is the resource element ((rid N) (entry-URI u) (target-URI u)).
#pragma once

#include "lang/builtin/builtins.h"
#include "viewer/resource/entry/resource_entry.h"

#include <cstdint>

// The undecoded bytes of the image at the URL from the raw-image cache,
// waiting for its load; null (length -1) when it cannot be had. Installed
// by the image cache; null until then, and every image is missing.
using raw_image_fn = const void* (*)(std::int32_t* length, const l_char* url);
extern raw_image_fn search_ri_org;

// Makes the three environments (parent Env0), stores them as special
// environments 2, 3 and 7 and binds them in Env0 by name; once.
void init_qv_resource_option();

// Raises "set-status" for the entry's rid.
void qv_set_status_option(resource_entry* entry);

QN_NATIVE(qn_qv_indicated_status);
QN_NATIVE(qn_qv_hide_status);
QN_NATIVE(qn_qv_get_raw_image);
