// Map resources: the data of a map entry, the builders that add control
// points, triangles, an outside transform or a rotation and derive the
// parameter set of each direction, and the removal of a map's link
// between two coordinate entries.
//
// The builders change a map under res_lock; map_lock guards the release
// of its parameter sets and points on reload and the conversions through
// triangle sets, which reorder the triangle lists.
#pragma once

#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/maps/map_types.h"

constexpr int kLockNumberMap = 400;
extern SEM* map_lock;
// Creates map_lock (and res_lock) once; later calls change nothing.
void init_map_locks();

// Empty control-point ring, both parameter kinds 0, no URLs or units.
void init_map_data(map_data* map);
// Releases the control points, both parameter sets, the URLs and units.
void free_map_data(map_data* map);
// Releases a triangle set's list; every set becomes kind 0.
void free_map_parameter(map_parameter* set);

// The creation steps a map entry goes through before its document runs.
// Mode 1 (reload) first releases the parameter sets and control points
// under map_lock; modes other than 0 and 1 change nothing. The source and
// destination texts are resolved against the entry URL. Null on success,
// else the failure text: "src/dest" when either text is missing or does
// not compose into a URL.
const char* map_setup(resource_entry* entry, int mode, const l_char* source, const l_char* destination);

// Fills a map end's unit record for its coordinate URL (the coordinate
// units install it). Without one, or when it leaves the record without a
// base-unit URL, the end is given base "base" and unit "m" in the built-in
// unit environment, and the entry the defaulted-unit flag.
using map_unit_setup_fn = void (*)(c_unit* unit, const l_char* url);
extern map_unit_setup_fn map_unit_setup;

// The map type's creator: (entry, meta form, mode) with mode 0 new, 1
// reload (parameters and points released first), 2 keep (nothing
// changes). Reads "src" and "dest" of the meta, resolves them against the
// entry URL and sets up both ends' units. Null, or the error value
// 0x80040503 from "qv-new-resource(coordinate)" at the meta with
// ("invalid subtype in the meta info" TEXT "argument"), TEXT one of
// "src/dest", "src/uenv cannot read", "dest/uenv cannot read".
qn_sexp* qv_new_map(resource_entry* entry, qn_sexp* meta, int mode);

// Adds a control point (ids are copied) as the newest and derives both
// parameter sets anew. 0, or -1 without change when a coordinate is not
// finite (no transform can be derived from it).
int map_add_point(resource_entry* entry, const l_char* id, qz_point source, qz_point destination);
// Derives both parameter sets from the newest control points, unless the
// forward set is a triangle set.
void set_param(map_data* map);

enum map_build_result : int {
  kMapBuilt = 0,
  kMapUndefinedPoint = 1,    // a triangle names an id no control point has
  kMapInvalidTriangle = 2,   // collinear or coincident triangle points
  kMapSingularTransform = 3, // an outside transform without an inverse
  kMapNoControlPoint = 4,    // a rotation with nothing to anchor it
};

// Adds one triangle to each direction, over three control points named by
// id (exact text comparison). Fails without change.
map_build_result map_add_triangle(resource_entry* entry, const l_char* id1, const l_char* id2,
                                  const l_char* id3);
// The forward outside transform becomes t and the reverse one its inverse.
// Fails without change when t cannot be inverted.
map_build_result map_set_horizontal_affen(resource_entry* entry, const affen2d& t);
// Both directions become rotations by degrees about the newest control
// point (reverse by -degrees). Without a control point nothing changes.
map_build_result map_set_angle(resource_entry* entry, float degrees);
void set_param_angle(map_data* map, float degrees);

// The rotation by degrees about p that takes p onto q.
void get_rol_matrix(affen2d* out, qz_point p, qz_point q, float degrees);
// The inverse transform; 0, or -1 when the matrix is singular (out is then
// not written).
int inverse_affen(affen2d* out, const affen2d& t);
// Called after every change of the parameters; returns 0.
int set_reload(resource_entry* entry);

// Triangle-set helpers.
void set_triangle_minrect(map_triangle* triangle);
void set_outside(map_parameter* set, const map_triangle* triangle);
// The triangle with the median resolution factor (null for an empty set).
map_triangle* get_middle(const map_parameter* set);
// Merges the sorted runs [start, start+width) and [start+width,
// start+2 width) of source into target (at most count elements in all);
// on equal factors the right run's element comes first.
void marge(map_triangle** source, map_triangle** target, int start, int width, int count);

// Removes the link one map made between two coordinate entries: the first
// child link of destination whose source is `source`, and the first parent
// link of source whose destination is `destination`. A null end skips the
// step that needs it; a destination that is not a coordinate stops the
// program.
void free_mapping_from_sd(resource_entry* source, resource_entry* destination);
