// Tagged text: strings, numbers and the tags FONT COLOR, BR, CENTER and
// A HREF laid out into a fresh sequence with one box; and the map labels'
// entry that lays one label out into a picture.
#pragma once

#include "lang/values/value.h"
#include "text/pic/string_pic_op.h"
#include "text/sequence/tr_sequence.h"

struct tr_attr_stack {
  tr_attr_stack* next;
  tr_attr* attrs;
  lc_writing_style* style;
  std::int32_t size;
};

struct tr_html_context {
  const tr_op* ops;
  void* argument;
  tr_box_param box;
  qnisp_env* tag_env;
  lc_writing_style* style;
  std::int32_t size;
  tr_ptr pos;
  std::uint32_t last_char;
  qnisp_env* env;
  tr_sequence* sequence;
  tr_attr_stack* stack;
};

extern qnisp_env* html_env;

// Makes html_env with its tags and binds it in Env1 as "___HTML".
void init_tr_html();
// Lays the content out; returns the first error value met (or null).
qn_sexp* tr_html(tr_html_context* context, qn_sexp* content, int priority);
void tr_close_html(tr_html_context* context);
// Lays the content out into the context's own sequence at context->pos
// (moved behind what it inserts), with its style, size and the attribute
// list `attrs`; context->last_char is the code before that position (0 at
// the start), which decides whether a centred block opens a line. Returns the first error value met (or null). The caller
// keeps the sequence.
qn_sexp* tr_html_into(tr_html_context* context, qn_sexp* content, const tr_attr* attrs);
void tr_html_string_data(tr_html_context* context, const l_char* codes, int length);
void tr_push_attr_stack(tr_html_context* context);
void tr_pop_attr_stack(tr_html_context* context);
tr_html_context* tr_get_html_info(qnisp_env* env);

// A map label laid out with the style at size 160 into a picture whose
// pieces the caller frees (sp_free_pieces). 0, or -1 when the picture
// would be too large.
int get_onmap_string_pic(sp_string_pic* out, lc_writing_style* style, qn_sexp* content);
