// The toolkit-object back end: a sequence laid out as widgets. Each box is
// an alignment view, each box line an alignment view inside it, each text
// element a static text, and each embedded object (a QN creator form put
// into the text) the widget that form makes, live in the flowing text.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"
#include "text/sequence/tr_types.h"
#include "toolkit/vobject.h"

#include <vector>

// Makes the view of a box instead of the default alignment view.
using vtr_box_maker = VObject* (*)(tr_sequence* s, tr_box* box, VSize size);

// The argument of tr_new_sequence for this back end.
struct vtr_argument {
  vtr_box_maker box_maker;  // may be null
  VObject* parent;          // the boxes' views go in here
};

// An embedded object as the text holds it: the form and the environment
// it is evaluated in.
struct vtr_obj {
  qnisp_env* env;
  qn_sexp* form;
};

struct vtr_element {
  void* ws = nullptr;
  std::int32_t size = 0;
  std::vector<l_char> codes;  // internal codes of a text element
  std::vector<tr_ptr> positions;
  tr_attr* attrs = nullptr;
  std::int8_t weight_before = 0, weight_after = 0;
  std::int16_t ll_dir = 0, bl_dir = 0;
  std::int32_t estimate = 0;  // width of the codes in pixels, for the line check
  VObject* object = nullptr;  // the static text of a text element
  qnisp_env* env = nullptr;   // of an embedded object
  qn_sexp* form = nullptr;
  qn_sexp* entries = nullptr;  // the (name id flags) entries the form gave
  struct vtr_work* owner = nullptr;
};

struct vtr_work {
  tr_char_info info;
  tr_element* cur;
  std::uint8_t mode;
  std::uint8_t rotated;
  std::uint8_t orient;
  vtr_box_maker box_maker;
  VObject* parent;
  int self_interpreter;  // the layout task's own interpreter is open
};

struct vtr_box {
  VObject* view;
};

struct vtr_box_line {
  VObject* view;
  std::int16_t line_end;
};

extern const tr_op vobj_tr_op;

// The id value the embedded forms gave the name, searched in layout order;
// null when none did. Takes the sequence lock.
qn_sexp* vtr_get_object_by_name(tr_sequence* s, const l_char* name);
// "__object_list" of env (when it is a list) with every element's entries
// appended in layout order. For a caller holding the sequence lock.
qn_sexp* vtr_object_list(qnisp_env* env, tr_sequence* s);
// A new record for tr_insert_string's object argument (the sequence keeps
// its own copy; free this one with vtr_free_obj).
vtr_obj* vtr_new_obj(qnisp_env* env, qn_sexp* form);
void vtr_free_obj(void* record);

// The alignment words of an element in its box line (alignh, alignv), as
// the toolkit's V_ALIGN_ values. Stops the program for an alignment
// outside 1-5 or a first direction outside 1, 2, 4, 8.
void vtr_element_align(int alignment, int first_direction, bool vertical_line, unsigned* alignh, unsigned* alignv);
