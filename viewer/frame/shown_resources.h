// Which resources the open frames show: a layer's own resource and every
// resource below it through the coordinate systems' child links. The tile
// loading asks it, so that the tiles of a resource go once the last frame
// showing it has closed.
#pragma once

struct resource_entry;

// True while a new or open frame has a layer (not being removed) whose
// resource is `resource` or reaches it through child links. Takes each
// frame's lock, then res_lock, never both at once.
bool frame_shows_resource(resource_entry* resource);
