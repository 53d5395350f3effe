// The four-level, 256-way table from character codes to module lists, and
// the move-to-front choice per sequence.
#include "runtime/charset/charset.h"
#include "runtime/memory/d_alloc.h"
#include "text/lang/tr_lang.h"

namespace {

struct trl_slot;
struct trl_table {
  trl_slot* slots;  // 256
};
struct trl_slot {
  trl_table* sub;
  tr_lang_node* langs;
};

trl_table* trl_hash = nullptr;

trl_table* new_table(tr_lang_node* fill) {
  auto* t = new trl_table;
  t->slots = new trl_slot[256];
  for (int i = 0; i < 256; ++i) t->slots[i] = {nullptr, trl_copy_list(fill)};
  return t;
}

bool has_lang(tr_lang_node* list, tr_lang* lang) {
  for (; list != nullptr; list = list->next) {
    if (list->lang == lang) return true;
  }
  return false;
}

void add_lang(trl_slot* slot, tr_lang* lang) {
  if (has_lang(slot->langs, lang)) return;
  // A shared list is never changed in place: the slot gets its own node in
  // front of the shared rest.
  slot->langs = new tr_lang_node{slot->langs, lang, 1};
}

// [low, high) inside the block of `table` at this shift; codes as 64-bit so
// that the end of the code space can be named.
void insert_level(trl_table* table, std::uint64_t low, std::uint64_t high, std::uint64_t base, int shift, tr_lang* lang) {
  const std::uint64_t block = std::uint64_t{1} << shift;
  for (std::uint64_t b = low & ~(block - 1); b < high; b += block) {
    trl_slot* slot = &table->slots[(b - base) >> shift];
    const std::uint64_t lo = b > low ? b : low;
    const std::uint64_t hi = b + block < high ? b + block : high;
    if (lo == b && hi == b + block && slot->sub == nullptr) {
      add_lang(slot, lang);
      continue;
    }
    if (slot->sub == nullptr) {
      slot->sub = new_table(slot->langs);
      trl_free_list(slot->langs);
      slot->langs = nullptr;
    }
    insert_level(slot->sub, lo, hi, b, shift - 8, lang);
  }
}

}  // namespace

tr_lang_node* trl_copy_list(tr_lang_node* list) {
  if (list != nullptr) ++list->count;
  return list;
}

void trl_free_list(tr_lang_node* list) {
  while (list != nullptr && --list->count == 0) {
    tr_lang_node* next = list->next;
    delete list;
    list = next;
  }
}

void trl_insert_table(std::uint32_t low, std::uint32_t high, tr_lang* lang, int flag) {
  if (trl_hash == nullptr) trl_hash = new_table(nullptr);
  const std::uint64_t hi = high == 0 ? (std::uint64_t{1} << 32) : high;  // high 0: to the end of the space
  if (low >= hi) return;
  insert_level(trl_hash, low, hi, 0, 24, lang);
  if (flag != 0) {
    for (std::uint64_t c = low; c < hi; ++c) {
      int count = 0;
      l_char* all = get_all_l_char(&count, static_cast<l_char>(c));
      for (int i = 0; all != nullptr && i < count; ++i) {
        const auto e = static_cast<std::uint32_t>(all[i]);
        insert_level(trl_hash, e, std::uint64_t{e} + 1, 0, 24, lang);
      }
      if (all != nullptr) d_f_ree(all);
    }
  }
}

tr_lang* trl_get_lang(tr_lang_node** used, std::uint32_t code) {
  if (trl_hash == nullptr) return nullptr;
  trl_table* t = trl_hash;
  trl_slot* slot = nullptr;
  for (int shift = 24; shift >= 0; shift -= 8) {
    slot = &t->slots[(code >> shift) & 0xff];
    if (slot->sub == nullptr) break;
    t = slot->sub;
  }
  if (slot->langs == nullptr) return nullptr;
  if (used == nullptr) return slot->langs->lang;
  for (tr_lang_node** at = used; *at != nullptr; at = &(*at)->next) {
    if (has_lang(slot->langs, (*at)->lang)) {
      tr_lang_node* node = *at;
      *at = node->next;
      node->next = *used;
      *used = node;
      return node->lang;
    }
  }
  *used = new tr_lang_node{*used, slot->langs->lang, 1};
  return slot->langs->lang;
}

tr_lang* _tr_search_lang(tr_sequence* s, const tr_char_element* c) {
  if (c->size < 0) return &black_box_render;  // only a real embedded object
  // The converters' code for an unconvertible character is text here: it
  // is laid out (and drawn as a substitute) by the default module.
  if (c->code == TR_OBJECT_CODE) return default_tr_lang;
  tr_lang* lang = trl_get_lang(&s->langs_used, c->code);
  return lang != nullptr ? lang : default_tr_lang;
}
