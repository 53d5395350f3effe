// The rows of the query-thread list and what the user does with them: the
// row widgets and texts, the eye that switches a thread on and off,
// selection by clicks, the focus view's edit commands through the
// clipboard, and the New, Edit and Del buttons.
#include "app/mapframe/query/query_list.h"

#include "app/mapframe/flame/flame_widget.h"
#include "app/mapframe/query/vdata_qthread.h"
#include "host/interp/interp.h"
#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/report.h"
#include "toolkit/blocks/back_color_view.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/controls/button.h"
#include "toolkit/image/vimage.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/views/align_view.h"
#include "toolkit/views/static_text.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/status/loading_status.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

#include <cstdio>
#include <string>

namespace {

// Background of selected rows while the list does not have the keyboard focus.
constexpr std::uint32_t kLightGrey = 0x40C0C0C0u;

// Widens each char to one character of the result, which is right for plain ASCII literals only.
radar_text ltext(const char* ascii) { return radar_text(ascii, ascii + std::char_traits<char>::length(ascii)); }

// Takes the status by value, so a caller can reuse its own. Alignment and padding are always
// applied, so the status should come from layout(). A failure is reported only as a null result;
// the callers check for it where they need the part.
VObject* make_part(VObject::Factory factory, long type, VObject* parent, VObjectStatus st, std::uint32_t flags) {
  st.parent = parent;
  st.spacing = {0, 0};
  VExError error;
  return VObject::create_tmp(factory, type, &st, flags | VSF_PARENT | VSF_SPACING | VSF_ALIGN | VSF_PADDING, &error,
                             nullptr);
}

// One padding value serves both directions. The visible field counts only when the caller also
// passes VSF_VISIBLE.
VObjectStatus layout(unsigned h, unsigned v, std::int16_t pad) {
  VObjectStatus st;
  st.alignh = h;
  st.alignv = v;
  st.padding = {pad, pad};
  st.visible = 1;
  return st;
}

void label(_VqzQueryIndicateWork* work, VObject* parent, const radar_text& text) {
  VqzQueryIndicate* w = work->owner;
  VObjectStatus st = layout(V_ALIGN_LEFT, V_ALIGN_LEFT, 0);
  st.descriptor = const_cast<l_char*>(text.c_str());
  std::uint32_t flags = VSF_DESC | VSF_VISIBLE;
  (void)w;
  make_part(&VStaticText::internal_new, VT_STATIC_TEXT, parent, st, flags);
}

// Builds the text column from the row's thread. The first line holds the kind and the title side
// by side. A url thread then has one more line, a property thread two: the property and the
// subtitle.
void fill_texts(_VqzQueryIndicateWork* work, qind_thread* row) {
  const query_thread* t = row->thread;
  VObjectStatus st = layout(V_ALIGN_LEFT, V_ALIGN_EXPAND, 5);
  row->text_column = make_part(&VVAlignView::internal_new, VT_VALIGN_VIEW, row->line, st, VSF_VISIBLE);
  if (row->text_column == nullptr) return;
  VObjectStatus hs = layout(V_ALIGN_LEFT, V_ALIGN_LEFT, 0);
  VObject* first = make_part(&VHAlignView::internal_new, VT_HALIGN_VIEW, row->text_column, hs, VSF_VISIBLE);
  // A missing title and an empty one are shown alike.
  const radar_text title = t->title && !t->title->empty() ? *t->title : ltext("[UNTITLED]");
  if (first != nullptr) {
    label(work, first, ltext(t->url ? "URL : " : "PROPERTY : "));
    label(work, first, title);
  }
  if (t->url) {
    label(work, row->text_column, *t->url);
  } else {
    label(work, row->text_column, t->property ? *t->property : radar_text());
    label(work, row->text_column, get_q_thread_subtitle(t));
  }
  // The trace text is read back from the widgets, so it shows what was really built. Each text
  // ends with '|' and characters from 0x80 up become '?'. An untitled url thread gives "URL :
  // |[UNTITLED]|" followed by its url and '|'.
  std::string line;
  for (VObjectList* c = row->text_column->children; c != nullptr; c = c->next) {
    VObject* o = c->object;
    // The first line is a horizontal view whose labels are one level down; the other lines are
    // labels themselves.
    const VObjectList* inner = o->get_type() == VT_STATIC_TEXT ? nullptr : o->children;
    auto add = [&line](const l_char* text) {
      for (; text != nullptr && *text != 0; ++text) line += *text < 0x80 ? static_cast<char>(*text) : '?';
      line += '|';
    };
    if (o->get_type() == VT_STATIC_TEXT) add(o->descriptor);
    for (; inner != nullptr; inner = inner->next) add(inner->object->descriptor);
  }
  qind_trace("row %d active %d %s", t->id, (t->flags & kQueryActive) ? 1 : 0, line.c_str());
}

// A row whose widgets were not built has no background and is passed over.
void paint_row(qind_thread* row, std::uint32_t word) {
  if (row->background == nullptr) return;
  VObjectStatus st;
  st.attr = word;
  row->background->set_status(&st, VSF_ATTR);
}

// Compares with the one editable object that has the focus. The cast gives the address of the
// VEditable part, which is what focused_object holds.
bool list_has_focus(_VqzQueryIndicateWork* work) {
  return work->focus != nullptr && VEditable::focused_object == static_cast<VEditable*>(work->focus);
}

// The row an event came from, found under the composite lock (the row
// may have gone while the event waited).
template <class Match>
qind_thread* row_of(_VqzQueryIndicateWork* work, Match match) {
  for (qind_thread* r = work->rows; r != nullptr; r = r->next)
    if (match(r)) return r;
  return nullptr;
}

// A destroyed list gives an error from get_status and so counts as disabled.
bool list_enabled(VqzQueryIndicate* widget) {
  VObjectStatus st;
  VExError r = widget->get_status(&st, VSF_ENABLED);
  return r.code == 0 && st.enabled;
}

// Evaluates (handler-name widget-id argument) in the translator's
// environment, logs an error value, then disables the list.
void call_edit_handler(VqzQueryIndicate* widget, VSysArgTranslator* handler, qn_sexp* argument) {
  // The evaluation needs an interpreter on the calling thread, which may not have one yet.
  if (get_my_qni() == nullptr) open_self_interpreter(Env0);
  qn_sexp* form = List(get_symbol(handler->name), get_integer(vobj_id_of(widget), nullptr), argument, kListEnd);
  // A translator without an environment of its own is evaluated in vobj_env.
  qn_sexp* result = eval(handler->env != nullptr ? handler->env : vobj_env, form);
  if (is_error(result)) {
    stream* out = s_open_string_write(std_cm);
    print_sexp(out, result, 0);
    std::string text(s_get_string(out), static_cast<std::size_t>(s_get_string_length(out)));
    s_close(out);
    log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "Qind_edit %s", text.c_str());
  }
  // Disabling follows an error result too. It also disables the buttons, and list_enabled then
  // turns away further New and Edit requests until something enables the list again.
  VObjectStatus st;
  st.enabled = 0;
  widget->set_status(&st, VSF_ENABLED);
}

// Takes the translator under the lock: a copy the caller frees.
VSysArgTranslator* edit_event_copy(VqzQueryIndicate* widget) {
  // The handler runs without the lock, and set_queryindicate_status may free the stored translator
  // in that time. The copy therefore has its own name string. Null means that no edit event is
  // set.
  widget->vm_lock();
  VSysArgTranslator* copy = nullptr;
  if (VSysArgTranslator* t = widget->work()->edit_event) {
    copy = new VSysArgTranslator(*t);
    copy->name = ll_copy_str(t->name);
    copy->next = nullptr;
  }
  widget->vm_unlock();
  return copy;
}

// Frees just what edit_event_copy allocated, the name and the record. Other fields are shared with
// the original and are not touched.
void free_copy(VSysArgTranslator* copy) {
  if (copy == nullptr) return;
  d_f_ree(copy->name);
  delete copy;
}

// Turns key presses on the focus view's pane into the command numbers that qind_focus_obey_command
// handles. The QObject parent owns the filter, so it goes with the pane.
class KeyCommands : public QObject {
 public:
  KeyCommands(VFocusView* focus, QObject* parent) : QObject(parent), focus_(focus) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // 0 means that the key is not one of the list's own, and the event is passed on.
    int command = 0;
    // Delete is looked at only without Ctrl, so Ctrl+Delete gives no command.
    if (key->modifiers() & Qt::ControlModifier) {
      if (key->key() == Qt::Key_X) command = 204;
      else if (key->key() == Qt::Key_C) command = 208;
      else if (key->key() == Qt::Key_V) command = 216;
    } else if (key->key() == Qt::Key_Delete) {
      command = 232;
    }
    if (command == 0) return QObject::eventFilter(watched, event);
    // Only what the command status allows, as the menu would.
    if (focus_->command_status(command)) focus_->obey_command(command);
    // The key is consumed even when the command is not allowed now, so it does not reach another
    // handler.
    return true;
  }

 private:
  VFocusView* focus_;
};

}  // namespace

// Three states: 0 for a row that is not selected, the highlight colour for a selected row while
// the list has the focus, and grey for a selected row without it.
std::uint32_t qind_row_color(const qind_thread* row) {
  if (!row->focused) return 0;
  return list_has_focus(row->work) ? vobject_get_hilite_color() : kLightGrey;
}

// A focus view without a pane gets no keys.
void qind_install_keys(VFocusView* focus) {
  if (focus == nullptr || focus->pane() == nullptr) return;
  focus->pane()->installEventFilter(new KeyCommands(focus, focus->pane()));
}

// Makes the eye when given null, otherwise updates it in place. Until both pictures are there it
// returns its argument unchanged, so a new row simply has no eye yet.
VexDraw* qind_VexDrawEye(VexDraw* eye, qind_thread* row) {
  _VqzQueryIndicateWork* work = row->work;
  VImage* pictures[2] = {work->eye[0], work->eye[1]};
  if (pictures[0] == nullptr || pictures[1] == nullptr) return eye;
  VObjectStatus st = layout(V_ALIGN_LEFT, V_ALIGN_EXPAND, 5);
  st.attr = VEX_CLICK_ROTATE_ZERO;
  // The active picture gives the size for both states.
  st.min_size = st.size = {static_cast<std::int16_t>(pictures[0]->width),
                           static_cast<std::int16_t>(pictures[0]->height)};
  // The value is the picture's index, so it runs opposite to the flag: an active thread has value
  // 0, an inactive one 1.
  st.value = (row->thread->flags & kQueryActive) ? 0 : 1;
  st.enabled = 1;
  st.value_event_handler = {&qind_eye_handler, work->owner};
  const std::uint32_t flags = VSF_ATTR | VSF_MIN_SIZE | VSF_SIZE | VSF_VISIBLE | VSF_ENABLED | VSF_VALUE_EH;
  if (eye == nullptr) {
    // A new eye shows its first state before its handler is set: that
    // state raises no value event, which the handler would only have
    // found unchanged after waiting for the list's lock (one waiting
    // task per row while a long list is built).
    eye = static_cast<VexDraw*>(
        make_part(&VexDraw::internal_new, VT_EX_DRAW, row->eye_box, st, flags & ~VSF_VALUE_EH));
    if (eye == nullptr) return nullptr;
    eye->set_images(2, pictures, st.size);
    eye->set_status(&st, VSF_VALUE);
    eye->set_status(&st, VSF_VALUE_EH);
    return eye;
  }
  eye->set_status(&st, flags);
  eye->set_images(2, pictures, st.size);
  eye->set_status(&st, VSF_VALUE);
  return eye;
}

// Rows built before the pictures arrived have an eye box but no eye, and get one here. Rows
// without a box are skipped.
void set_qind_eye(_VqzQueryIndicateWork* work) {
  for (qind_thread* row = work->rows; row != nullptr; row = row->next)
    if (row->eye_box != nullptr) row->eye = qind_VexDrawEye(row->eye, row);
}

// Sets the value that matches the stored flag. The stored flags must be updated before this call,
// because qind_eye_handler compares the eye with them and takes a difference for a user's click.
void qind_show_active(qind_thread* row) {
  if (row->eye == nullptr) return;
  VObjectStatus st;
  st.value = (row->thread->flags & kQueryActive) ? 0 : 1;
  row->eye->set_status(&st, VSF_VALUE);
}

namespace {

// The parts inside a row's background: the line with the check box, the
// eye and the texts.
void build_row_parts(_VqzQueryIndicateWork* work, qind_thread* row) {
  VObject* inner = make_part(&VVAlignView::internal_new, VT_VALIGN_VIEW, row->background,
                             layout(V_ALIGN_LEFT, V_ALIGN_LEFT, 0), VSF_VISIBLE);
  if (inner == nullptr) return;
  row->line = make_part(&VHAlignView::internal_new, VT_HALIGN_VIEW, inner, layout(V_ALIGN_LEFT, V_ALIGN_LEFT, 0),
                        VSF_VISIBLE);
  if (row->line == nullptr) return;
  VObjectStatus cs = layout(V_ALIGN_LEFT, V_ALIGN_LEFT, 5);
  cs.value = 0;
  cs.enabled = 1;
  row->check_box = make_part(&VCheckBox::internal_new, VT_CHECK_BOX, row->line, cs, VSF_VISIBLE | VSF_VALUE | VSF_ENABLED);
  row->eye_box = make_part(&VVAlignView::internal_new, VT_VALIGN_VIEW, row->line,
                           layout(V_ALIGN_LEFT, V_ALIGN_FILL, 5), VSF_VISIBLE);
  // Stays null without eye pictures; set_qind_eye fills it in later.
  if (row->eye_box != nullptr) row->eye = qind_VexDrawEye(nullptr, row);
  fill_texts(work, row);
}

}  // namespace

// Without a column the row keeps its thread but has no widgets. qind_insert_threads tries again at
// the next whole-thread update, as it finds no background.
void qind_build_row(_VqzQueryIndicateWork* work, qind_thread* row, int position) {
  if (work->column == nullptr) return;
  // The row is built hidden and shown once whole: while hidden, the
  // repaints its parts ask for cost nothing, where a shown row not yet
  // placed by the layout pass would repaint with it every other new row
  // stacked at the column's corner.
  VObjectStatus bs = layout(V_ALIGN_FILL, V_ALIGN_LEFT, 0);
  bs.visible = 0;
  bs.attr = qind_row_color(row);
  // The handler gets the list as its data, not the row, because the row may be freed before the
  // event is handled.
  bs.value_event_handler = {&back_color_handler, work->owner};
  row->background = static_cast<VBackColorView*>(make_part(&VBackColorView::internal_new, VT_BACK_COLOR_VIEW,
                                                           work->column, bs, VSF_VISIBLE | VSF_ATTR | VSF_VALUE_EH));
  if (row->background == nullptr) return;
  // A new child stands last in the column, so it has to move only when other rows follow it in the
  // list.
  if (row->next != nullptr) work->column->reorder_child(row->background, position);
  build_row_parts(work, row);
  VObjectStatus shown;
  shown.visible = 1;
  row->background->set_status(&shown, VSF_VISIBLE);
}

// Replaces just the texts and leaves the eye and the background, and with them the selection. A
// row that has no line was never fully built and is left alone.
void qind_rebuild_texts(_VqzQueryIndicateWork* work, qind_thread* row) {
  if (row->line == nullptr) return;
  if (row->text_column != nullptr) row->text_column->destroy();
  row->text_column = nullptr;
  fill_texts(work, row);
  // A whole-thread update may have changed the active flag as well as the texts.
  qind_show_active(row);
}

// Switches a thread on or off after a click on its eye. The row is changed under the lock, and a
// small request is then sent to the frame without it. If the row has gone, nothing happens.
void qind_eye_handler(VObject* eye, void* widget_data, void*) {
  auto* widget = static_cast<VqzQueryIndicate*>(widget_data);
  VObjectStatus got;
  if (eye->get_status(&got, VSF_VALUE).code != 0) return;
  widget->vm_lock();
  _VqzQueryIndicateWork* work = widget->work();
  qind_thread* row = row_of(work, [eye](qind_thread* r) { return r->eye == eye; });
  VqzFlame* frame = work->frame;
  query_thread request;
  // Showing a state sets the eye's value, which raises this handler too:
  // an eye that already shows the thread's state changes nothing (and the
  // radar's answer does not come back here as a new request).
  if (row != nullptr && ((got.value != 0) == !(row->thread->flags & kQueryActive))) row = nullptr;
  // The stored flag changes before the request goes out, so the radar's answer finds the row
  // already in that state. Value 1 on an active thread clears the flag; value 0 on an inactive one
  // sets it.
  if (row != nullptr) {
    if (got.value != 0) row->thread->flags &= ~kQueryActive;
    else row->thread->flags |= kQueryActive;
    // The request is a separate local record, so nothing of the row is used once the lock is
    // released.
    request.id = row->thread->id;
    request.flags = row->thread->flags;
    request.mask = kQueryActive;
  }
  widget->vm_unlock();
  // Without a frame the change stays in the list.
  if (row == nullptr || frame == nullptr) return;
  // Only the active flag: the radar answers with a flag update.
  qind_trace("frame set %d mask %u flags %u", request.id, request.mask, request.flags);
  VqzFlameRadarStatus st;
  st.set_list = &request;
  frame->set_radar_status(&st, kRadarSetQuery);
}

// Handles a click on a row; the data is the list, and the row is found by its background. The
// first click on a list without the keyboard focus only brings the focus and leaves the selection
// as it was. Later clicks toggle the row.
void back_color_handler(VObject* background, void* widget_data, void*) {
  auto* widget = static_cast<VqzQueryIndicate*>(widget_data);
  widget->vm_lock();
  _VqzQueryIndicateWork* work = widget->work();
  VFocusView* focus = widget->alive() ? work->focus : nullptr;
  qind_thread* row = row_of(work, [background](qind_thread* r) { return r->background == background; });
  if (row != nullptr && focus != nullptr) {
    if (list_has_focus(work)) row->focused = !row->focused;
    // The highlight colour is used even if the list does not have the focus yet, since it is
    // requested below.
    paint_row(row, row->focused ? vobject_get_hilite_color() : 0);
    // Selecting a row clears the others, so a click leaves one row selected at most.
    if (row->focused)
      for (qind_thread* other = work->rows; other != nullptr; other = other->next)
        if (other != row && other->focused) {
          other->focused = 0;
          paint_row(other, 0);
        }
  }
  widget->vm_unlock();
  // Taking the focus raises disable_focus_handler, which locks the composite itself, so this comes
  // after the unlock.
  if (focus != nullptr) {
    focus->focus();
    focus->check_menu_status();
  }
}

// Repaints the selected rows when the keyboard focus comes or goes; the selection itself does not
// change. The argument points to a byte that is nonzero on gain, and a null argument counts as
// loss.
void disable_focus_handler(VObject*, void* widget_data, void* argument) {
  auto* widget = static_cast<VqzQueryIndicate*>(widget_data);
  const bool gained = argument != nullptr && *static_cast<unsigned char*>(argument) != 0;
  widget->vm_lock();
  _VqzQueryIndicateWork* work = widget->work();
  for (qind_thread* r = work->rows; r != nullptr; r = r->next)
    if (r->focused) paint_row(r, gained ? vobject_get_hilite_color() : kLightGrey);
  VFocusView* focus = widget->alive() ? work->focus : nullptr;
  widget->vm_unlock();
  if (gained && focus != nullptr) focus->check_menu_status();
}

// Works out which edit commands are possible now. Cut, copy and clear need a selected row, while
// paste depends on the clipboard alone. The rows are read under the lock and the flags are set
// after it.
void qind_focus_command_status(VObject*, void* widget_data, void*) {
  auto* widget = static_cast<VqzQueryIndicate*>(widget_data);
  widget->vm_lock();
  bool any = false;
  for (qind_thread* r = widget->work()->rows; r != nullptr && !any; r = r->next) any = r->focused;
  VFocusView* focus = widget->alive() ? widget->work()->focus : nullptr;
  widget->vm_unlock();
  if (focus == nullptr) return;
  std::uint32_t flags = any ? (VEDIT_CUT | VEDIT_COPY | VEDIT_CLEAR) : 0;
  if (VdataQThread::clipboard_available(true)) flags |= VEDIT_PASTE;
  qind_trace("edit bits 0x%x", flags);
  focus->set_editable_flags(flags);
}

// Carries out an edit command from the keys or the menu. A null argument gives command 0, which is
// only reported on standard error.
void qind_focus_obey_command(VObject* focus, void* widget_data, void* argument) {
  auto* widget = static_cast<VqzQueryIndicate*>(widget_data);
  const int command = argument != nullptr ? *static_cast<int*>(argument) : 0;
  switch (command) {
    case 204:
    case 208: {
      // Cut and copy share the first part: copies of the selected threads go to the clipboard.
      // With nothing selected the chain is null and neither does anything.
      _VqzQueryIndicateStatus st;
      st.focused = 1;
      if (widget->get_queryindicate_status(&st, kQindGotThreads).code == 0 && st.got != nullptr) {
        auto* data = new VdataQThread(st.got);
        if (data->error == 0) data->store_into_clipboard(nullptr);
        else delete data;
        if (command == 204) {
          // Cut then removes the selected rows through the ordinary setter, which also sends the
          // deletes to the frame.
          _VqzQueryIndicateStatus del;
          del.focused = 1;
          widget->set_queryindicate_status(&del, kQindDeleteThreads);
        }
      }
      free_VqzQueryIndicateStatus(&st);
      break;
    }
    case 232: {
      _VqzQueryIndicateStatus del;
      del.focused = 1;
      widget->set_queryindicate_status(&del, kQindDeleteThreads);
      break;
    }
    case 216: {
      VdataQThread* data = VdataQThread::new_from_clipboard();
      if (data == nullptr) {
        qind_trace("paste none");
        break;
      }
      int error = 0;
      _VqzQueryIndicateStatus st;
      st.set = data->get_VdataQThread(&error);
      // New threads: the copies carry no id.
      for (query_thread* t = st.set; t != nullptr; t = t->next) t->id = 0;
      if (st.set != nullptr) widget->set_queryindicate_status(&st, kQindSetThreads);
      free_VqzQueryIndicateStatus(&st);
      delete data;
      break;
    }
    case 264: break;
    default: std::fprintf(stderr, "OBEY_COMMAND %i\n", command); break;
  }
  // Any command may have changed the selection or the clipboard, so the allowed commands are
  // worked out again.
  qind_focus_command_status(focus, widget, nullptr);
}

void qind_new_handler(VObject*, void* widget, void*) { static_cast<VqzQueryIndicate*>(widget)->_qind_new_handler(); }
void qind_del_handler(VObject*, void* widget, void*) { static_cast<VqzQueryIndicate*>(widget)->_qind_del_handler(); }
void qind_edit_handler(VObject*, void* widget, void*) {
  static_cast<VqzQueryIndicate*>(widget)->_qind_edit_handler();
}

// Calls the edit handler with a null argument, which tells it apart from Edit, where a thread is
// passed. A disabled list or one without an edit event does nothing.
void VqzQueryIndicate::_qind_new_handler() {
  if (!list_enabled(this)) return;
  VSysArgTranslator* handler = edit_event_copy(this);
  if (handler == nullptr) return;
  // The scope covers the form and its result while they are evaluated.
  GcScope scope("Qind_new");
  call_edit_handler(this, handler, nullptr);
  free_copy(handler);
}

// Edits one thread: of several selected rows the first in list order is taken.
void VqzQueryIndicate::_qind_edit_handler() {
  if (!list_enabled(this)) return;
  _VqzQueryIndicateStatus st;
  st.focused = 1;
  if (get_queryindicate_status(&st, kQindGotThreads).code != 0 || st.got == nullptr) return;
  VSysArgTranslator* handler = edit_event_copy(this);
  if (handler != nullptr) {
    GcScope scope("Qind_edit");
    query_thread* one = st.got;
    query_thread* rest = one->next;
    // The chain is cut for the conversion so that the form holds one thread, and joined again so
    // that the record frees all the copies.
    one->next = nullptr;
    qn_sexp* form = q_thread_to_sexp(one, 2);
    one->next = rest;
    // The quote makes the evaluator hand the thread's form to the handler as data instead of
    // evaluating it.
    call_edit_handler(this, handler, List(n_get_symbol("quote"), form, kListEnd));
    free_copy(handler);
  }
  free_VqzQueryIndicateStatus(&st);
}

// Takes the same path as the Delete key, so the rows go at once and the frame is sent one delete
// for each. With no row selected nothing changes.
void VqzQueryIndicate::_qind_del_handler() {
  _VqzQueryIndicateStatus del;
  del.focused = 1;
  set_queryindicate_status(&del, kQindDeleteThreads);
}
