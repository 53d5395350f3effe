// The coordinate-system ring of a radar: reference-counted nodes of URL
// pairs with eight sample points and resolutions each in base coordinates,
// recycled oldest first, and the admission of a URL pair.
#pragma once

#include "viewer/radar/radar.h"

// A node under construction (use -1) linked as newest, or null when all 99
// are in use (nothing to recycle).
radar_crd* new_radar_crd(radar* r);
radar_crd* _new_radar_crd(radar* r);
radar_crd* _free_radar_crd(radar* r, radar_crd* node);
void _flush_radar_crd(radar_crd* node);
void flush_radar_crd(radar_crd* node);
void _wait_radar_crd(radar_crd* node);
radar_crd* _search_radar_crd(radar* r, const l_char* crd_url, const l_char* object_url, int wait);
radar_crd* search_radar_crd(radar* r, const l_char* crd_url, const l_char* object_url, int wait);
// The node's eight points and resolutions (entries of the radar's tables).
qz_point* crd_points_of(radar* r, const radar_crd* node);
float* crd_resos_of(radar* r, const radar_crd* node);
// Live nodes of the ring, newest first (tests, tools).
int crd_live_count(radar* r);

// Pixels per radian beyond which a globe stops being the only base.
constexpr double kLimitPerRadian = 800.0;
// The coordinate system's limit resolution: kLimitPerRadian in its own
// resolution unit (on a globe whose units know no angle, through its
// equatorial radius); 0, no limit, when the units cannot express it.
float crd_limit_reso(const resource_entry* crd);

// Geometry of a node held exclusively (use -1), for the radar's base URL:
// 0 or a negative code; called without radar_lock.
int set_ptr_list(radar* r, int session, radar_crd* node);

// Codes of _insert_radar_url beyond the geometry's: no free node.
constexpr int kInsertNoNode = -8;
// Admits a URL pair and files it under the query thread's matrices: 1 an
// existing node for the pair, 2 the coordinate system's own node, 0 a new
// node, or a negative code. Called without radar_lock (it waits on loads
// and routes); it takes the base-URL read lock for its whole run.
int _insert_radar_url(radar* r, std::int32_t query_thread_id, int session, const l_char* crd_url,
                      const l_char* object_url);
