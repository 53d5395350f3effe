// Toolkit classes for tests: every class talks to a null pane that records
// what it is told, and the containers lay out with the shared routines.
#pragma once

#include "toolkit/layout.h"
#include "toolkit/vobject.h"

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace toolkit_test {

// What panes and classes were told, in order, for the whole binary; tests
// clear it.
extern std::vector<std::string> told;
std::string id_text(const VObject* obj);

struct NullPane {
  VObject* owner;
  VSize size{-1, -1};
  VSize position{-1, -1};
  bool visible = false;
  int geometry_calls = 0;
};

// A plain object of any type number with a null pane.
class NullObject : public VObject {
 public:
  explicit NullObject(long type = VT_PUSH_BUTTON, int children_max = 0) : type_(type), max_(children_max) {}
  long get_type() const override { return type_; }
  int max_children() const override { return max_; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override { return VObject::get_status(out, flags); }
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  VError accept_child_ex(long type, VObject* child) override { return veto_ != 0 ? veto_ : VObject::accept_child_ex(type, child); }
  ~NullObject() override;

  NullPane* pane() { return static_cast<NullPane*>(info); }
  VError veto_ = 0;
  VObject* host_seen = nullptr;
  std::vector<bool> ancestors_locked_at_create;

 protected:
  long type_;
  int max_;
};

// A container that lays out with one of the shared routines.
class NullContainer : public NullObject {
 public:
  enum Kind { Frame, Row, Column, Table, HSplit, VSplit };
  NullContainer(long type, Kind kind, int children_max) : NullObject(type, children_max), kind_(kind) {}
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  int layouts = 0;  // VSF_LAYOUT actions carried out
  TID layout_task = nullptr;  // the task of the last one

 protected:
  virtual void routine(VLayout& layout, bool calc_min);
  Kind kind_;
};

class NullTable : public NullContainer, public VTableCells {
 public:
  NullTable(int rows, int columns) : NullContainer(VT_TABLE_VIEW, Table, 1000), rows_(rows), columns_(columns) {}
  void get_table_size(int& rows, int& columns) override {
    rows = rows_;
    columns = columns_;
  }
  bool get_child_place(VObject* child, int& row, int& column, int& row_span, int& column_span) override;
  std::map<VObject*, std::tuple<int, int, int, int>> places;
  int rows_, columns_;
};

class NullSplit : public NullContainer, public VSplitPanes {
 public:
  explicit NullSplit(bool vertical) : NullContainer(vertical ? VT_VSPLIT_VIEW : VT_HSPLIT_VIEW, vertical ? VSplit : HSplit, 2) {}
  VObject* split_pane(int index) override;
  std::int16_t split_stored_size(int index) override { return stored[index]; }
  VSize split_previous_size() override { return previous; }
  void set_split_previous_size(VSize s) override { previous = s; }
  std::uint16_t pos = 0xffff, min_pos = 0, max_pos = 0;
  char pane_flags[2] = {0, 0};
  std::int16_t stored[2] = {-1, -1};
  VSize previous;

 protected:
  void routine(VLayout& layout, bool calc_min) override;
};

// A display to hang windows from, made directly (it has no parent).
VObject* make_display();

// Creation through the generic routine, with the class given by a factory.
VObject* make(VObject::Factory factory, long type, VObject* parent, VExError* error = nullptr, std::uint32_t flags = VSF_PARENT,
              const VObjectStatus* extra = nullptr);
VObject* new_window();
VObject* new_row();
VObject* new_column();
VObject* new_leaf();
VObject* new_macro();

// Sets min_size, padding and alignment of a leaf.
void shape(VObject* obj, VSize min_size, VSize padding = {0, 0}, unsigned alignh = V_ALIGN_FILL,
           unsigned alignv = V_ALIGN_FILL);
VSize size_of(VObject* obj);
VSize position_of(VObject* obj);

// Runs the body as a task with the toolkit started.
bool in_task(const std::function<void()>& body);

}  // namespace toolkit_test
