// A coordinate in its description file. The entry holds only a
// coordinate's link rings so far, not its class ids, forms and texts; a
// coordinate is therefore not written (a later run fetches it again).
#include "viewer/resource/serialise/rs_types.h"

recordlist* rs_save_coordinate(const resource_entry*) { return nullptr; }
