// The root the pane tests hang their objects from: a real window of the
// display, visible and 400 x 300.
#pragma once

#include "toolkit/vobject.h"

namespace toolkit_qt_test {

// A new resizable window under the display (made on first use), shown.
VObject* make_test_root();

}  // namespace toolkit_qt_test
