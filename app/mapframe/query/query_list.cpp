// The query-thread list's life and its status operations: rows inserted,
// updated and deleted, the frame it follows, and the frame commands that
// carry the list's own changes to that frame's radar.
#include "app/mapframe/query/query_list.h"

#include "app/mapframe/flame/flame_widget.h"
#include "runtime/memory/d_alloc.h"
#include "toolkit/blocks/back_color_view.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/controls/scroll_view.h"
#include "toolkit/image/vimage.h"
#include "toolkit/views/align_view.h"
#include "viewer/radar/query_thread.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Makes a chain of one: next is cleared, so the copy can be queued or linked into another chain
// whatever the source was linked to. The caller owns the copy.
query_thread* copy_one(const query_thread* t) {
  auto* copy = new query_thread;
  duplicate_q_thread(copy, t);
  copy->next = nullptr;
  return copy;
}

// Frees the whole list with the threads its commands own. next is read before the command is
// deleted, and a null list is accepted. Delete commands carry a null thread.
void free_commands(flame_ctl* list) {
  while (list != nullptr) {
    flame_ctl* next = list->next;
    free_query_thread(list->thread);
    delete list;
    list = next;
  }
}

// Takes ownership of the thread and puts the command at the head, so pending runs newest first.
// Nothing is sent from here: set_queryindicate_status detaches the list under the composite lock
// and sends it after unlocking.
void queue_command(_VqzQueryIndicateWork* work, std::int32_t kind, std::int32_t id, query_thread* thread) {
  work->pending = new flame_ctl{work->pending, kind, id, thread};
}

// Linear search by the id of the row's own thread, null when no row has it. Each row in the list
// must have a thread, which is why qind_insert_threads sets the thread before it links the row.
qind_thread* find_row(_VqzQueryIndicateWork* work, std::int32_t id) {
  for (qind_thread* row = work->rows; row != nullptr; row = row->next)
    if (row->thread->id == id) return row;
  return nullptr;
}

// Counts the rows ahead of this one, which is its position in the column. For rows A, X, B the
// position of X is 1.
int position_of(_VqzQueryIndicateWork* work, const qind_thread* row) {
  int n = 0;
  for (qind_thread* r = work->rows; r != nullptr && r != row; r = r->next) ++n;
  return n;
}

// The list's own id: the last one plus 1, 0 skipped, until no row has it.
std::int32_t next_free_id(_VqzQueryIndicateWork* work) {
  // With last_query_id 4 and rows 5 and 6 present, the loop tries 5 and 6 and returns 7. From -1
  // it steps straight to 1, because id 0 means that a thread has no id yet.
  do {
    work->last_query_id = work->last_query_id == -1 ? 1 : work->last_query_id + 1;
    if (work->last_query_id == 0) work->last_query_id = 1;
  } while (find_row(work, work->last_query_id) != nullptr);
  return work->last_query_id;
}

// Deletes the head row until none is left. The head is the first match for its own id, so each
// pass removes one row and the loop ends. Each removal queues a delete command unless
// in_frame_event is set.
void delete_all_rows(_VqzQueryIndicateWork* work) {
  while (work->rows != nullptr) qind_delete_row(work, work->rows->thread->id);
}

// Sends the pending commands to the frame: the deletes one by one, then
// the sets and inserts in one call (the frame applies sets first). No
// lock of the list is held here.
void run_frame_commands(VqzQueryIndicate* widget, flame_ctl* commands) {
  _VqzQueryIndicateWork* work = widget->work();
  VqzFlame* frame = work->frame;
  // A list without a frame still queues commands when its rows change; they end here.
  if (frame == nullptr || commands == nullptr) {
    free_commands(commands);
    return;
  }
  // Deletes go out before the sets and inserts, so that after a replace the old threads are gone
  // from the radar before the new ones arrive, even where both use the same id.
  for (flame_ctl* c = commands; c != nullptr; c = c->next) {
    if (c->kind != kFlameCtlDelete) continue;
    VqzFlameRadarStatus st;
    st.delete_id = c->id;
    qind_trace("frame delete %d", c->id);
    frame->set_radar_status(&st, kRadarDeleteQuery);
  }
  // Oldest first: the list holds the newest first.
  query_thread* sets = nullptr;
  query_thread* inserts = nullptr;
  // The lock covers the look at alive() and the copying, and is released before the frame is
  // called. If the widget is gone by now, both chains stay empty and no set or insert is sent.
  widget->vm_lock();
  if (widget->alive()) {
    for (flame_ctl* c = commands; c != nullptr; c = c->next) {
      if (c->kind == kFlameCtlDelete || c->thread == nullptr) continue;
      query_thread* copy = copy_one(c->thread);
      // Putting each copy at the head of its chain while walking from newest to oldest turns the
      // order round: pending 3, 2, 1 becomes 1, 2, 3.
      query_thread** head = c->kind == kFlameCtlSet ? &sets : &inserts;
      copy->next = *head;
      *head = copy;
    }
  }
  widget->vm_unlock();
  // The flags name just the chains that hold something. With both empty, as after a plain delete,
  // the second call to the frame is left out.
  std::uint32_t flags = 0;
  if (sets != nullptr) flags |= kRadarSetQuery;
  if (inserts != nullptr) flags |= kRadarInsertQuery;
  if (flags != 0) {
    VqzFlameRadarStatus st;
    st.set_list = sets;
    st.insert_list = inserts;
    for (query_thread* t = sets; t != nullptr; t = t->next) qind_trace("frame set %d", t->id);
    for (query_thread* t = inserts; t != nullptr; t = t->next) qind_trace("frame insert %d", t->id);
    frame->set_radar_status(&st, flags);
  }
  // The two chains are copies made for the call and stay owned here, as do the commands they were
  // copied from.
  free_query_thread(sets);
  free_query_thread(inserts);
  free_commands(commands);
}

// Makes the widget the handler's data, which is how the static button handlers find their list. A
// null button is ignored, so a caller may clear a button field with the same flag.
void set_button_handler(VObject* button, VHandlerFunc handler, VqzQueryIndicate* widget) {
  if (button == nullptr) return;
  VObjectStatus st;
  st.value_event_handler = {handler, widget};
  button->set_status(&st, VSF_VALUE_EH);
}

// Installs the list as the frame's condition listener, or clears both callback and data. The
// callers hold no composite lock here, since they call into the frame.
void set_condition_handler(VqzFlame* frame, VqzQueryIndicate* widget, bool install) {
  VqzFlameRadarStatus st;
  st.condition_callback = install ? &qind_event_handler : nullptr;
  st.condition_data = install ? widget : nullptr;
  frame->set_radar_status(&st, kRadarConditionEvent);
}

}  // namespace

void qind_trace(const char* format, ...) {
  // The environment is read once, at the first call, so setting the variable later in the process
  // has no effect.
  static const bool on = std::getenv("KELDAR_QIND_TRACE") != nullptr;
  if (!on) return;
  char line[600];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 599 characters and the terminating zero.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "qind: %s\n", line);
  std::fflush(stderr);
}

// Frees what the record owns and nulls each pointer, so a second call finds nothing to free. The
// buttons and the frame are only referred to by the record and are left as they are.
void free_VqzQueryIndicateStatus(_VqzQueryIndicateStatus* status) {
  for (query_thread** chain : {&status->got, &status->set, &status->del, &status->replace, &status->reset_focus}) {
    free_query_thread(*chain);
    *chain = nullptr;
  }
  if (status->eye_picture != nullptr) v_image_unref(status->eye_picture);
  status->eye_picture = nullptr;
  if (status->edit_event != nullptr) free_VSysArgTranslator(2, status->edit_event);
  status->edit_event = nullptr;
}

// Each thread of the chain ends in one of three ways: an insert command without a row, a whole
// thread written to a new or known row, or a change of flags in a known row. The chain stays the
// caller's, as rows and commands take copies.
void qind_insert_threads(_VqzQueryIndicateWork* work, const query_thread* chain) {
  qind_thread* before = nullptr;
  for (const query_thread* t = chain; t != nullptr; t = t->next) {
    std::int32_t id = t->id;
    if (id == 0 && work->frame != nullptr) {
      // The row comes with the radar's id from its condition event.
      queue_command(work, kFlameCtlInsert, 0, copy_one(t));
      continue;
    }
    // Without a frame there is no radar to give out ids, so the list picks one itself.
    if (id == 0) id = next_free_id(work);
    qind_thread* row = find_row(work, id);
    std::uint32_t mask = t->mask;
    if (row == nullptr) {
      row = new qind_thread;
      row->thread = new query_thread;
      row->work = work;
      // New rows keep the order of the chain and start at the top: with rows A, B and new threads
      // X, Y the list becomes X, Y, A, B. A new thread that follows a known one in the chain goes
      // right after that one's row.
      if (before == nullptr) {
        row->next = work->rows;
        work->rows = row;
      } else {
        row->next = before->next;
        before->next = row;
      }
      // A new row has no earlier flags to merge into, so it takes the whole thread whatever the
      // mask says.
      mask = 0;
    }
    if (mask == 0) {
      duplicate_q_thread(row->thread, t);
      // The id is written again after the copy because the source may still carry 0 where the list
      // has just chosen one. The stored mask is kept at 0; a mask describes one update, not the
      // thread.
      row->thread->id = id;
      row->thread->mask = 0;
      // A row without a background has no widgets yet, either because it is new or because an
      // earlier build failed. A built row keeps its widgets and gets new texts.
      if (row->background == nullptr) qind_build_row(work, row, position_of(work, row));
      else qind_rebuild_texts(work, row);
    } else {
      // Only the bits in the mask change: stored flags 5, mask 1 and new flags 0 give (5 & ~1) |
      // (0 & 1) = 4. Texts do not depend on this update, so just the eye is refreshed.
      row->thread->flags = (row->thread->flags & ~mask) | (t->flags & mask);
      qind_show_active(row);
    }
    // The command carries the row's thread after the merge, with its final id. Changes that came
    // from the frame are not queued, or they would go back to it.
    if (!work->in_frame_event) queue_command(work, kFlameCtlSet, 0, copy_one(row->thread));
    before = row;
  }
}

// Walks by the address of the link, so the head row needs no special case. It returns after the
// first match, because the link it stands on no longer belongs to a live search. The id is passed
// by value and so stays usable after the row's thread is freed.
void qind_delete_row(_VqzQueryIndicateWork* work, std::int32_t id) {
  for (qind_thread** link = &work->rows; *link != nullptr; link = &(*link)->next) {
    qind_thread* row = *link;
    if (row->thread->id != id) continue;
    *link = row->next;
    free_query_thread(row->thread);
    // The background takes the row's other widgets with it.
    if (row->background != nullptr) row->background->destroy();
    delete row;
    qind_trace("row delete %d", id);
    if (!work->in_frame_event) queue_command(work, kFlameCtlDelete, id, nullptr);
    return;
  }
}

// next is saved first, because qind_delete_row frees the row it is given.
void qind_delete_focused(_VqzQueryIndicateWork* work) {
  for (qind_thread* row = work->rows; row != nullptr;) {
    qind_thread* next = row->next;
    if (row->focused) qind_delete_row(work, row->thread->id);
    row = next;
  }
}

VqzQueryIndicate::VqzQueryIndicate() { work_.owner = this; }

// Rows and pictures are released in destroy_do; only commands still waiting are freed here.
VqzQueryIndicate::~VqzQueryIndicate() {
  free_commands(work_.pending);
  work_.pending = nullptr;
}

// The composite lock is taken before the object lock, and only the object lock is released on
// success. A caller that gets true must call vm_unlock itself.
bool VqzQueryIndicate::enter() {
  vm_lock();
  VOBJ_LOCK(this);
  bool ok = VObject::alive() && alive_;
  unlock(this);
  if (!ok) vm_unlock();
  return ok;
}

// Answers -1 for a destroyed list, which keeps it apart from an empty one with 0 rows.
int VqzQueryIndicate::row_count() {
  if (!enter()) return -1;
  int n = 0;
  for (qind_thread* r = work_.rows; r != nullptr; r = r->next) ++n;
  vm_unlock();
  return n;
}

// Builds the fixed parts from the outside in: the focus view, a scroll view if asked for, and the
// column that will hold the rows. Rows are not made here, since the initial status is applied in
// create_do_out_of_lock.
VExError VqzQueryIndicate::create_do(const VObjectStatus* status, std::uint32_t flags, VObject*, void* arg) {
  work_ = _VqzQueryIndicateWork{};
  work_.owner = this;
  alive_ = true;
  auto* record = static_cast<const VqzQueryIndicateCreate*>(arg);
  const bool scroll = record != nullptr && (record->flags & kQindScroll);
  VObjectStatus st = *status;
  st.spacing = {0, 0};
  // Size, position, handlers, value and the like belong to the composite itself and are taken out
  // before the flags are passed to the parts. Parent and spacing are forced, as each part gets its
  // own parent and zero spacing.
  std::uint32_t own = (flags & ~(VSF_SIZE | VSF_MIN_SIZE | VSF_POSITION | VSF_CHILDREN | VSF_VALUE_EH | VSF_DESC_EH |
                                 VSF_DESTROY_H | VSF_ATTR | VSF_VALUE | VSF_ID)) |
                      VSF_PARENT | VSF_SPACING;
  part_status_ = st;
  part_status_.descriptor = nullptr;
  part_flags_ = own & (VSF_WS | VSF_FSIZE);
  VExError error;
  st.parent = this;
  work_.focus = static_cast<VFocusView*>(
      VObject::create_tmp(&VFocusView::internal_new, VT_FOCUS_VIEW, &st, own, &error, nullptr));
  if (work_.focus == nullptr) return error;
  work_.focus->set_obey_command_handler(&qind_focus_obey_command, this);
  work_.focus->set_command_status_handler(&qind_focus_command_status, this);
  work_.focus->set_focused_event_handler(&disable_focus_handler, this);
  qind_install_keys(work_.focus);
  VObject* parent = work_.focus;
  if (scroll) {
    VObjectStatus sst = st;
    sst.parent = parent;
    sst.padding = {4, 4};
    sst.alignh = sst.alignv = V_ALIGN_FILL;
    std::uint32_t sflags = own | VSF_PADDING;
    if (flags & VSF_ALIGN) sflags |= VSF_ALIGN;
    work_.scroll = static_cast<VScrollView*>(
        VObject::create_tmp(&VScrollView::internal_new, VT_SCROLL_VIEW, &sst, sflags, &error, nullptr));
    if (work_.scroll == nullptr) return error;
    parent = work_.scroll;
  }
  // The focus view has already been given the caller's padding, so the column gets zero padding in
  // its place and the inset is not applied twice.
  VObjectStatus cst = st;
  cst.parent = parent;
  cst.alignh = V_ALIGN_FILL;
  cst.alignv = V_ALIGN_LEFT;
  cst.padding = {0, 0};
  std::uint32_t cflags = own & ~(VSF_ALIGN | VSF_PADDING);
  if (flags & VSF_ALIGN) cflags |= VSF_ALIGN;
  if (flags & VSF_PADDING) cflags |= VSF_PADDING;
  work_.column = static_cast<VVAlignView*>(
      VObject::create_tmp(&VVAlignView::internal_new, VT_VALIGN_VIEW, &cst, cflags, &error, nullptr));
  if (work_.column == nullptr) return error;
  return {};
}

// Applies the initial status through the ordinary setter, which takes and releases the composite
// lock itself and may call the frame. kQindScroll is masked out because create_do has already used
// it.
VExError VqzQueryIndicate::create_do_out_of_lock(const VObjectStatus*, std::uint32_t, VObject*, void* arg) {
  auto* record = static_cast<const VqzQueryIndicateCreate*>(arg);
  if (record == nullptr || record->status == nullptr) return {};
  return set_queryindicate_status(record->status, record->flags & ~kQindScroll);
}

// The frame pointer is left in place on purpose: destroy_do_out_of_lock still needs it to remove
// the condition handler.
VExError VqzQueryIndicate::destroy_do(VObject*) {
  // The widgets go with the object tree; only the records are freed, and
  // the radar keeps its threads.
  while (work_.rows != nullptr) {
    qind_thread* next = work_.rows->next;
    free_query_thread(work_.rows->thread);
    delete work_.rows;
    work_.rows = next;
  }
  if (work_.edit_event != nullptr) free_VSysArgTranslator(2, work_.edit_event);
  work_.edit_event = nullptr;
  free_commands(work_.pending);
  work_.pending = nullptr;
  for (VImage*& image : work_.eye) {
    if (image != nullptr) v_image_unref(image);
    image = nullptr;
  }
  work_.focus = nullptr;
  work_.column = nullptr;
  work_.scroll = nullptr;
  // From here on enter() fails, so a late condition event from the frame is dropped instead of
  // making rows again.
  alive_ = false;
  return {};
}

// The frame is taken out of the record under the lock, and the handler is removed with the lock
// released. A second call would find no frame and do nothing.
void VqzQueryIndicate::destroy_do_out_of_lock(VObject*) {
  vm_lock();
  VqzFlame* frame = work_.frame;
  work_.frame = nullptr;
  vm_unlock();
  if (frame != nullptr) set_condition_handler(frame, this, false);
}

// Answers the enabled bit from the composite's own field under the object lock, and passes only
// the remaining flags to the base class.
VExError VqzQueryIndicate::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!(flags & VSF_ENABLED)) return VMacro::get_status(out, flags);
  VOBJ_LOCK(this);
  const bool live = VObject::alive();
  out->enabled = enabled;
  unlock(this);
  if (!live) return {VERR_DESTROYED, 0, 0};
  std::uint32_t rest = flags & ~VSF_ENABLED;
  return rest != 0 ? VMacro::get_status(out, rest) : VExError{};
}

// The base class goes first and its error ends the call. The buttons are copied under the lock and
// set after it is released. A button's error does not stop the others; the first one is returned.
VExError VqzQueryIndicate::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VExError r = VMacro::set_status(in, flags);
  if (r.code != 0 || !(flags & VSF_ENABLED)) return r;
  qind_trace("enabled %d", in->enabled ? 1 : 0);
  vm_lock();
  VObject* buttons[3] = {work_.new_button, work_.del_button, work_.edit_button};
  vm_unlock();
  VObjectStatus st;
  st.enabled = in->enabled;
  for (VObject* b : buttons) {
    if (b == nullptr) continue;
    VExError e = b->set_status(&st, VSF_ENABLED);
    if (e.code != 0 && r.code == 0) r = e;
  }
  return r;
}

// Returns copies of the threads, which the caller frees with the record. The flags not answered
// here come back in the second field of the result: asking for 0x3 gives the threads for 0x1 and
// returns 0x2.
VExError VqzQueryIndicate::get_queryindicate_status(_VqzQueryIndicateStatus* status, std::uint32_t flags) {
  if (!enter()) return {VERR_DESTROYED, 0, 0};
  std::uint32_t rest = flags;
  if (flags & kQindGotThreads) {
    // New copies are added after whatever the record's chain already holds, and in row order.
    query_thread** tail = &status->got;
    while (*tail != nullptr) tail = &(*tail)->next;
    for (qind_thread* row = work_.rows; row != nullptr; row = row->next) {
      if (status->focused && !row->focused) continue;
      *tail = copy_one(row->thread);
      tail = &(*tail)->next;
    }
    rest &= ~kQindGotThreads;
  }
  if (flags & kQindNewButton) status->new_button = work_.new_button, rest &= ~kQindNewButton;
  if (flags & kQindDelButton) status->del_button = work_.del_button, rest &= ~kQindDelButton;
  if (flags & kQindEditButton) status->edit_button = work_.edit_button, rest &= ~kQindEditButton;
  if (flags & kQindFrame) status->frame = work_.frame, rest &= ~kQindFrame;
  vm_unlock();
  return {0, rest, 0};
}

// Works in two halves. Under the lock it changes rows and fields and collects commands; after
// unlocking it calls buttons and frames. Several flags in one call are handled in the order set,
// delete, replace, picture, buttons, frame, edit event.
VExError VqzQueryIndicate::set_queryindicate_status(_VqzQueryIndicateStatus* status, std::uint32_t flags) {
  if (!enter()) return {VERR_DESTROYED, 0, 0};
  if (flags & kQindSetThreads) qind_insert_threads(&work_, status->set);
  if (flags & kQindDeleteThreads) {
    // With focused set, the selected rows are deleted and the del chain is not looked at.
    if (status->focused) qind_delete_focused(&work_);
    else
      for (const query_thread* t = status->del; t != nullptr; t = t->next) qind_delete_row(&work_, t->id);
  }
  if (flags & kQindReplaceThreads) {
    delete_all_rows(&work_);
    qind_insert_threads(&work_, status->replace);
  }
  if ((flags & kQindEyePicture) && status->eye_picture != nullptr) {
    // Element 0 is the picture for an active thread and element 1 for an inactive one. The old
    // references are dropped first, and the rows already shown are then given the new pictures.
    for (int i = 0; i < 2; ++i) {
      if (work_.eye[i] != nullptr) v_image_unref(work_.eye[i]);
      work_.eye[i] = v_get_image_element(status->eye_picture, &status->eye_rect[i]);
    }
    set_qind_eye(&work_);
  }
  if (flags & kQindNewButton) work_.new_button = status->new_button;
  if (flags & kQindDelButton) work_.del_button = status->del_button;
  if (flags & kQindEditButton) work_.edit_button = status->edit_button;
  VqzFlame* old_frame = nullptr;
  VqzFlame* new_frame = nullptr;
  if (flags & kQindFrame) {
    old_frame = work_.frame;
    if (old_frame != nullptr) {
      // The old frame keeps its threads: the rows go without commands.
      work_.in_frame_event = 1;
      delete_all_rows(&work_);
      work_.in_frame_event = 0;
    }
    work_.frame = status->frame;
    new_frame = status->frame;
  }
  if ((flags & kQindEditEvent) && status->edit_event != nullptr) {
    if (work_.edit_event != nullptr) free_VSysArgTranslator(2, work_.edit_event);
    // The copy gets its own name string, so the caller's record can be freed independently of it.
    auto* copy = new VSysArgTranslator(*status->edit_event);
    copy->name = ll_copy_str(status->edit_event->name);
    copy->next = nullptr;
    insert_vsat_list(copy);
    work_.edit_event = copy;
  }
  // Detaching the commands under the lock makes this call their only owner, so no other call can
  // send or free them.
  flame_ctl* commands = work_.pending;
  work_.pending = nullptr;
  vm_unlock();

  if (flags & kQindNewButton) set_button_handler(status->new_button, &qind_new_handler, this);
  if (flags & kQindDelButton) set_button_handler(status->del_button, &qind_del_handler, this);
  if (flags & kQindEditButton) set_button_handler(status->edit_button, &qind_edit_handler, this);
  if (old_frame != nullptr && old_frame != new_frame) set_condition_handler(old_frame, this, false);
  if (new_frame != nullptr) {
    VqzFlameRadarStatus got;
    new_frame->get_radar_status(&got, kRadarGetQuery);
    // The lock was not held while the frame was asked, so the list may have been destroyed
    // meanwhile. In that case both the fetched threads and the detached commands must be freed
    // here.
    if (!enter()) {
      free_query_thread(got.query_list);
      free_commands(commands);
      return {VERR_DESTROYED, 0, 0};
    }
    // These threads came from the frame, so the flag keeps them from being queued as sets for it.
    work_.in_frame_event = 1;
    qind_insert_threads(&work_, got.query_list);
    work_.in_frame_event = 0;
    vm_unlock();
    free_query_thread(got.query_list);
    set_condition_handler(new_frame, this, true);
  }
  run_frame_commands(this, commands);
  return {};
}

// Tells an update from a removal by content: a thread with a mask, a url or a property is inserted
// or merged, while one with only an id removes that row. So a bare thread with id 7 deletes row 7.
void VqzQueryIndicate::_qind_event_handler(query_thread* t) {
  if (t == nullptr || !enter()) return;
  work_.in_frame_event = 1;
  if (t->mask != 0 || t->url || t->property) {
    // The copy cuts the thread off from any chain, so one event changes one row at most.
    query_thread* one = copy_one(t);
    qind_insert_threads(&work_, one);
    free_query_thread(one);
  } else {
    qind_delete_row(&work_, t->id);
  }
  work_.in_frame_event = 0;
  vm_unlock();
}

void qind_event_handler(query_thread* thread, void* widget) {
  if (widget != nullptr) static_cast<VqzQueryIndicate*>(widget)->_qind_event_handler(thread);
}
