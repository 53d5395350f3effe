// Laying text out in tests: the runtime with the font engine and the text
// engine started, sequences on the picture back end, and the lines a
// sequence was laid out into.
#pragma once

#include "text/lang/tr_lang.h"
#include "text/layout/tr_layout.h"
#include "text/pic/string_pic_op.h"

#include <functional>
#include <string>
#include <vector>

namespace text_test {

void in_engine(const std::function<void()>& body);
lc_writing_style* default_style();
std::vector<std::uint32_t> codes(const std::u32string& s);
// A sequence with one box; the text inserted at the end.
tr_sequence* sequence_with_box(int max_line, int max_doc, std::int32_t direction = TR_DIR_H_LTOR);
void append(tr_sequence* s, const std::u32string& text, int size = 160);
// The text of each box line, its language lines joined by "|".
std::vector<std::string> lines_of(tr_sequence* s);
void set_en_space(const std::u32string& spaces);
void set_ja_line_top(const std::u32string& chars);

}  // namespace text_test
