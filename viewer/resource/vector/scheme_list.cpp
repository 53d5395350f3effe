/*
 * Keeps a singly linked list whose entries own copies of their name and URLs. Insertion looks the
 * name up first, so a list built through it holds a name once, and freeing takes entries off the
 * head until the list is null.
 */
#include "viewer/resource/vector/scheme_list.h"

#include "runtime/memory/d_alloc.h"

namespace {

l_char* copy_url(const l_char* text) { return text != nullptr && *text != 0 ? ll_copy_str(text) : nullptr; }

void free_text(l_char** text) {
  if (*text != nullptr) d_f_ree(*text);
  *text = nullptr;
}

}  // namespace

const scheme_entry* find_scheme(const scheme_entry* list, const l_char* name) {
  if (name == nullptr) return nullptr;
  for (; list != nullptr; list = list->next)
    if (l_strcmp(list->name, name) == 0) return list;
  return nullptr;
}

void insert_scheme(scheme_entry** list, const l_char* name, int card_type, int onmap_type, const l_char* card_url,
                   const l_char* onmap_url) {
  if (name == nullptr) return;
  auto* entry = const_cast<scheme_entry*>(find_scheme(*list, name));
  if (entry == nullptr) {
    // The zeroed entry starts with null URLs, which lets the replacement steps below treat new and
    // known entries alike.
    entry = static_cast<scheme_entry*>(d_calloc(1, sizeof(scheme_entry)));
    entry->name = ll_copy_str(name);
    entry->next = *list;
    *list = entry;
  }
  entry->card_type = static_cast<std::int16_t>(card_type);
  entry->onmap_type = static_cast<std::int16_t>(onmap_type);
  // Copies first: a URL may be the entry's own text.
  l_char* card = copy_url(card_url);
  l_char* onmap = copy_url(onmap_url);
  // The old texts go only now that both copies exist.
  free_text(&entry->card_url);
  free_text(&entry->onmap_url);
  entry->card_url = card;
  entry->onmap_url = onmap;
}

void free_scheme_list(scheme_entry** list) {
  while (scheme_entry* entry = *list) {
    *list = entry->next;
    // The head has already moved on, so nothing reads the entry after it is freed.
    free_text(&entry->name);
    free_text(&entry->card_url);
    free_text(&entry->onmap_url);
    d_f_ree(entry);
  }
}
