// The acceptance of a resource's meta form and the status header.
#pragma once

#include "viewer/resource/entry/resource_entry.h"

// Sets the entry's unit from its meta form (the coordinate units install
// it); without one the unit stays as it is.
using meta_unit_setup_fn = void (*)(resource_entry* entry, qn_sexp* meta);
extern meta_unit_setup_fn meta_unit_setup;

// Reads the v element's resolution range into the entry; null or an
// error value.
qn_sexp* set_visible_resolution(resource_entry* entry, qn_sexp* v_element);
// Records the first bib element of the meta into the entry's bib list.
void set_bib(resource_entry* entry, qn_sexp* meta);
