// A group of radio buttons: switching one on switches the one that was on
// off. The group is a QButtonGroup that is not exclusive itself, so that a
// program can still switch every member off; the switching is done here.
#pragma once

#include <QButtonGroup>

#include <vector>

class VRadioButton;

class VRadioGroup : public QButtonGroup {
 public:
  VRadioGroup();
  void add(VRadioButton* button);
  // Takes the button out; the group deletes itself when it was the last.
  void remove(VRadioButton* button);
  bool contains(const VRadioButton* button) const;
  // The member that is on, or null.
  VRadioButton* selected() const;
  const std::vector<VRadioButton*>& members() const { return members_; }
  // Groups alive (tests).
  static int alive;
  ~VRadioGroup() override;

 private:
  void switched_on(QAbstractButton* button);
  std::vector<VRadioButton*> members_;
};
