// The toolkit-object back end: boxes and box lines as alignment views,
// text elements as static texts, embedded creator forms evaluated as the
// one child of their line's view. It follows the picture back end's rules
// for runs, weights, line ends and taking characters back; the widths it
// checks lines with are the widgets' own (their minimum sizes), since the
// views take their sizes only in the deferred layout pass.
#include "text/widget/vobj_tr_op.h"

#include "host/interp/interp.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "text/lang/tr_lang.h"
#include "text/layout/tr_layout.h"
#include "text/pic/sp_internal.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/views/align_view.h"
#include "toolkit/views/static_text.h"

#include <algorithm>

namespace {

// Longest run one static text shows: a label carries at most 255 bytes of
// the default encoding, two for most characters beyond ASCII.
constexpr std::size_t kMaxRunCodes = 120;

vtr_work* work_of(tr_sequence* s) { return static_cast<vtr_work*>(s->work); }
vtr_element* data_of(tr_element* e) { return static_cast<vtr_element*>(e->data); }
vtr_box_line* line_data(tr_box_line* bl) { return static_cast<vtr_box_line*>(bl->data); }

const l_char* L(const char* text) { return to_l_string(std_cm, text); }

bool vertical(std::int32_t direction) { return (direction & TR_DIR_VERTICAL) != 0; }

// Without a parent there is no view, and the null result travels down: a box without a view gives
// lines without views, which get no widgets. Zero spacing and padding let neighbouring text touch.
VObject* make_view(bool column, VObject* parent, unsigned alignh, unsigned alignv) {
  if (parent == nullptr) return nullptr;
  VObjectStatus st;
  st.parent = parent;
  st.visible = 1;
  st.spacing = {0, 0};
  st.padding = {0, 0};
  st.alignh = alignh;
  st.alignv = alignv;
  VExError error;
  VObject* view = VObject::create_tmp(column ? &VVAlignView::internal_new : &VHAlignView::internal_new,
                                      column ? VT_VALIGN_VIEW : VT_HALIGN_VIEW, &st,
                                      VSF_PARENT | VSF_VISIBLE | VSF_SPACING | VSF_PADDING | VSF_ALIGN, &error, nullptr);
  if (error.code != 0) return nullptr;
  return view;
}

// Clears the caller's pointer as well, so a second call does nothing.
void destroy_object(VObject*& object) {
  if (object != nullptr) object->destroy();
  object = nullptr;
}

// The objects an element's entries name, in entry order.
std::vector<VObject*> entry_objects(qn_sexp* entries) {
  std::vector<VObject*> out;
  for (qn_sexp* l = entries; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
    // An entry carries its object's id, not a pointer. Entries without an integer id, and ids with
    // no live object, are passed over.
    qn_sexp* id = get_el(as_pair(l)->car, 1);
    if (get_type(id) != SEXP_INTEGER) continue;
    if (VObject* o = vobj_live(as_integer(id)->value)) out.push_back(o);
  }
  return out;
}

// The widgets of an element that sit directly in the line's view.
std::vector<VObject*> element_widgets(vtr_element* d, VObject* line_view) {
  std::vector<VObject*> out;
  if (d->object != nullptr) out.push_back(d->object);
  // A form's entries may also name objects nested deeper; only direct children of the line's view
  // can be reordered in it.
  for (VObject* o : entry_objects(d->entries))
    if (o->parent == line_view) out.push_back(o);
  return out;
}

// Puts the line's widgets in the order of its display ring.
void order_line(tr_box_line* bl) {
  auto* view = dynamic_cast<VAlignView*>(line_data(bl)->view);
  if (view == nullptr) return;
  int position = 0;
  // One position counter runs over the whole line, so an element with several widgets keeps them
  // together and in entry order.
  for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
    if (e->kind != 0 || data_of(e) == nullptr) continue;
    for (VObject* o : element_widgets(data_of(e), view)) view->reorder_child(o, position++);
  }
}

void order_box(tr_box* box) {
  auto* view = dynamic_cast<VAlignView*>(static_cast<vtr_box*>(box->data)->view);
  if (view == nullptr) return;
  int position = 0;
  for (tr_box_line* bl = box->lines; bl != nullptr; bl = bl->next) {
    // A line without a view uses up no position.
    if (line_data(bl)->view != nullptr) view->reorder_child(line_data(bl)->view, position++);
  }
}

std::int32_t widget_width(VObject* o, bool along_height) {
  VObjectStatus st;
  if (o->get_status(&st, VSF_MIN_SIZE).code != 0) return 0;
  return along_height ? st.min_size.h : st.min_size.w;
}

std::int32_t element_width(tr_element* e, bool along_height) {
  vtr_element* d = data_of(e);
  if (e->kind != 0 || d == nullptr) return 0;
  // An element that has no widget yet counts by the font advances added up so far; once it has
  // one, the widgets' minimum sizes count instead.
  if (d->object == nullptr && d->entries == nullptr) return d->estimate;
  std::int32_t w = 0;
  if (d->object != nullptr) w += widget_width(d->object, along_height);
  for (VObject* o : entry_objects(d->entries)) w += widget_width(o, along_height);
  return w;
}

std::int32_t line_width(tr_box_line* bl) {
  // The line is measured along its own direction: heights are summed for a vertical line, widths
  // for a horizontal one.
  const bool along_height = vertical(bl->lattr.direction);
  std::int32_t w = 0;
  for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) w += element_width(e, along_height);
  return w;
}

// As the picture back end's line check: later language lines of the box
// line go first, then the line's last elements; a line that stays too wide
// with only the current element left is full.
std::int32_t line_check(tr_sequence* s, tr_lang_line* current, tr_element* e) {
  tr_box_line* bl = current->box_line;
  // A negative maximum means no limit, so nothing is measured or removed.
  const std::int32_t m = bl->box->max_line;
  if (m < 0) return 0;
  // The width is measured again after each removal. With a maximum of 100, a current line of 70
  // and a later one of 50, the total of 120 is too wide; dropping the later line leaves 70, which
  // fits.
  while (line_width(bl) > m) {
    tr_lang_line* last = nullptr;
    for (tr_lang_line* x = current->next; x != nullptr; x = x->next) last = x;
    if (last == nullptr) break;
    _tr_destroy_lang_line(s, last);
  }
  while (line_width(bl) > m) {
    tr_element* last = current->first_el;
    while (last != nullptr && last->next_in_line != nullptr) last = last->next_in_line;
    // The element just finished is never removed here: when it is the last one left and the line
    // is still too wide, the caller is told the line is full.
    if (last == nullptr || last == e) return TR_LINE_FULL;
    _tr_destroy_line_element(s, current, last);
  }
  return 0;
}

// Gives the alignment as a creator form spells it. The same value reads differently on each axis:
// V_ALIGN_LEFT is "left" horizontally and "top" vertically.
const char* word_of_align(unsigned align, bool horizontal) {
  switch (align) {
    case V_ALIGN_LEFT: return horizontal ? "left" : "top";
    case V_ALIGN_RIGHT: return horizontal ? "right" : "bottom";
    case V_ALIGN_EXPAND: return "expand";
    default: return "fill";
  }
}

void alignment_of(tr_box_line* bl, std::int16_t ll_dir, unsigned* h, unsigned* v) {
  // The first language line's direction decides for the whole box line; the box line's own
  // direction stands in while it has no language line.
  const int first = bl->lines != nullptr ? bl->lines->direction : bl->lattr.direction;
  vtr_element_align(bl->lattr.alignment, first, vertical(ll_dir), h, v);
}

// The static text of a text element: made, or brought up to date.
void text_object(tr_sequence*, tr_box_line* bl, vtr_element* d) {
  VObject* line_view = line_data(bl)->view;
  if (line_view == nullptr || d->codes.empty()) return;
  // The descriptor points into this zero-ended copy, so the copy must live until the widget call
  // below has returned.
  std::vector<l_char> text = d->codes;
  text.push_back(0);
  VObjectStatus st;
  st.parent = line_view;
  st.descriptor = text.data();
  st.ws = d->ws;
  st.fsize = d->size;
  st.vert_desc = vertical(d->ll_dir) ? 1 : 0;
  st.visible = 1;
  st.spacing = {0, 0};
  st.padding = {0, 0};
  unsigned h, v;
  alignment_of(bl, d->ll_dir, &h, &v);
  st.alignh = h;
  st.alignv = v;
  const std::uint32_t flags = VSF_DESC | VSF_WS | VSF_FSIZE | VSF_VERTD | VSF_VISIBLE | VSF_SPACING | VSF_PADDING | VSF_ALIGN;
  // A live widget is updated in place, without VSF_PARENT, so it stays in its line's view. If it
  // refuses the new status it is destroyed, and the element counts by its estimate again.
  if (d->object != nullptr && d->object->alive()) {
    if (d->object->set_status(&st, flags).code == 0) return;
    destroy_object(d->object);
    return;
  }
  VExError error;
  VObject* made = VObject::create_tmp(&VStaticText::internal_new, VT_STATIC_TEXT, &st, flags | VSF_PARENT, &error,
                                      nullptr);
  if (error.code != 0) {
    // A refused widget leaves the element without an object.
    if (made != nullptr) made->destroy();
    return;
  }
  d->object = made;
}

// Prints the value into a string stream to get its text; the text is used before the stream is
// closed.
void log_value(const char* label, qn_sexp* value) {
  stream* out = s_open_string_write(&utf8_cm);
  print_sexp(out, value, 0);
  const char* text = s_get_string(out);
  log_printf(LOG_ERROR, LOG_UI, nullptr, "%s %s\n", label, text != nullptr ? text : "");
  s_close(out);
}

// An embedded form evaluated as the one child of the line's view; its
// entries become the element's.
void form_object(tr_sequence* s, tr_box_line* bl, vtr_element* d) {
  VObject* line_view = line_data(bl)->view;
  // Entries already present mean the form was evaluated before; doing it again would make its
  // widgets twice.
  if (line_view == nullptr || d->form == nullptr || d->entries != nullptr) return;
  GcScope scope("vtr_get_vobj_obj");
  const std::uint32_t id = vobj_id_of(line_view);
  // The bindings set below go into a new environment under the form's own, so they hold for this
  // form only.
  qnisp_env* inner = new_env(d->env != nullptr ? d->env : Env1);
  gc_set(get_env(inner), &gc_qz_sexp);
  bool found = false;
  // The defaults in force around the form are kept, with only the two alignments replaced. If none
  // are bound, or the binding is not a symbol, a plain VObjectStatus symbol is the base.
  qn_sexp* defaults = vobj_lookup(inner, "VObjectStatus", &found);
  if (!found || get_type(defaults) != SEXP_SYMBOL) defaults = n_get_symbol("VObjectStatus");
  unsigned h, v;
  alignment_of(bl, d->ll_dir, &h, &v);
  defaults = replace_attribute(defaults, L("alignh"), L(word_of_align(h, true)));
  defaults = replace_attribute(defaults, L("alignv"), L(word_of_align(v, false)));
  set_env(inner, L("VObjectStatus"), defaults);
  // Lets the form refer to objects made by forms elsewhere in this text, as well as those its
  // environment already lists.
  set_env(inner, L("__object_list"), vtr_object_list(d->env != nullptr ? d->env : Env1, s));
  // The creator framework evaluates a container's child forms: the one
  // embedded form stands as the only child of a form headed by its label.
  qn_sexp* holder = List(n_get_symbol("v_tr"), d->form, kListEnd);
  qn_sexp* entries = vobj_eval_child(id, inner, holder);
  // A failed form is logged and leaves the element without entries; the layout of the line goes
  // on.
  if (get_type(entries) == SEXP_ERROR) {
    log_value("v_tr OBJECT", entries);
    return;
  }
  d->entries = get_type(entries) == SEXP_PAIR ? entries : nullptr;
}

void clear_element(vtr_element* d) {
  destroy_object(d->object);
  for (VObject* o : entry_objects(d->entries)) o->destroy();
  _tr_free_attr(d->attrs);
  // The owner outlives the reset because vtr_unmapping_element needs it to find the work record.
  vtr_work* owner = d->owner;
  *d = vtr_element{};
  d->owner = owner;
}

// Finishing an element: its widget made or updated, the line checked.
void flush_element(tr_result* r, tr_sequence* s, tr_element* e) {
  *r = {0, 0};
  vtr_element* d = data_of(e);
  if (e->kind != 0 || d == nullptr) return;
  vtr_work* w = work_of(s);
  // The directions are taken at this point because text_object and form_object choose the widget's
  // alignment from them. They come from the line given to vtr_start_lang_line_op, so a flush is
  // valid only while that line is being laid out.
  d->ll_dir = static_cast<std::int16_t>(w->info.ll->direction);
  d->bl_dir = static_cast<std::int16_t>(w->info.bl->lattr.direction);
  if (d->form != nullptr) {
    form_object(s, w->info.bl, d);
  } else if (!d->codes.empty()) {
    text_object(s, w->info.bl, d);
  }
  // Ordering follows creation so that the new widget is put in its place too, and the check comes
  // last because it measures the finished widgets.
  order_line(w->info.bl);
  r->code = line_check(s, w->info.ll, e);
}

int place(tr_result* r, tr_sequence* s, tr_char_info* ci) {
  vtr_work* w = work_of(s);
  tr_element* e = nullptr;
  // If the sequence gives no element, its code goes back to the caller and the current element
  // stays as it was.
  _tr_new_element(r, &e, s, ci->ll);
  if (r->code != 0) return -1;
  auto* d = new vtr_element{};
  d->owner = w;
  e->data = d;
  w->cur = e;
  return 0;
}

// Only measures the line and removes nothing, unlike line_check, so it can run after each
// character.
std::int32_t current_overflow(tr_sequence* s) {
  vtr_work* w = work_of(s);
  tr_box* box = w->info.box;
  return box->max_line >= 0 && line_width(w->info.bl) > box->max_line ? TR_LINE_FULL : 0;
}

// Characters are gathered into a run, and the run becomes one static text only when it ends; until
// then the line is measured with the run's estimate.
void vtr_put_box_line(tr_result* r, tr_sequence* s, tr_char_info* ci, tr_char_buf* buf, std::int32_t index,
                      tr_char_element* c) {
  *r = {0, 0};
  vtr_work* w = work_of(s);
  if (c->size < 0) {
    // An embedded object is an element of its own.
    tr_result flushed{0, 0};
    // The run before the object is finished first. If that already fills the line, the object is
    // not placed and the caller gets the code.
    if (w->cur != nullptr && data_of(w->cur) != nullptr &&
        (!data_of(w->cur)->codes.empty() || data_of(w->cur)->form != nullptr)) {
      flush_element(&flushed, s, w->cur);
      w->cur = nullptr;
      if (flushed.code != 0) {
        *r = flushed;
        return;
      }
    }
    // An element that so far holds only a weight is used for the object, so the weight before it
    // is not lost.
    if (w->cur == nullptr && place(r, s, ci) != 0) return;
    vtr_element* d = data_of(w->cur);
    const auto* o = static_cast<const vtr_obj*>(c->style);
    d->env = o->env;
    d->form = o->form;
    d->positions.push_back({buf, index});
    tr_element* e = w->cur;
    flush_element(r, s, e);
    // The next character must start an element of its own, even when the line is now full.
    w->cur = nullptr;
    return;
  }
  if (w->cur == nullptr && place(r, s, ci) != 0) return;
  wfont* font;
  int font_size;
  std::uint32_t font_code;
  sp_convert(c, &font, &font_size, &font_code);
  const int advance = sp_char_advance(font, font_size, font_code);
  vtr_element* d = data_of(w->cur);
  tr_result flushed{0, 0};
  // A run ends where style, size or attributes change, after an object, or at the length limit:
  // 250 like characters become runs of 120, 120 and 10. In any mode but 1 each character stands
  // alone.
  if (d->form != nullptr ||
      (!d->codes.empty() && (d->ws != c->style || d->size != c->size || _tr_cmp_attr(d->attrs, c->attrs) != 0 ||
                             w->mode != 1 || d->codes.size() >= kMaxRunCodes))) {
    // Unlike the object case, a full line does not stop here: the new character is placed first
    // and the code is reported below.
    flush_element(&flushed, s, w->cur);
    if (place(r, s, ci) != 0) return;
    d = data_of(w->cur);
  }
  // The first character fixes the run's style, size and attributes, which later characters are
  // compared with.
  if (d->codes.empty()) {
    d->ws = c->style;
    d->size = c->size;
    _tr_free_attr(d->attrs);
    d->attrs = _tr_copy_attr(c->attrs);
  }
  d->codes.push_back(static_cast<l_char>(c->code));
  d->positions.push_back({buf, index});
  // A weight noted after the previous character now lies inside the run, so it no longer counts as
  // the weight after it.
  d->weight_after = 0;
  d->estimate += advance;
  // The character is on record by now, so vtr_pop_box_line can find its position and take it back.
  if (flushed.code != 0) {
    *r = flushed;
    return;
  }
  r->code = current_overflow(s);
}

void vtr_lang_line_ctl(tr_result* r, tr_sequence* s, tr_char_info* ci, const tr_ll_ctl* ctl) {
  *r = {0, 0};
  vtr_work* w = work_of(s);
  if (ctl->op == TR_CTL_LINE_END) {
    // The line end is only noted on the box line; no element is made for it.
    line_data(ci->bl)->line_end = static_cast<std::int16_t>(ctl->direction);
    return;
  }
  if (ctl->op != TR_CTL_WEIGHT) er_panic("vtr_lang_line_ctl");
  if (w->cur == nullptr && place(r, s, ci) != 0) return;
  vtr_element* d = data_of(w->cur);
  // A weight that comes before any content belongs in front of the element, a later one behind it.
  // Of several in the same place the greatest stays: 1 then 2 gives 2, and 2 then 1 stays 2.
  if (d->codes.empty() && d->form == nullptr) {
    d->weight_before = static_cast<std::int8_t>(std::max<int>(d->weight_before, ctl->value));
  } else {
    d->weight_after = static_cast<std::int8_t>(std::max<int>(d->weight_after, ctl->value));
  }
  // A weight of 2 behind the content closes the run, so the next character starts a new element
  // and a new widget.
  if (d->weight_after == 2) {
    flush_element(r, s, w->cur);
    w->cur = nullptr;
  }
}

// Takes back everything in the language line from the given position on: finds the first element
// holding that position or a later one, drops the elements after it, then cuts or drops the
// element itself.
void vtr_pop_box_line(tr_result* r, tr_sequence* s, tr_char_info*, tr_char_buf* buf, std::int32_t index) {
  *r = {0, 0};
  vtr_work* w = work_of(s);
  tr_lang_line* ll = w->info.ll;
  const tr_ptr at{buf, index};
  tr_element* hit = nullptr;
  std::size_t cut = 0;
  for (tr_element* e = ll->first_el; e != nullptr && hit == nullptr; e = e->next_in_line) {
    vtr_element* d = data_of(e);
    if (d == nullptr) continue;
    for (std::size_t i = 0; i < d->positions.size(); ++i) {
      // Positions are compared in text order, so the search still works if the exact position is
      // not in the line: the first later one is taken.
      if (tr_ptr_cmp(d->positions[i], at) >= 0) {
        hit = e;
        cut = i;
        break;
      }
    }
  }
  if (hit != nullptr) {
    while (hit->next_in_line != nullptr) _tr_destroy_line_element(s, ll, hit->next_in_line);
    vtr_element* d = data_of(hit);
    // Nothing of the element remains, so it goes as a whole. An embedded object has a single
    // position and therefore always takes this branch.
    if (cut == 0) {
      _tr_destroy_line_element(s, ll, hit);
      w->cur = nullptr;
    } else {
      // The characters before the position stay; the widget shows them.
      d->codes.resize(cut);
      d->positions.resize(cut);
      // The estimate is added up anew from the characters kept, with the same advances
      // vtr_put_box_line uses.
      d->estimate = 0;
      for (tr_ptr p : d->positions) {
        const tr_char_element* c = tr_ptr_char(p);
        if (c == nullptr) continue;
        wfont* font;
        int font_size;
        std::uint32_t font_code;
        sp_convert(c, &font, &font_size, &font_code);
        d->estimate += sp_char_advance(font, font_size, font_code);
      }
      // Only a run that already has a widget is updated; otherwise the widget is made when the run
      // is flushed.
      if (d->object != nullptr) text_object(s, w->info.bl, d);
      w->cur = hit;
    }
  }
  // Tells the caller whether the shortened line is still too wide.
  r->code = current_overflow(s);
}

void vtr_start_lang_line_op(tr_sequence* s, tr_char_info* ci) {
  vtr_work* w = work_of(s);
  // A copy is kept because flush_element, the width checks and vtr_pop_box_line read the line from
  // here, not from their arguments.
  w->info = *ci;
  w->cur = ci->ll->first_el;
  const std::int32_t bdir = ci->bl->lattr.direction;
  // A mask over the direction bits: 3 covers the vertical directions and 12 the horizontal ones.
  w->orient = vertical(bdir) ? 3 : 12;
  const std::int32_t ldir = ci->ll->direction;
  // Sideways runs have no widget form: they are laid out upright, as
  // runs of the line's own orientation.
  w->rotated = (ldir & w->orient) == 0 ? 1 : 0;
  if (w->orient == 3) {
    w->mode = 1;
  } else {
    // Mode 1 gathers characters into runs; mode 2 gives each its own widget. In a horizontal box
    // line, a left-to-right language in a right-to-left line shares no direction bit with it and
    // gets mode 2.
    w->mode = (ldir & ci->lang->direction) != 0 || w->rotated ? 1 : 2;
  }
}

void vtr_stop_lang_line_op(tr_result* r, tr_sequence* s, tr_char_info*) {
  *r = {0, 0};
  vtr_work* w = work_of(s);
  if (w->cur != nullptr) {
    flush_element(r, s, w->cur);
    // When the line is full the last element stays current, since the line is not finished yet.
    if (r->code != 0) return;
    w->cur = nullptr;
  }
}

std::int32_t vtr_new_sequence(tr_sequence* s, void* argument) {
  auto* w = new vtr_work{};
  // Without an argument there is neither a box maker nor a parent, so boxes and lines get no
  // views.
  if (argument != nullptr) {
    const auto* a = static_cast<const vtr_argument*>(argument);
    w->box_maker = a->box_maker;
    w->parent = a->parent;
  }
  s->work = w;
  return 0;
}

void vtr_free_sequence(tr_sequence* s) { delete work_of(s); }

void vtr_init_thread(tr_sequence* s) {
  // Building element objects evaluates QN forms: the task needs its own
  // interpreter.
  work_of(s)->self_interpreter = open_self_interpreter(Env1) > 0 ? 1 : 0;
}

void vtr_exit_thread(tr_sequence* s) {
  // Closed only if vtr_init_thread opened one; the cleared flag prevents a second close.
  if (work_of(s)->self_interpreter) close_self_interpreter();
  work_of(s)->self_interpreter = 0;
}

void vtr_unmapping_element(tr_element* e) {
  vtr_element* d = data_of(e);
  if (d == nullptr) return;
  // The current element must not outlive its record, or the next character would be added to freed
  // memory.
  if (d->owner != nullptr && d->owner->cur == e) d->owner->cur = nullptr;
  clear_element(d);
  delete d;
  e->data = nullptr;
}

void vtr_new_box_line(tr_sequence* s, tr_box_line* bl) {
  auto* data = new vtr_box_line{};
  bl->data = data;
  auto* box = static_cast<vtr_box*>(bl->box->data);
  const bool column_box = vertical(bl->box->lattr.direction);
  // A vertical box's lines stack their elements downwards; a horizontal
  // box's lines run them side by side.
  data->view = make_view(column_box, box != nullptr ? box->view : nullptr, V_ALIGN_FILL,
                         column_box ? V_ALIGN_LEFT : V_ALIGN_RIGHT);
  // The whole box is renumbered so that the new line's view stands where the line stands in the
  // list.
  order_box(bl->box);
  (void)s;
}

void vtr_free_box_line(tr_sequence* s, tr_box_line* bl) {
  vtr_work* w = work_of(s);
  // The stored line information would otherwise point at a line that is about to go.
  if (w->info.bl == bl) w->info = {};
  auto* data = line_data(bl);
  if (data != nullptr) destroy_object(data->view);
  delete data;
  bl->data = nullptr;
}

void vtr_new_box(tr_sequence* s, tr_box* b) {
  vtr_work* w = work_of(s);
  auto* data = new vtr_box{};
  b->data = data;
  // A box maker takes precedence over the parent: it supplies the view itself, and w->parent is
  // not used.
  if (w->box_maker != nullptr) {
    data->view = w->box_maker(s, b, VSize{-1, -1});
    return;
  }
  // The box stacks across the direction of its lines: a vertical box is a row of column lines, a
  // horizontal box a column of row lines.
  const bool column_box = vertical(b->lattr.direction);
  // Lines of a vertical box stand side by side, from the right.
  data->view = make_view(!column_box, w->parent, column_box ? V_ALIGN_RIGHT : V_ALIGN_LEFT, V_ALIGN_FILL);
}

void vtr_free_box(tr_sequence*, tr_box* b) {
  auto* data = static_cast<vtr_box*>(b->data);
  if (data != nullptr) destroy_object(data->view);
  delete data;
  b->data = nullptr;
}

// Visits the elements of kind 0 that have data, box by box, line by line and in display order. It
// takes no lock itself, and f must not remove elements, since the walk reads the next link after
// the call.
template <typename F>
void for_each_element(tr_sequence* s, F f) {
  for (tr_box* box = s->boxes.next; box != &s->boxes; box = box->next)
    for (tr_box_line* bl = box->lines; bl != nullptr; bl = bl->next)
      for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next)
        if (e->kind == 0 && data_of(e) != nullptr) f(data_of(e));
}

void vtr_gc_tr(tr_sequence* s) {
  for_each_element(s, [](vtr_element* d) {
    // Entries, form and environment are held only in these C++ records, so they must be reported
    // to the collector from here.
    if (d->entries != nullptr) gc_qz_sexp(d->entries);
    if (d->form != nullptr) gc_qz_sexp(d->form);
    if (d->env != nullptr) gc_qzlisp_env(d->env);
  });
}

void vtr_waitsync(tr_sequence* s, waitsync_client* client, void* argument) {
  // The mode travels as a number inside the pointer argument; it is not an address.
  const int mode = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
  for_each_element(s, [&](vtr_element* d) {
    for (VObject* o : entry_objects(d->entries)) o->waitsync(client, mode);
  });
}

void* vtr_copy_obj(void* record) {
  const auto* o = static_cast<const vtr_obj*>(record);
  // The copy shares the form and environment with the original; only the small record is new, so
  // vtr_free_obj deletes nothing else.
  return new vtr_obj{o->env, o->form};
}

void vtr_gc_obj(void* record) {
  const auto* o = static_cast<const vtr_obj*>(record);
  if (o->form != nullptr) gc_qz_sexp(o->form);
  if (o->env != nullptr) gc_qzlisp_env(o->env);
}

const tr_object_op vobj_obj_op = {vtr_copy_obj, nullptr, vtr_free_obj, vtr_gc_obj};

}  // namespace

void vtr_free_obj(void* record) { delete static_cast<vtr_obj*>(record); }

vtr_obj* vtr_new_obj(qnisp_env* env, qn_sexp* form) { return new vtr_obj{env, form}; }

void vtr_element_align(int alignment, int first_direction, bool vertical_line, unsigned* alignh, unsigned* alignv) {
  // Used where the start or end of the line matters. A vertical first direction fills the width
  // and places the widget by height; a horizontal one places it left or right and sets it at the
  // bottom. Other directions end in a panic.
  auto by_first = [&](unsigned vertical_v, unsigned ltor_h, unsigned rtol_h) {
    switch (first_direction) {
      case TR_DIR_V_RTOL:
      case TR_DIR_V_LTOR: *alignh = V_ALIGN_FILL, *alignv = vertical_v; return;
      case TR_DIR_H_LTOR: *alignh = ltor_h, *alignv = V_ALIGN_RIGHT; return;
      case TR_DIR_H_RTOL: *alignh = rtol_h, *alignv = V_ALIGN_RIGHT; return;
      default: er_panic("obj_element");
    }
  };
  switch (alignment) {
    // Centring ignores the first direction; only the line's orientation counts.
    case TR_CENTER:
      *alignh = V_ALIGN_FILL;
      *alignv = vertical_line ? V_ALIGN_FILL : V_ALIGN_RIGHT;
      return;
    case TR_CAPITA_BASIS_ALL:
    // Both capita alignments expand the widget along the line: by height in a vertical line, by
    // width in a horizontal one.
    case TR_CAPITA_BASIS:
      *alignh = vertical_line ? V_ALIGN_FILL : V_ALIGN_EXPAND;
      *alignv = vertical_line ? V_ALIGN_EXPAND : V_ALIGN_RIGHT;
      return;
    // Start and end swap sides for right-to-left text: TR_LINE_START with TR_DIR_H_RTOL gives
    // right, TR_LINE_END gives left.
    case TR_LINE_START: by_first(V_ALIGN_LEFT, V_ALIGN_LEFT, V_ALIGN_RIGHT); return;
    case TR_LINE_END: by_first(V_ALIGN_RIGHT, V_ALIGN_RIGHT, V_ALIGN_LEFT); return;
    default: er_panic("obj_element");
  }
}

// Builds a new list of the entries bound outside, followed by those of this sequence: (a b)
// outside and c inside give (a b c). The cells are new, so the outer list is not changed, but the
// entries are shared.
qn_sexp* vtr_object_list(qnisp_env* env, tr_sequence* s) {
  bool found = false;
  qn_sexp* outer = env != nullptr ? vobj_lookup(env, "__object_list", &found) : nullptr;
  KeptSlot result;
  qn_pair* tail = nullptr;
  auto add = [&](qn_sexp* entry) {
    qn_sexp* cell = cons(entry, nullptr);
    // Only the first cell goes into the kept slot; the later ones hang from it through their cdr.
    if (tail == nullptr) result.set(cell);
    else tail->cdr = cell;
    tail = as_pair(cell);
  };
  if (found && get_type(outer) == SEXP_PAIR)
    for (qn_sexp* l = outer; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) add(as_pair(l)->car);
  for_each_element(s, [&](vtr_element* d) {
    for (qn_sexp* l = d->entries; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) add(as_pair(l)->car);
  });
  return result.get();
}

qn_sexp* vtr_get_object_by_name(tr_sequence* s, const l_char* name) {
  qn_sexp* hit = nullptr;
  tr_lock(s);
  for_each_element(s, [&](vtr_element* d) {
    // The first match in box, line and display order wins; the rest of the walk does no more
    // lookups.
    if (hit != nullptr || d->entries == nullptr) return;
    qn_sexp* v = vobj_get_object_by_name(d->entries, name, nullptr);
    // An error from the lookup only means that this element lacks the name, so the search goes on.
    // If none has it, the result is null.
    if (get_type(v) != SEXP_ERROR) hit = v;
  });
  tr_unlock(s);
  return hit;
}

// The entries are matched to tr_op's members by position, so their order must follow that type.
const tr_op vobj_tr_op = {
    vtr_new_sequence,  vtr_init_thread,        vtr_exit_thread,       vtr_unmapping_element, vtr_new_box_line,
    vtr_free_box_line, vtr_new_box,            vtr_free_box,          vtr_start_lang_line_op, vtr_stop_lang_line_op,
    vtr_put_box_line,  vtr_pop_box_line,       vtr_lang_line_ctl,     vtr_gc_tr,             vtr_waitsync,
    nullptr,           &vobj_obj_op,           vtr_free_sequence,
};
