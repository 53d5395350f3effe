/*
 * Makes a button that is switched on the only one on in its group. Qt's buttonToggled signal leads
 * to switched_on, which switches the others off; their signals report off and are ignored, so it
 * does not call itself again. add and remove keep members_, the Qt group and each button's group
 * pointer in step.
 */
#include "toolkit/controls/radio_group.h"

#include "toolkit/controls/button.h"

#include <QAbstractButton>

#include <algorithm>

int VRadioGroup::alive = 0;

VRadioGroup::VRadioGroup() {
  ++alive;
  setExclusive(false);
  connect(this, &QButtonGroup::buttonToggled, this, [this](QAbstractButton* button, bool on) {
    if (on) switched_on(button);
  });
}

VRadioGroup::~VRadioGroup() { --alive; }

void VRadioGroup::add(VRadioButton* button) {
  if (contains(button)) return;
  members_.push_back(button);
  button->group = this;
  if (QAbstractButton* control = button->control()) {
    addButton(control);
    // A newcomer that is on wins: the member that was on goes off.
    if (control->isChecked()) switched_on(control);
  }
}

void VRadioGroup::remove(VRadioButton* button) {
  auto it = std::find(members_.begin(), members_.end(), button);
  if (it == members_.end()) return;
  members_.erase(it);
  button->group = nullptr;
  if (QAbstractButton* control = button->control()) removeButton(control);
  // This must stay the last step, and a caller must not use the group after taking out its last
  // member.
  if (members_.empty()) delete this;
}

bool VRadioGroup::contains(const VRadioButton* button) const {
  return std::find(members_.begin(), members_.end(), button) != members_.end();
}

VRadioButton* VRadioGroup::selected() const {
  for (VRadioButton* b : members_)
    if (b->control() != nullptr && b->control()->isChecked()) return b;
  return nullptr;
}

// Walks a copy of members_, since handlers run by setChecked may add or remove members.
void VRadioGroup::switched_on(QAbstractButton* button) {
  // Every other member goes off; each tells of it through its own signal.
  for (VRadioButton* b : std::vector<VRadioButton*>(members_)) {
    QAbstractButton* other = b->control();
    if (other != nullptr && other != button && other->isChecked()) other->setChecked(false);
  }
}
