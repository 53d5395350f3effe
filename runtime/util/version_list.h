// The list of module version records, newest first.
#pragma once

#include <cstdint>

struct version_date {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
};

// The five strings are debug-allocated byte strings (any may be null).
struct version_record {
  char* name;
  char* module;
  char* notice;
  char* version;
  version_date date;
  version_record* next;
  char* description;
};

extern version_record* version_list;

// Puts the record at the head of the list.
void set_version(version_record* record);
// The first record whose name equals `name` byte for byte; the head of the
// list for a null name; null when none matches.
version_record* get_version(const char* name);
// Frees the record's strings and the record, first taking it off the list
// when it is on it.
void free_version(version_record* record);
