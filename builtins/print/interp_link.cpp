/*
 * Holds the installed link as a bare pointer, uncopied; null means none.
 */
#include "builtins/print/interp_link.h"

namespace {

const print_interp_link* g_link = nullptr;

}  // namespace

void set_print_interp_link(const print_interp_link* link) { g_link = link; }
const print_interp_link* get_print_interp_link() { return g_link; }
