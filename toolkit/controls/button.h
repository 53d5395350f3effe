// The button family over Qt's buttons: push buttons that can answer their
// window's Return and Escape, check boxes and radio buttons whose state is
// the object's value. Every click, and every change of a check box's or
// radio button's state, raises the value event.
#pragma once

#include "toolkit/vobject.h"

class QAbstractButton;
class QPushButton;
class VRadioGroup;

// Attribute bits of a push button.
enum : std::uint32_t { VBUTTON_DEFAULT = 0x1, VBUTTON_CANCEL = 0x2 };

// How much smaller than the object a push button's control is drawn.
constexpr int kPushInsetW = 7;
constexpr int kPushInsetH = 2;

class VButton : public VObject {
 public:
  long get_type() const override { return VT_BUTTON; }
  int max_children() const override { return 0; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError create_do(const VObjectStatus*, std::uint32_t, VObject*, void*) override { return {VERR_NOT_SUPPORTED, 0, 0}; }
  VExError destroy_do(VObject* host) override;

  QAbstractButton* control() const;

 protected:
  // The title from the descriptor, writing style, font size and vertical
  // flag; the minimum size from the control's best size for it.
  void retitle();
};

class VPushButton : public VButton {
 public:
  long get_type() const override { return VT_PUSH_BUTTON; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  static VObject* internal_new() { return new VPushButton; }

 private:
  void apply_key_lists(std::uint32_t new_attr);
};

// Check boxes and radio buttons: the control's state is the value.
class VStateButton : public VButton {
 public:
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
};

class VCheckBox : public VStateButton {
 public:
  long get_type() const override { return VT_CHECK_BOX; }
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  static VObject* internal_new() { return new VCheckBox; }
};

class VRadioButton : public VStateButton {
 public:
  long get_type() const override { return VT_RADIO_BUTTON; }
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  ~VRadioButton() override;
  static VObject* internal_new() { return new VRadioButton; }

  // Joins the leader's group (made for the leader when it has none).
  virtual void set_radio_group(VRadioButton* leader);
  // The button's group; a button without one gets a new group of its own,
  // switched off and on again so that it is the group's selected button.
  virtual VRadioGroup* get_radio_group();

  VRadioGroup* group = nullptr;
};
