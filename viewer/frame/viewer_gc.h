// The viewer's part of a collection besides the locks and roots its
// modules register themselves (the tile matrices' lock and pending
// replies), and two small builtins of the viewer: "qv-goto-point", which
// centres a frame on a point of a resource, and "set-visible-resolution",
// which sets the resolution from which a resource is shown.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstdint>

// Registers dm_lock as the collector's drawing lock (taken after the
// resource locks) and the tile matrices' root, and tells the tile loading
// which resources the frames show. Once; later calls change nothing.
void init_viewer_gc();

// Binds "qv-goto-point" in the environment: a special form of exactly 5
// elements, (qv-goto-point URL (X Y) ANGLE RESOLUTION), with the optional
// attribute flame-id.
void init_qv_goto_point(qnisp_env* env);
// Binds "set-visible-resolution" (evaluated, exactly 2 elements) in a
// resource tag environment.
void init_set_visible_resolution(qnisp_env* env);

// Where the go-to lands; tests replace it (default wf_goto_point).
struct daviri_flame;
extern std::int32_t (*qv_goto_point_target)(daviri_flame* frame, const l_char* url, float x, float y, float angle,
                                            float resolution);
