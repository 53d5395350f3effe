#include "toolkit/controls/button.h"

#include "toolkit/controls/control_pane.h"
#include "toolkit/controls/radio_group.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/pane/v_reflector.h"

#include <QRadioButton>

namespace {
// A click switches a radio button on, never off: only another member of
// its group or the program switches it off.
class CRadioButton : public QRadioButton {
 protected:
  void nextCheckState() override {
    if (!isChecked()) setChecked(true);
  }
};
}  // namespace

VExError VRadioButton::create_do(const VObjectStatus*, std::uint32_t, VObject* host, void*) {
  QWidget* host_pane = v_control_host_pane(host);
  auto* radio = new CRadioButton;
  radio->setAutoExclusive(false);
  radio->setChecked(true);
  v_install_pane(this, radio, host_pane);
  v_reflect_value(this, radio, &QAbstractButton::toggled);
  group = nullptr;
  return host->add_child_do(this);
}

VRadioGroup* VRadioButton::get_radio_group() {
  VOBJ_LOCK(this);
  if (group == nullptr) {
    auto* made = new VRadioGroup;
    if (QAbstractButton* radio = control()) {
      radio->setChecked(false);
      radio->setChecked(true);
    }
    made->add(this);
  }
  VRadioGroup* answer = group;
  unlock(this);
  return answer;
}

void VRadioButton::set_radio_group(VRadioButton* leader) {
  if (leader == nullptr || leader == this) return;
  VRadioGroup* target = leader->get_radio_group();
  VOBJ_LOCK(this);
  if (alive() && group != target) {
    if (VRadioGroup* old = group) {
      if (old->selected() == this) {
        // The old group loses its selected button and goes; its other
        // members keep no group.
        for (VRadioButton* member : std::vector<VRadioButton*>(old->members()))
          if (member != this) old->remove(member);
      }
      old->remove(this);
    }
    target->add(this);
  }
  unlock(this);
}

VExError VRadioButton::destroy_do(VObject* host) {
  if (group != nullptr) group->remove(this);
  return VButton::destroy_do(host);
}

VRadioButton::~VRadioButton() {
  if (group != nullptr) group->remove(this);
}
