// The engine's start: the character table that maps codes to modules, the
// modules' empty rules, and the default writing style.
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/lock.h"
#include "runtime/style/style.h"
#include "text/lang/tr_lang.h"
#include "text/sequence/tr_sequence.h"

#include <cstring>

tr_lang* tr_lang_list = nullptr;

namespace {

struct sub_row {
  std::uint32_t low, high;
  tr_lang* lang;
};

// Japanese within Unicode: CJK punctuation, kana, CJK symbols, ideographs
// and forms, and the full-width forms (so that the ideographic full stop
// and comma of UTF-8 text are Japanese like the text around them).
const sub_row unicode_ja[] = {
    {0x3000, 0x3040, &ja_render},   {0xff00, 0xfff0, &ja_render},
    {0x3040, 0x30a0, &ja_render},   {0x30a0, 0x3100, &ja_render},   {0x31f0, 0x3200, &ja_render},
    {0x3200, 0x3300, &ja_render},   {0x3300, 0x3400, &ja_render},   {0x3400, 0x4dc0, &ja_render},
    {0x4e00, 0x9fb0, &ja_render},   {0xf900, 0xfb00, &ja_render},   {0xfe30, 0xfe50, &ja_render},
    {0x20000, 0x2a6e0, &ja_render}, {0x2f800, 0x2fa20, &ja_render}, {0, 0, nullptr},
};

struct char_row {
  std::uint32_t code, mask;
  tr_lang* lang;
  const sub_row* sub;
};

// Unicode scalar values are the codes from 0 up (block mask 0x80000000);
// the 16-bit Unicode set 0xC006 carries the same sub-table.
const char_row tr_l_char_table[] = {
    {0x0000000a, 0xffffffff, &ctl_render, nullptr},
    {0x0000000d, 0xffffffff, &ctl_render, nullptr},
    {0x00000000, 0x80000000, nullptr, unicode_ja},
    {0xc0060000, 0xffff0000, nullptr, unicode_ja},
    {0xe0000100, 0xffffff00, &ja_render, nullptr},
    {0xc0010000, 0xffff0000, &ja_render, nullptr},
    {0xc0030000, 0xffff0000, &ja_render, nullptr},
    {0xc0040000, 0xffff0000, &ja_render, nullptr},
    {0xc0050000, 0xffff0000, &ja_render, nullptr},
    {0xc0220000, 0xffff0000, &ja_render, nullptr},
    {0xc0020000, 0xffff0000, &ja_render, nullptr},
    {0x81000000, 0xff000000, &ja_render, nullptr},
    {0xdfffffff, 0xffffffff, &black_box_render, nullptr},
    {0, 0, nullptr, nullptr},
};

void init_lang(tr_lang* lang) {
  if (lang->setup == nullptr) return;
  tr_system_lock();
  bool known = false;
  for (tr_lang* l = tr_lang_list; l != nullptr; l = l->next) known |= std::strncmp(l->name, lang->name, 4) == 0;
  if (!known) {
    lang->setup(lang, 1, nullptr);
    lang->next = tr_lang_list;
    tr_lang_list = lang;
  }
  tr_system_unlock();
}

bool started = false;

l_char* lname(const char* text) { return _l_string_2(&ascii_cm, text); }

}  // namespace

void init_text_render() {
  init_tr_locks();
  if (started) return;
  started = true;
  for (const char_row* row = tr_l_char_table; row->mask != 0; ++row) {
    const std::uint32_t span = ~row->mask;
    if (row->lang != nullptr) {
      init_lang(row->lang);
      trl_insert_table(row->code, row->code + span + 1, row->lang, 0);
    }
    for (const sub_row* sub = row->sub; sub != nullptr && sub->low != sub->high; ++sub) {
      if ((sub->low & row->mask) != 0 || (sub->high & row->mask) != 0) continue;
      init_lang(sub->lang);
      trl_insert_table(row->code | sub->low, row->code | sub->high, sub->lang, 0);
    }
  }
  init_lang(default_tr_lang);
  if (get_ws(lname("DefaultStyle")) == nullptr) {
    // Latin text in the sans face, everything else (Japanese first) in the
    // Japanese face.
    const font_pri_name latin[] = {{lname("DejaVu Sans"), LC_NONE, LC_NONE, -1, -1, WS_NEARLY},
                                   {lname("IPAGothic"), LC_NONE, LC_NONE, -1, -1, WS_NEARLY},
                                   {nullptr, 0, 0, 0, 0, 0}};
    const font_pri_name ja[] = {{lname("IPAGothic"), LC_NONE, LC_NONE, -1, -1, WS_NEARLY}, {nullptr, 0, 0, 0, 0, 0}};
    new_ws(lname("DefaultStyle"), latin, ja, nullptr, nullptr, nullptr);
  }
}
