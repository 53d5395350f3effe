// Language modules: the record, their rules, the code-to-module trie, the
// per-sequence move-to-front list and the engine's start.
#pragma once

#include "text/sequence/tr_types.h"

struct tr_ja_rules {
  std::int32_t directions;  // 0: the default 5
  l_char* line_end;         // characters after which a line must not end
  l_char* line_top;         // characters with which a line must not begin
};

struct tr_en_rules {
  l_char* space;
  l_char* delimiter;
};

struct tr_lang {
  char name[4];
  std::int16_t direction;
  std::int16_t subdir;
  void (*setup)(tr_lang* lang, int mode, const void* rules);
  void* (*get)(tr_lang* lang, void* rules);
  void (*free_work)(void* rules);
  void (*make)(tr_result* r, tr_sequence* s, tr_char_info* ci);
  void* rules;
  tr_lang* next;
};

struct tr_lang_node {
  tr_lang_node* next;
  tr_lang* lang;
  std::int32_t count;
};

extern tr_lang ja_render;
extern tr_lang en_render;
extern tr_lang ctl_render;
extern tr_lang black_box_render;
extern tr_lang* default_tr_lang;
extern tr_lang* tr_lang_list;

// 0 when the table holds the code or one equivalent to it.
int in_table(std::uint32_t code, const l_char* table);

void trl_insert_table(std::uint32_t low, std::uint32_t high, tr_lang* lang, int flag);
tr_lang* trl_get_lang(tr_lang_node** used, std::uint32_t code);
// The module for a character of a sequence (the default when none).
tr_lang* _tr_search_lang(tr_sequence* s, const tr_char_element* c);
tr_lang_node* trl_copy_list(tr_lang_node* list);
void trl_free_list(tr_lang_node* list);

// Creates text_render_lock, fills the trie and gives every module its
// (empty) rules; makes the writing style "DefaultStyle" when none exists.
void init_text_render();

// The rules copies.
tr_ja_rules* ja_rules_copy(const tr_ja_rules* r);
tr_en_rules* en_rules_copy(const tr_en_rules* r);
