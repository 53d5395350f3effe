// The texts of a version record as a library states them, and the record
// made from them.
#pragma once

#include "runtime/util/version_list.h"

struct version_text {
  const char* name;
  const char* module;
  const char* notice;
  const char* version;
  version_date date;
  const char* description;
};

// A new record holding debug-allocated copies of the texts, on no list
// yet (its next is null); free_version frees it.
version_record* make_version_record(const version_text& text);
