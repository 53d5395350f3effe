// The points of a pyramid resource filed by the tile that owns them, so
// that discarding a tile gives its points (and the polygons they leave
// empty) back to the object memory.
#pragma once

struct resource_entry;
struct draw_matrix;
struct object_point;

// Files a point just made by the reply to `requested`'s request: onto the
// tile of the point's high level containing it, or, when that tile does
// not exist (a point on the upper edge of the tile asked for, which the
// server sends with it), onto the tile or ancestor of `requested` at that
// level. A point of no level of the chain stays unfiled. Under dm_lock.
void file_tile_point(resource_entry* resource, draw_matrix* requested, object_point* point);

// Removes the tile's points from their polygons under the resource's pdb
// lock; a polygon whose ring is left empty is freed unless a draw pass
// holds it. The tile's point list ends empty. The objects a QN tile made
// are freed too. False, changing nothing, while a draw pass holds one of
// the tile's objects (it draws them without the pdb lock): the tile
// stays for a later scan.
bool scan_dm_point_list(draw_matrix* tile);
