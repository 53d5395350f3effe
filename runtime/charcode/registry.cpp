/*
 * Keeps the code managers and their alternative names in two linked lists and finds a manager by
 * name, lccode or the codes it carries. init_longchar fills both lists, and the searches that walk
 * them find nothing before that. Entries are appended at the tail and searched from the head, so
 * the earlier one wins. Searches by name or lccode try the managers before the alternative names.
 */
#include "runtime/charcode/code_manager.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>
#include <initializer_list>

code_manager* std_cm = &sjis_cm;
code_manager* code_list_head = nullptr;
code_manager* code_list_tail = nullptr;
code_abb* abb_head = nullptr;
code_abb* abb_tail = nullptr;

namespace {

constexpr int kNameSize = 32;

// An upper-cased (a-z only) copy of name cut to the record's name size.
void upper_name(const char* name, char (&out)[kNameSize]) {
  int i = 0;
  // Stops at 31 characters, which leaves a place for the zero.
  for (; i < kNameSize - 1 && name[i] != 0; ++i) {
    const char c = name[i];
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out[i] = 0;
}

// True when name fits a record's name field and equals it.
bool same_name(const char (&field)[kNameSize], const char* name) {
  return std::strlen(name) < kNameSize && std::strcmp(field, name) == 0;
}

}  // namespace

void insert_code_list(code_manager* cm) {
  // The new tail must end the list, so a manager already linked must not be inserted again: that
  // would cut off those behind it.
  cm->next = nullptr;
  if (code_list_tail == nullptr) {
    code_list_head = cm;
  } else {
    code_list_tail->next = cm;
  }
  code_list_tail = cm;
}

void insert_code_abb(const char* name, l_char lccode, code_manager* cm) {
  code_abb* abb = static_cast<code_abb*>(d_alloc(sizeof(code_abb)));
  abb->next = nullptr;
  std::strncpy(abb->name, name, kNameSize - 1);
  // strncpy writes no zero when the name fills all 31 places.
  abb->name[kNameSize - 1] = 0;
  abb->cm = cm;
  abb->lccode = lccode;
  if (abb_tail == nullptr) {
    abb_head = abb;
  } else {
    abb_tail->next = abb;
  }
  abb_tail = abb;
}

code_manager* get_default_cm() { return &sjis_cm; }

void init_longchar() {
  // Makes repeated calls harmless. A list with anything in it counts as set up, so
  // insert_code_list must not be called before the first call here.
  if (code_list_head != nullptr) return;
  for (code_manager* cm : {&ascii_cm, &sjis_cm, &jis_cm, &euc_cm, &int_cm, &utf8_cm, &utf16_cm, &ucs4_cm}) {
    insert_code_list(cm);
  }
  insert_code_abb("SHIFT-JIS", sjis_cm.lccode, &sjis_cm);
  // The C library's converters call UCS-4 with a byte-order mark UTF-32.
  insert_code_abb("UTF-32", ucs4_cm.lccode, &ucs4_cm);
  std_cm = get_default_cm();
}

// Only the asked name is upper-cased, so a manager or alternative name registered with lower-case
// letters is not found here.
code_manager* search_cm(const char* name) {
  if (name == nullptr) return nullptr;
  if (std::strlen(name) >= kNameSize) return nullptr;
  char upper[kNameSize];
  upper_name(name, upper);
  for (code_manager* cm = code_list_head; cm != nullptr; cm = cm->next) {
    if (std::strcmp(cm->name, upper) == 0) return cm;
  }
  for (code_abb* abb = abb_head; abb != nullptr; abb = abb->next) {
    if (std::strcmp(abb->name, upper) == 0) return abb->cm;
  }
  return nullptr;
}

// Compares the name as given: "utf-32" reaches the "UTF-32" entry through search_cm but not
// through this search.
l_char search_lccode(const char* name) {
  if (name == nullptr) return LC_NONE;
  for (code_manager* cm = code_list_head; cm != nullptr; cm = cm->next) {
    if (same_name(cm->name, name)) return cm->lccode;
  }
  for (code_abb* abb = abb_head; abb != nullptr; abb = abb->next) {
    if (same_name(abb->name, name)) return abb->lccode;
  }
  return LC_NONE;
}

code_manager* search_cm_by_lccode(l_char lccode) {
  for (code_manager* cm = code_list_head; cm != nullptr; cm = cm->next) {
    if (cm->lccode == lccode) return cm;
  }
  for (code_abb* abb = abb_head; abb != nullptr; abb = abb->next) {
    if (abb->lccode == lccode) return abb->cm;
  }
  return nullptr;
}

// The ranges of different encodings overlap, ASCII being in the Japanese ones too, so list order
// decides which manager is returned.
code_manager* search_cm_by_main_code(l_char code) {
  for (code_manager* cm = code_list_head; cm != nullptr; cm = cm->next) {
    if (in_code_ranges(code, cm->main_code)) return cm;
  }
  return nullptr;
}

code_manager* get_encoding(const l_char* name) {
  if (name == nullptr) return nullptr;
  // Upper-cased a-z; any code outside ASCII makes the name unknown.
  char upper[kNameSize];
  int i = 0;
  for (; name[i] != 0; ++i) {
    // The zero test comes first, so a name of exactly 31 characters passes and a 32nd character
    // rejects it.
    if (i == kNameSize - 1 || name[i] <= 0 || name[i] >= 0x80) return nullptr;
    const char c = static_cast<char>(name[i]);
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  upper[i] = 0;
  // These names are fixed here and the lists are not consulted, so this works before init_longchar
  // too.
  if (std::strcmp(upper, "SHIFT_JIS") == 0 || std::strcmp(upper, "SHIFT-JIS") == 0) return &sjis_cm;
  if (std::strcmp(upper, "EUC") == 0 || std::strcmp(upper, "EUC-JP") == 0) return &euc_cm;
  if (std::strcmp(upper, "JIS") == 0) return &jis_cm;
  return nullptr;
}
