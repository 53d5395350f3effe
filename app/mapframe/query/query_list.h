// The query-thread list: a composite that shows the query threads of a
// map frame's radar, one row each, and keeps itself in step with the
// radar in both directions. Changes made in the list are queued as frame
// commands and sent with no lock of the list held; changes the radar
// reports come back through its condition event and are applied with the
// in-frame-event flag set, so that they are not sent back.
#pragma once

#include "toolkit/macro/vmacro.h"
#include "toolkit/s_rect.h"

#include <cstdint>

struct VImage;
struct VSysArgTranslator;
struct query_thread;
class VqzFlame;
class VFocusView;
class VScrollView;
class VVAlignView;
class VBackColorView;
class VexDraw;
class VqzQueryIndicate;
struct _VqzQueryIndicateWork;

// One row: its own copy of the query thread and the widgets showing it.
struct qind_thread {
  qind_thread* next = nullptr;
  query_thread* thread = nullptr;  // owned
  VBackColorView* background = nullptr;
  VObject* check_box = nullptr;
  VexDraw* eye = nullptr;
  VObject* eye_box = nullptr;
  VObject* line = nullptr;
  VObject* text_column = nullptr;
  unsigned focused : 1 = 0;
  _VqzQueryIndicateWork* work = nullptr;
};

// One change for the frame's radar.
enum : std::int32_t { kFlameCtlSet = 1, kFlameCtlInsert = 2, kFlameCtlDelete = 3 };
struct flame_ctl {
  flame_ctl* next = nullptr;
  std::int32_t kind = 0;
  std::int32_t id = 0;             // delete
  query_thread* thread = nullptr;  // set and insert; owned
};

struct _VqzQueryIndicateWork {
  VVAlignView* column = nullptr;
  VScrollView* scroll = nullptr;
  VFocusView* focus = nullptr;
  VObject* new_button = nullptr;
  VObject* del_button = nullptr;
  VObject* edit_button = nullptr;
  VqzFlame* frame = nullptr;
  qind_thread* rows = nullptr;
  VSysArgTranslator* edit_event = nullptr;  // owned
  std::int32_t last_query_id = 0;
  flame_ctl* pending = nullptr;  // newest first
  unsigned in_frame_event : 1 = 0;
  VImage* eye[2] = {};  // 0 active, 1 inactive
  VqzQueryIndicate* owner = nullptr;
};

// Status flags.
enum : std::uint32_t {
  kQindGotThreads = 0x1,
  kQindSetThreads = 0x2,
  kQindDeleteThreads = 0x4,
  kQindReplaceThreads = 0x8,
  kQindResetFocusThreads = 0x10,
  kQindNewButton = 0x20,
  kQindDelButton = 0x40,
  kQindEditButton = 0x80,
  kQindFrame = 0x100,
  kQindEyePicture = 0x200,
  kQindEditEvent = 0x400,
  kQindScroll = 0x800,  // creation only
};

struct _VqzQueryIndicateStatus {
  query_thread* got = nullptr;
  query_thread* set = nullptr;
  query_thread* del = nullptr;
  query_thread* replace = nullptr;
  query_thread* reset_focus = nullptr;
  unsigned focused : 1 = 0;
  VObject* new_button = nullptr;
  VObject* del_button = nullptr;
  VObject* edit_button = nullptr;
  VqzFlame* frame = nullptr;
  VImage* eye_picture = nullptr;  // a reference
  s_rect eye_rect[2];
  VSysArgTranslator* edit_event = nullptr;  // the record's own
};
void free_VqzQueryIndicateStatus(_VqzQueryIndicateStatus* status);

// The creation record.
struct VqzQueryIndicateCreate {
  _VqzQueryIndicateStatus* status = nullptr;
  std::uint32_t flags = 0;
};

class VqzQueryIndicate : public VMacro {
 public:
  VqzQueryIndicate();
  ~VqzQueryIndicate() override;
  long get_type() const override { return VT_QZ_QUERY_INDICATE; }
  // The enabled state is the composite's own: its focus view stays
  // enabled so that it keeps the keyboard focus.
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect*) override {}
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError create_do_out_of_lock(const VObjectStatus* status, std::uint32_t flags, VObject* host,
                                 void* arg) override;
  VExError destroy_do(VObject* host) override;
  void destroy_do_out_of_lock(VObject* host) override;

  virtual VExError get_queryindicate_status(_VqzQueryIndicateStatus* status, std::uint32_t flags);
  virtual VExError set_queryindicate_status(_VqzQueryIndicateStatus* status, std::uint32_t flags);
  virtual void _qind_new_handler();
  virtual void _qind_del_handler();
  virtual void _qind_edit_handler();
  virtual void _qind_event_handler(query_thread* thread);

  static VObject* internal_new() { return new VqzQueryIndicate; }
  _VqzQueryIndicateWork* work() { return &work_; }
  // Rows now (tests and the bench).
  int row_count();

 private:
  friend struct qind_access;
  // The composite lock (kept) after a look under the object lock; false
  // (nothing held) when destroyed.
  bool enter();
  _VqzQueryIndicateWork work_;
  VObjectStatus part_status_;  // the creation status the parts are made from
  std::uint32_t part_flags_ = 0;
  bool alive_ = false;
};

// The radar's condition handler: the widget is the argument.
void qind_event_handler(query_thread* thread, void* widget);

// ---- Inside the list (rows and commands) ----

// Inserts the chain as set threads (the caller holds the composite lock).
void qind_insert_threads(_VqzQueryIndicateWork* work, const query_thread* chain);
// Deletes the row of the id; an unknown id is ignored.
void qind_delete_row(_VqzQueryIndicateWork* work, std::int32_t id);
void qind_delete_focused(_VqzQueryIndicateWork* work);
// Builds a row's widgets, or rebuilds its text column.
void qind_build_row(_VqzQueryIndicateWork* work, qind_thread* row, int position);
void qind_rebuild_texts(_VqzQueryIndicateWork* work, qind_thread* row);
void qind_show_active(qind_thread* row);
// Makes or updates a row's eye; none without eye pictures.
VexDraw* qind_VexDrawEye(VexDraw* eye, qind_thread* row);
void set_qind_eye(_VqzQueryIndicateWork* work);
// The focus view's handlers and the row handlers.
void qind_focus_obey_command(VObject* focus, void* widget, void* argument);
void qind_focus_command_status(VObject* focus, void* widget, void* argument);
void disable_focus_handler(VObject* focus, void* widget, void* argument);
void back_color_handler(VObject* background, void* row, void* argument);
void qind_eye_handler(VObject* eye, void* row, void* argument);
void qind_new_handler(VObject* button, void* widget, void* argument);
void qind_del_handler(VObject* button, void* widget, void* argument);
void qind_edit_handler(VObject* button, void* widget, void* argument);
// Ctrl+X, C, V and Delete on the list's focus view as edit commands.
void qind_install_keys(VFocusView* focus);
// With KELDAR_QIND_TRACE set, one line "qind: ..." on standard error per
// row made or deleted, frame command sent and enabled change.
void qind_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The background colour word of a row now.
std::uint32_t qind_row_color(const qind_thread* row);
