// A vector resource's information schemes from its meta: each element
// ([scheme name=N card=URL onmap=URL card.type=T onmap.type=T]) enters the
// resource's scheme list, its URLs resolved against the resource's URL.
#pragma once

#include "viewer/resource/entry/resource_entry.h"

// The number of schemes entered (elements without name, card or onmap,
// or with a type other than "text/qn" and "text/xsl", are skipped, and so
// are names the resource's list holds already).
int schemes_from_meta(resource_entry* resource);
