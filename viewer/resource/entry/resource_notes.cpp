// Bib lists and notes of resource entries.
#include "viewer/resource/entry/resource_entry.h"

#include "runtime/memory/d_alloc.h"

namespace {

const l_char kText[] = {'t', 'e', 'x', 't', 0};
const l_char kEmpty[] = {0};

l_char* copy_or_null(const l_char* text) { return text != nullptr ? ll_copy_str(text) : nullptr; }

// A null text compares equal to an empty one.
int compare_text(const l_char* a, const l_char* b) { return l_strcmp(a != nullptr ? a : kEmpty, b != nullptr ? b : kEmpty); }

}  // namespace

// Indexed by resource_status, so the order must follow the values 0, 1 and 2.
const char* const status_msg_table[3] = {"idle", "load", "error"};

int compare_bib_entry(const bib_entry* a, const bib_entry* b) {
  if (a->level != b->level) return a->level < b->level ? -1 : 1;
  // All four comparisons are made before the loop starts; the first that is not zero decides.
  for (int c : {compare_text(a->name_space, b->name_space), compare_text(a->name, b->name),
                compare_text(a->type, b->type), compare_text(a->data, b->data)})
    if (c != 0) return c;
  return 0;
}

// No text of the new entry stays null, which lets free_bib_list release all four unchecked.
bib_entry* new_bib_entry(int level, const l_char* name_space, const l_char* name, const l_char* type,
                         const l_char* data) {
  auto* entry = static_cast<bib_entry*>(d_calloc(1, sizeof(bib_entry)));
  entry->level = level;
  entry->name_space = ll_copy_str(name_space != nullptr ? name_space : kEmpty);
  entry->name = ll_copy_str(name != nullptr ? name : kEmpty);
  entry->type = ll_copy_str(type != nullptr ? type : kText);
  entry->data = ll_copy_str(data != nullptr ? data : kEmpty);
  return entry;
}

bib_entry* insert_bib_list(bib_entry* list, bib_entry* entry) {
  // Works on the pointer that leads to an entry, so a new head needs no special case. With levels
  // 0 and 2 in the list, an entry of level 1 stops at the 2 and goes in front of it; an equal
  // entry goes before the one already there.
  bib_entry** at = &list;
  while (*at != nullptr && compare_bib_entry(*at, entry) < 0) at = &(*at)->next;
  entry->next = *at;
  *at = entry;
  return list;
}

bib_entry* copy_bib_list(const bib_entry* list) {
  bib_entry* head = nullptr;
  // Appending at the tail keeps the sorted order without comparing again.
  bib_entry** tail = &head;
  for (; list != nullptr; list = list->next) {
    *tail = new_bib_entry(list->level, list->name_space, list->name, list->type, list->data);
    tail = &(*tail)->next;
  }
  return head;
}

void free_bib_list(bib_entry* list) {
  while (list != nullptr) {
    // Saved first, because the entry is gone by the end of the pass.
    bib_entry* next = list->next;
    d_f_ree(list->name_space);
    d_f_ree(list->name);
    d_f_ree(list->type);
    d_f_ree(list->data);
    d_f_ree(list);
    list = next;
  }
}

void set_note(resource_entry* entry, int kind, const l_char* image, std::uint32_t fill, std::uint32_t line,
              const l_char* data, const l_char* url) {
  auto* note = static_cast<resource_note*>(d_calloc(1, sizeof(resource_note)));
  note->kind = kind;
  // Image, data and url stay null when not given, so free_note_list has to test each one before
  // freeing it.
  note->image = copy_or_null(image);
  note->fill = fill;
  note->line = line;
  note->data = copy_or_null(data);
  note->url = copy_or_null(url);
  note->next = entry->notes;
  entry->notes = note;
}

void free_note_list(resource_note* list) {
  while (list != nullptr) {
    resource_note* next = list->next;
    for (l_char* t : {list->image, list->data, list->url})
      if (t != nullptr) d_f_ree(t);
    d_f_ree(list);
    list = next;
  }
}
