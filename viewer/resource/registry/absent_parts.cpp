// Stand-ins for the parts of the resource model that start up through
// init_resource but may not be linked into a program: coordinate units
// and resources, the loader, routing, the matrices and the resource
// cache. This library is linked after every other one, so the linker
// takes a part's own definition whenever the program has it; all are
// weak besides, so that the two never clash.
#include "lang/values/value.h"

struct resource_entry;
struct LOAD_RESOURCE_WORK;

[[gnu::weak]] void init_coordinate_unit() {}
[[gnu::weak]] void init_coordinate() {}
[[gnu::weak]] void init_load_resource() {}
[[gnu::weak]] void init_routing() {}
[[gnu::weak]] void init_rcache() {}
[[gnu::weak]] void init_matrix() {}

// Without coordinate resources a coordinate entry keeps its common part
// only: the creator accepts the meta and adds nothing.
[[gnu::weak]] qn_sexp* qv_new_coordinate(resource_entry*, qn_sexp*, int) { return nullptr; }
// Without the loader's extension steps a coordinate asks for its
// children index and takes nothing from it.
[[gnu::weak]] const char* loading_coord(int, LOAD_RESOURCE_WORK*) { return "children"; }
[[gnu::weak]] int setup_coord(LOAD_RESOURCE_WORK*) { return 0; }
