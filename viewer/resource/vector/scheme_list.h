// A scheme list: the named pairs of information styles (one for cards, one
// for the map, each with its type) a vector resource keeps. Entries are
// found by name; inserting a known name replaces its fields in place.
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

struct scheme_entry {
  scheme_entry* next;
  l_char* name;
  std::int16_t card_type;
  std::int16_t onmap_type;
  l_char* card_url;   // null: none
  l_char* onmap_url;  // null: none
};

// Replaces the fields of the entry named `name` (types, and copies of the
// URLs), or puts a new entry at the front of the list. An empty or null
// URL is kept as none. A null name adds nothing.
void insert_scheme(scheme_entry** list, const l_char* name, int card_type, int onmap_type, const l_char* card_url,
                   const l_char* onmap_url);
// The entry of the name, or null.
const scheme_entry* find_scheme(const scheme_entry* list, const l_char* name);
// Frees every entry and empties the list.
void free_scheme_list(scheme_entry** list);
