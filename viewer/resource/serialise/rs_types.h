// What the type-specific parts of the description file share.
#pragma once

#include "store/recordlist/recordlist.h"
#include "viewer/resource/entry/resource_entry.h"

// A coordinate's record list, or null when it is not to be written.
recordlist* rs_save_coordinate(const resource_entry* entry);
