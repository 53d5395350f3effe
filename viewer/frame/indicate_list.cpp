/*
 * Keeps a linked list of entries found by URL text, each owning its URL and unit text but only
 * pointing at resources. Insertion returns an existing entry or appends a zeroed one, so a URL is
 * entered once through it; copying duplicates the owned texts, and freeing releases them.
 */
#include "viewer/frame/indicate_list.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/lstring.h"

indicate_entry* _search_indicate(indicate_entry* list, const url_t* url) {
  for (; list != nullptr; list = list->next)
    if (url_cmp_str(&list->url, url) == 0) return list;
  return nullptr;
}

indicate_entry* _insert_indicate(indicate_entry** head, const url_t* url) {
  indicate_entry** link = head;
  for (; *link != nullptr; link = &(*link)->next)
    if (url_cmp_str(&(*link)->url, url) == 0) return *link;
  auto* made = static_cast<indicate_entry*>(d_calloc(1, sizeof(indicate_entry)));
  copy_url(&made->url, url);
  *link = made;
  return made;
}

indicate_entry* _copy_indicate(const indicate_entry* list) {
  indicate_entry* copy = nullptr;
  for (; list != nullptr; list = list->next) {
    auto* made = static_cast<indicate_entry*>(d_calloc(1, sizeof(indicate_entry)));
    *made = *list;
    // The assignment above copied the URL's pointers too; clearing them first keeps copy and
    // original from sharing text.
    zero_url(&made->url);
    copy_url(&made->url, &list->url);
    made->unit = list->unit != nullptr ? ll_copy_str(list->unit) : nullptr;
    made->next = copy;
    copy = made;
  }
  return copy;
}

void free_indicate(indicate_entry* list) {
  while (list != nullptr) {
    indicate_entry* next = list->next;
    free_url(&list->url);
    if (list->unit != nullptr) d_f_ree(list->unit);
    d_f_ree(list);
    list = next;
  }
}
