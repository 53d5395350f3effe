// The layout pass: where a queued position stands (char info), language
// areas and lines, box lines, elements, and the driving of the language
// modules with the results done, line full and box full.
#pragma once

#include "text/sequence/tr_sequence.h"

int _tr_get_char_info(tr_char_info* ci, tr_sequence* s, tr_char_buf* buf, int index);
int _tr_lang_area_cmp_ci(tr_sequence* s, tr_ptr a, tr_lang* la, tr_ptr b, tr_lang* lb);
tr_lang_line* _tr_next_lang_line(tr_sequence* s, tr_lang_line* ll);
tr_lang_line* _tr_prev_lang_line(tr_sequence* s, tr_lang_line* ll);

enum : int { TR_BL_START = 0, TR_BL_END = 1, TR_BL_AFTER = 2 };
tr_box_line* _tr_new_box_line(tr_sequence* s, tr_box* box, tr_box_line* other, int mode, int size);
tr_lang_area* _tr_new_lang_area(tr_sequence* s, tr_lang* lang, tr_lang_area* after);
enum : int { TR_LL_FIRST = 0, TR_LL_LAST = 1, TR_LL_AFTER = 2, TR_LL_BEFORE = 3 };
tr_lang_line* _tr_new_lang_line(tr_sequence* s, tr_box_line* bl, tr_lang_area* area, tr_lang_line* other, int mode,
                                tr_ptr start);
void _tr_new_element(tr_result* r, tr_element** out, tr_sequence* s, tr_lang_line* ll);
void _tr_destroy_element(tr_sequence* s, tr_element* e);
void _tr_destroy_lang_line(tr_sequence* s, tr_lang_line* ll);
void _tr_destroy_box_line(tr_sequence* s, tr_box_line* bl);
void _tr_destroy_box(tr_sequence* s, tr_box* box);
void _tr_recompute_offsets(tr_box* box);
// From one line on (the lines before it keep their offsets).
void _tr_recompute_offsets_from(tr_box_line* bl);
tr_element* _tr_last_el(tr_lang_line* ll);
void _tr_stop_lang_line_op(tr_result* r, std::int32_t code, std::int32_t flag, tr_sequence* s, tr_char_info* ci);
void tr_unmapping_char_proc(tr_sequence* s, tr_unmapped* entry);
void _tr_set_char_buf_lang_line(tr_sequence* s, tr_lang_line* ll);
