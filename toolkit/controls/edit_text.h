// A one-line text field over a QLineEdit. Its text is the object's
// descriptor; a numeric field (attribute 1) takes digits only and also
// gives its number as the object's value. While it has the keyboard focus
// the menus' edit commands go to it.
#pragma once

#include "toolkit/v_queue.h"
#include "toolkit/vobject.h"

class QLineEdit;

// The creation argument: the most characters the field holds, and its
// width in characters.
struct VEditTextArg {
  std::int16_t max_chars = 32767;
  std::int16_t columns = 10;
};

// Attribute of a numeric field (exactly this value).
constexpr std::uint32_t kEditNumeric = 1;

class VEditText : public VObject, public VEditable {
 public:
  long get_type() const override { return VT_EDIT_TEXT; }
  int max_children() const override { return 0; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  void descriptor_changed() override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;

  int command_status(int command) const override;
  int obey_command(int command) override;
  void focus() override;
  VObject* as_vobject() override { return this; }

  static VObject* internal_new() { return new VEditText; }
  QLineEdit* field() const;
  bool numeric() const { return numeric_; }
  std::int16_t columns() const { return columns_; }

 private:
  void apply_font();
  std::int16_t columns_ = 10;
  bool numeric_ = false;
};
