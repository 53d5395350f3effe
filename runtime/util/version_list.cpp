/*
 * Links version records into one global list through their own `next` fields. New records go in at
 * the head, so a search meets the latest of several with the same name.
 */
#include "runtime/util/version_list.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>

version_record* version_list = nullptr;

// The record must not be on the list already: adding the head again would make it its own
// successor.
void set_version(version_record* record) {
  record->next = version_list;
  version_list = record;
}

version_record* get_version(const char* name) {
  if (name == nullptr) return version_list;
  for (version_record* record = version_list; record != nullptr; record = record->next) {
    if (record->name != nullptr && std::strcmp(record->name, name) == 0) return record;
  }
  return nullptr;
}

namespace {

void free_text(char* text) {
  if (text != nullptr) d_f_ree(text);
}

}  // namespace

void free_version(version_record* record) {
  // A freed record left on the list would be found by the next look-up.
  for (version_record** link = &version_list; *link != nullptr; link = &(*link)->next) {
    if (*link == record) {
      *link = record->next;
      break;
    }
  }
  free_text(record->name);
  free_text(record->module);
  free_text(record->notice);
  free_text(record->version);
  free_text(record->description);
  d_f_ree(record);
}
