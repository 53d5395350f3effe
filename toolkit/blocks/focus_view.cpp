/*
 * Makes a container that can hold the keyboard focus and take part in the menu command chain.
 * Gaining focus makes the pane the command target and asks the status handler which edit commands
 * apply; losing it gives the target back to the commander above. A command whose bit is set in the
 * editable flags is queued for the obey handler, and others go up the chain. The pane keeps a
 * pointer to its owner, which is cleared on destruction, so the pane's methods test it before use.
 */
#include "toolkit/blocks/focus_view.h"

#include "runtime/system/panic.h"
#include "toolkit/layout.h"
#include "toolkit/menu/vmenu_bar.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/pane/v_reflector.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

// Shared by all commanders; focus changes and the destructor of the pane move it.
VCommander* VCommander::target = nullptr;

namespace {
constexpr std::uint32_t kRelayoutFlags = VSF_VISIBLE | VSF_ALIGN | VSF_PADDING;
static_assert(kRelayoutFlags == 0x6200);
}  // namespace

int v_edit_command_item_type(int command) { return VMenuBar::edit_id_2_item_type(command); }

// Strong focus accepts both the Tab key and clicks.
CFocusView::CFocusView(VFocusView* owner) : owner_(owner) { setFocusPolicy(Qt::StrongFocus); }

CFocusView::~CFocusView() {
  // A widget deleted while it is the target would leave menu commands going to a dead object, so
  // the target moves up first.
  if (VCommander::target == this) VCommander::target = super_commander;
}

bool CFocusView::FindCommandStatus(int command, bool& enabled) {
  int type = v_edit_command_item_type(command);
  // A command that is no edit item, or whose bit is off, is passed up, so a commander above may
  // still enable it.
  if (type != 0 && owner_ != nullptr && owner_->command_status(type)) {
    enabled = true;
    return true;
  }
  return VCommander::FindCommandStatus(command, enabled);
}

bool CFocusView::ObeyCommand(int command) {
  int type = v_edit_command_item_type(command);
  // Uses the same test as FindCommandStatus, so a command is carried out by the commander that
  // claimed it.
  if (type != 0 && owner_ != nullptr && owner_->command_status(type)) return owner_->obey_command(type) != 0;
  return VCommander::ObeyCommand(command);
}

void CFocusView::paintEvent(QPaintEvent*) {
  if (!hasFocus()) return;
  QPainter p(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.rect = rect().adjusted(kRingInset, kRingInset, -kRingInset, -kRingInset);
  option.backgroundColor = palette().color(QPalette::Window);
  // Styles draw the ring only after a keyboard focus change; this view
  // shows it whenever it is the target, a click having made it so too.
  option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
}

void CFocusView::mousePressEvent(QMouseEvent* event) {
  // Reached only when no child accepted the press: the empty area.
  event->accept();
  setFocus(Qt::MouseFocusReason);
}

void CFocusView::focusInEvent(QFocusEvent*) {
  update();
  // Another focus view is not taken as the one above. Otherwise two views visited in turn could
  // each end up above the other, and a command unknown to both would circle without end.
  if (VCommander::target != this) {
    // The chain above is the commander that was the target before, so
    // commands this view does not know still reach the window's.
    if (VCommander::target != nullptr && VCommander::target != super_commander &&
        dynamic_cast<CFocusView*>(VCommander::target) == nullptr)
      super_commander = VCommander::target;
    VCommander::target = this;
  }
  if (owner_ != nullptr) {
    owner_->focus_event(true);
    owner_->check_menu_status();
  }
}

void CFocusView::focusOutEvent(QFocusEvent*) {
  update();
  // If another view has already become the target, it is left alone.
  if (VCommander::target == this) VCommander::target = super_commander;
  if (owner_ != nullptr) owner_->focus_event(false);
}

VExError VFocusView::create_do(const VObjectStatus*, std::uint32_t, VObject* host, void*) {
  status_handler_ = {};
  obey_handler_ = {};
  menu_dirty_ = true;
  QWidget* host_pane = v_pane_of(host);
  if (host_pane == nullptr) er_panic("non-LView object cannot be parent");
  pane_ = new CFocusView(this);
  v_install_pane(this, pane_, host_pane);
  // Puts the pane in the tab group of the host's window once it has been installed.
  GetTabGroupForWindow(host_pane)->add(pane_);
  return host->add_child_do(this);
}

VExError VFocusView::destroy_do(VObject* host) {
  // Clears the shared pointer, so it does not go on naming a destroyed object.
  if (VEditable::focused_object == this) VEditable::focused_object = nullptr;
  if (pane_ != nullptr) pane_->forget_owner();
  pane_ = nullptr;
  return v_pane_detach(this, host);
}

VExError VFocusView::get_status(VObjectStatus* out, std::uint32_t flags) {
  return v_pane_get_status_locked(this, pane_, out, flags);
}

VExError VFocusView::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  // The pane itself is never disabled, so it keeps the focus and clicks.
  VExError r{0, flags, 0};
  if (pane_ != nullptr) v_set_status_standard(r, in, flags & ~VSF_ENABLED, this, pane_);
  // The enabled flag was kept from the pane, so it is put back here and still counts as handled in
  // the result.
  r.flags |= flags & VSF_ENABLED;
  std::uint32_t actions = flags & (VSF_CALC_MIN | VSF_LAYOUT);
  VExError stored = VObject::set_status(in, flags & ~(actions | VSF_MIN_SIZE));
  r = v_merge_stored_status(r, stored);
  v_container_actions(this, actions, [this](VLayout& layout, bool calc_min) {
    layout_in_align_view(layout, this, true, calc_min);
  });
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
  unlock(this);
  if (flags & kRelayoutFlags) VLayout::mark(this);
  return r;
}

void VFocusView::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

void VFocusView::focus() {
  if (pane_ != nullptr) pane_->setFocus(Qt::OtherFocusReason);
  set_menu_dirty(true);
}

int VFocusView::command_status(int type) const {
  // The offset from VEDIT_FIRST is itself the bit mask, not a bit number. With flags 0x6 an offset
  // of 4 is available and an offset of 1 is not; an offset of 0 never is.
  return ((static_cast<std::uint32_t>(type - VEDIT_FIRST)) & editable_flags_) != 0;
}

// A result of 1 means the command was queued, not that it has been carried out.
int VFocusView::obey_command(int type) {
  if (type < VEDIT_FIRST || type > VEDIT_LAST) return 0;
  std::int32_t word = type;
  vq_insert_callback(this, &VFocusView::run_obey, nullptr, &word, sizeof word);
  return 1;
}

void VFocusView::run_obey(VObject* object, void*, void* argument) {
  auto* view = static_cast<VFocusView*>(object);
  // The handler is read when the queued call runs, so one replaced in the meantime is honoured.
  // Its argument points at the 32-bit command type.
  VHandler h = view->obey_handler_;
  if (h.function != nullptr) h.function(object, h.data, argument);
  view->set_menu_dirty(true);  // the menus are asked again
}

// The handler is queued, so the flags keep their old value when this returns. Without a handler
// they become 0 and no edit command is available.
void VFocusView::check_menu_status() {
  VHandler h = status_handler_;
  if (h.function != nullptr) vq_insert_callback(this, h.function, h.data, nullptr, 0);
  else editable_flags_ = 0;
}

void VFocusView::set_editable_flags(std::uint32_t flags) {
  // Compared before the new value is stored, so setting the same flags again does not mark the
  // menus.
  if (flags != editable_flags_) set_menu_dirty(true);
  editable_flags_ = flags;
}

void VFocusView::set_menu_dirty(bool dirty) { menu_dirty_ = dirty; }
