// Stand-ins for parts that start up through init_resource but are not
// linked into this program yet: the raster matrices. This library is
// linked after every other one, so the linker takes a part's own
// definition whenever the program has it; the stand-ins are weak besides,
// so that the two never clash.

[[gnu::weak]] void init_matrix() {}
