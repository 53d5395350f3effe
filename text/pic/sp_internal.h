// Pieces of the picture back end shared by its files.
#pragma once

#include "text/pic/string_pic_op.h"

sp_work* sp_work_of(tr_sequence* s);
sp_element* sp_data(tr_element* e);
void sp_release_pic(sp_pic* p);
void _tr_destroy_line_element(tr_sequence* s, tr_lang_line* ll, tr_element* e);
// The sum of the advances of the box line's ordinary elements (drawn ones
// by their pictures, a run not drawn yet by its characters).
std::int32_t sp_line_width(tr_box_line* bl);
// 0, or -1 when the line stays too wide.
std::int32_t sp_line_check(tr_sequence* s, tr_lang_line* current, tr_element* e);
void sp_height_metrics(tr_sequence* s, tr_box_line* bl);
std::int32_t sp_box_height_check(tr_sequence* s, tr_box_line* bl);
void sp_direction_metrics(tr_sequence* s, tr_box_line* bl);
bool sp_convert(const tr_char_element* c, wfont** font, int* font_size, std::uint32_t* font_code);
int sp_char_advance(wfont* font, int size, std::uint32_t code);
