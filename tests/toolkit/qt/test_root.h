// The root the pane tests hang their objects from: a real window of the
// display, visible and 400 x 300. The layout benchmark times a pass over a
// window of its own under a stand-in display: VTestRoot, a window-typed
// object whose pane is a plain top-level QWidget, laying out its one child
// as a frame does.
#pragma once

#include "toolkit/layout.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/vobject.h"

#include <QWidget>

namespace toolkit_qt_test {

class VTestRoot : public VObject {
 public:
  long get_type() const override { return VT_WINDOW; }
  int max_children() const override { return 1; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override { return VObject::get_status(out, flags); }
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override {
    v_container_actions(this, flags, [this](VLayout& l, bool calc_min) { layout_in_frame(l, this, calc_min, 0); });
    VExError r = VObject::set_status(in, flags);
    if (QWidget* pane = v_pane_of(this); pane != nullptr && (flags & VSF_SIZE)) pane->resize(in->size.w, in->size.h);
    return r;
  }
  VExError create_do(const VObjectStatus*, std::uint32_t, VObject*, void*) override {
    auto* pane = new QWidget;
    pane->setAttribute(Qt::WA_DontShowOnScreen, false);
    v_install_pane(this, pane, nullptr);
    pane->resize(400, 300);
    pane->show();
    return {};
  }
  VExError destroy_do(VObject*) override {
    v_release_pane(this);
    return {};
  }
  static VObject* internal_new() { return new VTestRoot; }
};

// A new resizable window under the display (made on first use), shown.
VObject* make_test_root();

}  // namespace toolkit_qt_test
