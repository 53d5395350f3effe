// A resource entry in the resource cache's description file (".inf"): the
// record list an entry of each type is written as, and the entry rebuilt
// and registered from it on a later run. The record layouts are those of
// store/rcache/rs_records.h.
#pragma once

#include "store/rcache/rs_cache.h"
#include "store/recordlist/recordlist.h"
#include "viewer/resource/entry/resource_entry.h"

#include <string>

// The entry's record list, in host order, or null when the entry is not to
// be written (a map with a triangle that has no partner). A type outside
// 1 to 4 stops the program.
recordlist* rs_entry_records(const resource_entry* entry);
// The bytes of the entry's description file: 0, or -1 (nothing to write).
int _save_resource_to_cache(const resource_entry* entry, std::string* bytes);

// Rebuilds an entry from a converted record list and registers it: flags
// as stored with 0x4 and 0x100 cleared and 0x10 set, the cache file id
// from the request, bit 0 of the request's result flags for a map (its
// units still need their set-up). The whole list is checked before the
// entry is registered: a missing status record, an unknown resource record
// or any required piece or record missing gives null and registers
// nothing.
resource_entry* rs_rebuild_entry(recordlist* first, rs_cache_request* request);
// The same from the file at the path; null when it is missing or damaged.
resource_entry* _load_resource_from_cache(const std::string& path, rs_cache_request* request);
// The same from a description file's bytes, read already.
resource_entry* _load_resource_from_bytes(const std::string& bytes, rs_cache_request* request);

// Installs the two directions as the resource cache's entry codec.
void install_rs_entry_codec();
