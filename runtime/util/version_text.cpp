/*
 * Builds a list-ready version record from texts that stay the caller's, copying each one with
 * copy_str.
 */
#include "runtime/util/version_text.h"

#include "runtime/lstring.h"
#include "runtime/memory/d_alloc.h"

#include <cstring>

version_record* make_version_record(const version_text& text) {
  auto* record = static_cast<version_record*>(d_alloc(sizeof(version_record)));
  // Zeroing is what makes `next` null, the one field not assigned below.
  std::memset(record, 0, sizeof *record);
  record->name = copy_str(text.name);
  record->module = copy_str(text.module);
  record->notice = copy_str(text.notice);
  record->version = copy_str(text.version);
  record->date = text.date;
  record->description = copy_str(text.description);
  return record;
}
