// The chain that menu commands travel along: each commander answers the
// commands it knows and hands the others to the one above it (the
// window's, then the application's). The edit commands of the window's
// menu and shortcuts enter it at the current target.
#pragma once

class VCommander {
 public:
  virtual ~VCommander() = default;
  // True when this commander or one above it knows the command; `enabled`
  // then says whether it can be carried out now.
  virtual bool FindCommandStatus(int command, bool& enabled) {
    return super_commander != nullptr && super_commander->FindCommandStatus(command, enabled);
  }
  // True when the command was carried out here or above.
  virtual bool ObeyCommand(int command) {
    return super_commander != nullptr && super_commander->ObeyCommand(command);
  }

  VCommander* super_commander = nullptr;
  // The commander that receives the menu commands now, or null.
  static VCommander* target;
};
