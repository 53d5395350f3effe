/*
 * Starts the engine, builds sequences and reads the layout back as text for the tests. Each helper
 * expects to run inside in_engine(), which brings the libraries up and runs the test body in a
 * task. A test usually makes a sequence with one box, appends text and waits for the layout to
 * settle before it calls lines_of(). The two rule setters change modules shared by the whole
 * process, so a test has to put them back.
 */
#include "tests/text/text_support.h"

#include "runtime/font/font_engine.h"
#include "runtime/charcode/code_manager.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "text/html/tr_html.h"

#include <gtest/gtest.h>

namespace text_test {

void in_engine(const std::function<void()>& body) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([&] {
    // The engine is started once per process, inside the first task that needs it. Later calls go
    // straight to the body.
    static bool started = false;
    if (!started) {
      init_wct();
      init_platform_font_engine();
      set_ws_locale("ja");
      init_text_render();
      init_tr_html();
      started = true;
    }
    body();
  }));
}

lc_writing_style* default_style() { return get_ws(_l_string_2(&ascii_cm, "DefaultStyle")); }

std::vector<std::uint32_t> codes(const std::u32string& s) { return {s.begin(), s.end()}; }

tr_sequence* sequence_with_box(int max_line, int max_doc, std::int32_t direction) {
  tr_sequence* s = tr_new_sequence(&string_pic_op, 3, nullptr);
  tr_box_param p{};
  // The defaults are filled in first because they would overwrite the direction set next.
  _tr_set_default_lattr(&p.lattr);
  p.lattr.direction = static_cast<std::int16_t>(direction);
  p.max_line = max_line;
  p.max_doc = max_doc;
  tr_new_box(s, nullptr, &p);
  return s;
}

void append(tr_sequence* s, const std::u32string& text, int size) {
  tr_ptr out;
  std::vector<std::uint32_t> c = codes(text);
  tr_lock(s);
  tr_char_buf* last = tr_last_buf(s);
  tr_unlock(s);
  // An empty sequence has no last buffer, and the position is then a null buffer with index 0.
  tr_insert_string(&out, s, last, last != nullptr ? last->count : 0, static_cast<int>(c.size()), default_style(),
                   nullptr, nullptr, size, c.data());
}

// For example, 0x3042 takes the last branch and becomes the bytes E3 81 82.
static std::string utf8(std::uint32_t c) {
  std::string o;
  if (c < 0x80) {
    o += static_cast<char>(c);
  } else if (c < 0x800) {
    o += static_cast<char>(0xC0 | (c >> 6));
    o += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    o += static_cast<char>(0xE0 | (c >> 12));
    o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}

std::vector<std::string> lines_of(tr_sequence* s) {
  std::vector<std::string> out;
  // The lock is held for the whole walk so that the lines cannot change under it. Nothing here
  // waits for a layout in progress.
  tr_lock(s);
  for (tr_box* b = s->boxes.next; b != &s->boxes; b = b->next) {
    for (tr_box_line* bl = b->lines; bl != nullptr; bl = bl->next) {
      std::string line;
      for (tr_lang_line* ll = bl->lines; ll != nullptr; ll = ll->next) {
        if (ll != bl->lines) line += "|";
        for (tr_ptr p = ll->start; p.buf != nullptr && tr_ptr_cmp(p, ll->end) < 0; p = tr_ptr_next(s, p)) {
          const std::uint32_t c = tr_ptr_char(p)->code;
          line += c == 10 ? std::string("\\n") : c == 13 ? std::string("\\r") : utf8(c);
        }
      }
      out.push_back(line);
    }
  }
  tr_unlock(s);
  return out;
}

static l_char* lcopy(const std::u32string& t) {
  std::vector<l_char> v(t.begin(), t.end());
  v.push_back(0);
  return ll_copy_str(v.data());
}

void set_en_space(const std::u32string& spaces) {
  tr_en_rules r{lcopy(spaces), nullptr};
  tr_system_lock();
  en_render.setup(&en_render, 1, &r);
  tr_system_unlock();
}

void set_ja_line_top(const std::u32string& chars) {
  // An empty text is passed as a null table, and the direction 0 leaves the default in force.
  tr_ja_rules r{0, nullptr, chars.empty() ? nullptr : lcopy(chars)};
  tr_system_lock();
  ja_render.setup(&ja_render, 1, &r);
  tr_system_unlock();
}

}  // namespace text_test
