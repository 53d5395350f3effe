// A container that can take the keyboard focus, draws the platform's focus
// ring while it has it, and passes the edit commands (undo to select all)
// to handlers its owner gives: one that says which commands are available,
// one that carries them out.
#pragma once

#include "toolkit/blocks/commander.h"
#include "toolkit/v_queue.h"
#include "toolkit/vobject.h"

#include <QWidget>

// Edit item types (200 + mask bit) and their masks.
enum : int { VEDIT_FIRST = 200, VEDIT_LAST = 264 };
enum : std::uint32_t {
  VEDIT_UNDO = 0x1, VEDIT_REDO = 0x2, VEDIT_CUT = 0x4, VEDIT_COPY = 0x8, VEDIT_PASTE = 0x10, VEDIT_CLEAR = 0x20,
  VEDIT_SELECT_ALL = 0x40,
};

class VFocusView;

// The pane: a commander of the chain while it is the keyboard target.
class CFocusView : public QWidget, public VCommander {
 public:
  explicit CFocusView(VFocusView* owner);
  ~CFocusView() override;
  bool FindCommandStatus(int command, bool& enabled) override;
  bool ObeyCommand(int command) override;
  bool is_target() const { return VCommander::target == this; }
  void forget_owner() { owner_ = nullptr; }

  static constexpr int kRingInset = 4;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  VFocusView* owner_;
};

class VFocusView : public VObject, public VEditable {
 public:
  long get_type() const override { return VT_FOCUS_VIEW; }
  int max_children() const override { return 0x7fffffff; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;

  // VEditable: the pane becomes the keyboard target.
  void focus() override;
  // Whether the command's mask (type - 200) is among the editable flags.
  int command_status(int type) const override;
  // A type from 200 to 264 queues the obey-command handler with the 4-byte
  // type and answers 1; others answer 0.
  int obey_command(int type) override;
  VObject* as_vobject() override { return this; }

  // Queues the command-status handler; without one, clears the flags.
  virtual void check_menu_status();
  virtual void set_editable_flags(std::uint32_t flags);
  std::uint32_t editable_flags() const { return editable_flags_; }
  void set_menu_dirty(bool dirty);
  bool menu_dirty() const { return menu_dirty_; }

  void set_command_status_handler(VHandlerFunc function, void* data) { status_handler_ = {function, data}; }
  void set_obey_command_handler(VHandlerFunc function, void* data) { obey_handler_ = {function, data}; }

  CFocusView* pane() const { return pane_; }
  static VObject* internal_new() { return new VFocusView; }

 private:
  static void run_obey(VObject* object, void* data, void* argument);
  CFocusView* pane_ = nullptr;
  VHandler status_handler_;
  VHandler obey_handler_;
  std::uint32_t editable_flags_ = 0;
  bool menu_dirty_ = true;
};

// The menu's edit command numbers (undo 11 to select all 16) as edit item
// types, 0 for the others.
int v_edit_command_item_type(int command);
