/*
 * Runs a one-line text field on a QLineEdit. Text and number are read from the live field, while
 * changes are stored in the object first and then shown in the field. Changes made by program
 * raise their notices by hand, and those of the user come through the reflector. The widget keeps
 * a plain pointer back to its object for focus events, which destroy_do must cut before the pane
 * is detached.
 */
#include "toolkit/controls/edit_text.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/lstring.h"
#include "toolkit/controls/control_pane.h"
#include "toolkit/layout.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/pane/v_reflector.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QIntValidator>
#include <QLineEdit>

#include <algorithm>
#include <limits>

namespace {

// The menus' command numbers the field obeys.
enum : int { kCmdUndo = 11, kCmdCut = 12, kCmdCopy = 13, kCmdPaste = 14, kCmdClear = 15, kCmdSelectAll = 16, kCmdRedo = 28 };

// Writing style and font size count here because apply_font derives the minimum size from them.
constexpr std::uint32_t kEditRelayoutFlags =
    VSF_WS | VSF_FSIZE | VSF_DESC | VSF_VERTD | VSF_VISIBLE | VSF_ALIGN | VSF_PADDING;
static_assert(kEditRelayoutFlags == 0x63e0);
// The longest text the font is chosen for.
constexpr int kFontSampleBytes = 1023;

// Tells its object when it gains and loses the keyboard focus.
class CEditText : public QLineEdit {
 public:
  explicit CEditText(VEditText* owner) : owner_(owner) {}
  VEditText* owner() const { return owner_; }
  void forget_owner() { owner_ = nullptr; }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    // A popup, such as the field's own context menu, borrows the focus only for a while, so the
    // object is not told.
    if (owner_ != nullptr && event->reason() != Qt::PopupFocusReason) owner_->focus_event(true);
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    if (owner_ != nullptr && event->reason() != Qt::PopupFocusReason) owner_->focus_event(false);
  }

 private:
  VEditText* owner_;
};

l_char* codes_of(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  return _l_string_1(&utf8_cm, utf8.constData());
}

}  // namespace

// Null when there is no pane or it is not a line edit; the callers test for that.
QLineEdit* VEditText::field() const { return qobject_cast<QLineEdit*>(static_cast<QWidget*>(info)); }

VExError VEditText::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  QLineEdit* edit = field();
  // Collects the flags answered from the live field, which are then withheld from
  // v_pane_get_status so that stored values do not replace them.
  std::uint32_t own = 0;
  if (edit != nullptr) {
    if ((flags & VSF_VALUE) && numeric_) {
      // toInt gives 0 for text that is no number, an empty field among them.
      out->value = edit->text().toInt();
      own |= VSF_VALUE;
    }
    if (flags & VSF_DESC) {
      out->descriptor = codes_of(edit->text());
      own |= VSF_DESC;
    }
  }
  VExError r = v_pane_get_status(this, edit, out, flags & ~own);
  unlock(this);
  return r;
}

VExError VEditText::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  QLineEdit* edit = field();
  // Has to come first, since the text and font steps below read descriptor, ws and fsize from the
  // object.
  VExError r = v_control_set_status(this, edit, in, flags);
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
  if (edit != nullptr) {
    if ((flags & VSF_VALUE) && numeric_) {
      // setText does not emit textEdited, the signal the reflector listens to, so value_changed is
      // called directly.
      edit->setText(QString::number(in->value));
      value_changed();
    }
    if (flags & VSF_DESC) {
      // No more codes than the field can hold are converted.
      edit->setText(descriptor == nullptr ? QString()
                                          : v_shown_text(mac_string(descriptor, static_cast<std::size_t>(edit->maxLength()))));
      descriptor_changed();
    }
    // Runs after the new text is set, because the font is chosen from a sample of the field's
    // text.
    if (flags & (VSF_WS | VSF_FSIZE)) apply_font();
  }
  unlock(this);
  if (r.code == 0 && (flags & kEditRelayoutFlags)) VLayout::mark(this);
  return r;
}

void VEditText::apply_font() {
  QLineEdit* edit = field();
  if (ws == nullptr || edit == nullptr) return;
  QByteArray sample = edit->text().toUtf8().left(kFontSampleBytes);
  std::int32_t size = fsize;
  QFont font = v_descriptor_font(_l_string_1(&utf8_cm, sample.constData()), ws, fsize, &size);
  // Falls back to the size asked for when the font lookup gives none; if that is negative too,
  // font and minimum size stay as they are.
  if (size <= 0) size = fsize;
  if (size < 0) return;
  // Sizes are in tenths of a pixel: 125 gives 12 pixels. Anything below 10 would give 0, which Qt
  // does not accept as a pixel size.
  if (size / 10 > 0) font.setPixelSize(size / 10);
  edit->setFont(font);
  QFontMetrics metrics(font);
  // Room for columns_ of the widest character, capped to fit 16 bits: 20 pixels x 2000 columns is
  // 40000 and becomes 32767.
  int width = std::min<int>(metrics.maxWidth() * columns_, std::numeric_limits<std::int16_t>::max());
  min_size = {static_cast<std::int16_t>(width), static_cast<std::int16_t>(metrics.lineSpacing() + 7)};
}

void VEditText::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

void VEditText::descriptor_changed() {
  // In a numeric field the text is the value, so a change of one is a change of the other.
  if (attr & kEditNumeric) value_changed();
  VObject::descriptor_changed();
}

VExError VEditText::create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) {
  VEditTextArg given;
  if (arg != nullptr) given = *static_cast<const VEditTextArg*>(arg);
  columns_ = given.columns;
  QWidget* host_pane = v_control_host_pane(host);
  // The attribute counts only when the flags say the status carries one; otherwise the field takes
  // any text.
  numeric_ = (flags & VSF_ATTR) && status != nullptr && status->attr == kEditNumeric;
  auto* edit = new CEditText(this);
  // The line edit is the validator's parent and deletes it along with itself.
  if (numeric_) edit->setValidator(new QIntValidator(edit));
  // A negative limit is raised to 0, which leaves room for no text.
  edit->setMaxLength(std::max<int>(given.max_chars, 0));
  v_install_pane(this, edit, host_pane);
  GetTabGroupForWindow(host_pane)->add(edit);
  v_reflect_descriptor(this, edit, &QLineEdit::textEdited);
  // A first guess until apply_font measures a real font: 10 columns give 120 x 25.
  min_size = {static_cast<std::int16_t>(columns_ * 12), 25};
  return host->add_child_do(this);
}

VExError VEditText::destroy_do(VObject* host) {
  if (focused_object == this) focused_object = nullptr;
  // Done before the detach, so that a focus event the widget still receives cannot reach this
  // object.
  if (auto* edit = dynamic_cast<CEditText*>(field())) edit->forget_owner();
  return v_pane_detach(this, host);
}

// Tells whether a command would make sense now. Changing the text needs a writable field; copying
// and selecting work in a read-only one too.
int VEditText::command_status(int command) const {
  QLineEdit* edit = field();
  if (edit == nullptr) return 0;
  bool writable = !edit->isReadOnly();
  switch (command) {
    case kCmdUndo: return writable && edit->isUndoAvailable();
    case kCmdRedo: return writable && edit->isRedoAvailable();
    case kCmdCut:
    case kCmdClear: return writable && edit->hasSelectedText();
    case kCmdCopy: return edit->hasSelectedText();
    case kCmdPaste: return writable;
    case kCmdSelectAll: return !edit->text().isEmpty();
    default: return 0;
  }
}

// Answers 1 for a command it knows even if the field had nothing to do, and 0 for the rest or
// without a field.
int VEditText::obey_command(int command) {
  QLineEdit* edit = field();
  if (edit == nullptr) return 0;
  switch (command) {
    case kCmdUndo: edit->undo(); break;
    case kCmdRedo: edit->redo(); break;
    case kCmdCut: edit->cut(); break;
    case kCmdCopy: edit->copy(); break;
    case kCmdPaste: edit->paste(); break;
    // With no selection del removes the character after the cursor; command_status offers this
    // command only when text is selected.
    case kCmdClear: edit->del(); break;
    case kCmdSelectAll: edit->selectAll(); break;
    default: return 0;
  }
  return 1;
}

void VEditText::focus() {
  // The reason given is not the popup one, so the object hears of the focus it gains.
  if (QLineEdit* edit = field()) edit->setFocus(Qt::OtherFocusReason);
}
