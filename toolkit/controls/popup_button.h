// A popup menu button over a QComboBox: a list of texts, each shown in its
// own writing style, whose selected index is the object's value. The list
// is kept in the object so that it can be read back.
#pragma once

#include "toolkit/controls/button.h"

class QComboBox;

class VPopupButton : public VButton {
 public:
  long get_type() const override { return VT_POPUP_BUTTON; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  ~VPopupButton() override;
  static VObject* internal_new() { return new VPopupButton; }

  // Replaces the list (texts copied, a null text shown as "-"; styles
  // borrowed, may be null) and rebuilds the menu. -1005 when destroyed.
  virtual VError set_list(int count, l_char* const* texts, void* const* styles);
  // The list as copies in the calling task's release ring; styles null
  // when the list has none. -1005 when destroyed.
  virtual VError get_list(int* count, l_char*** texts, void*** styles);

  QComboBox* combo() const;

 private:
  void free_list();
  int count_ = 0;
  l_char** texts_ = nullptr;
  void** styles_ = nullptr;
};
