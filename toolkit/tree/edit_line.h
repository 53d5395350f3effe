// The edit line: a composite for entering one text or a list of texts. An
// edit field alone; or the field with an "Add" button over a one-column
// list and a "Delete" button; or the field with a "Browse" button that
// fills it from the file chooser. Its own status record holds the kinds,
// the writing direction, the lines and the button texts, each field with a
// flag bit.
#pragma once

#include "toolkit/macro/vmacro.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class VEditText;
class VTreeView;
class VPushButton;

enum : std::uint16_t { kQnelEdit = 0x1, kQnelTree = 0x2, kQnelFile = 0x4 };
enum : std::uint16_t { kQnelVerticalR2L = 1, kQnelVerticalL2R = 2, kQnelHorizontalL2R = 4, kQnelHorizontalR2L = 8 };
enum : std::uint16_t { kQnelConvertNone = 0, kQnelConvertUrl = 1, kQnelConvertDir = 2 };

// Flag bits of the record's fields.
enum : std::uint32_t {
  kQnelFlagKinds = 0x001,
  kQnelFlagDirection = 0x002,
  kQnelFlagConvert = 0x004,
  kQnelFlagItems = 0x008,
  kQnelFlagAddDesc = 0x010,
  kQnelFlagDelDesc = 0x020,
  kQnelFlagBroDesc = 0x040,
  kQnelFlagMaxLen = 0x080,
  kQnelFlagColumns = 0x100,
  kQnelFlagListWidth = 0x200,
};

struct VqnEditLineStatus {
  std::uint16_t kinds = kQnelEdit | kQnelTree;
  std::uint16_t direction = kQnelVerticalL2R;  // no layout takes it: see create_do
  std::uint16_t convert = kQnelConvertNone;
  std::vector<std::u32string> items;
  std::u32string data_desc = U"Data";
  std::u32string add_desc = U"Add";
  std::u32string del_desc = U"Delete";
  std::u32string bro_desc = U"Browse";
  std::int16_t max_len = 300;
  std::int16_t columns = 20;
  std::int16_t list_width = 300;
};
// Copies the flagged fields.
void copy_EditLineStatus(VqnEditLineStatus* to, const VqnEditLineStatus& from, std::uint32_t flags);

// The creation argument.
struct VqnEditLineArg {
  const VqnEditLineStatus* status = nullptr;
  std::uint32_t flags = 0;
};

// Opens the file chooser with a title and calls `done` once, with the
// chosen path or nothing; it may call it at once or later from the event
// loop. The program sets it (the language binding to its chooser).
using VqnFileChooser =
    std::function<void(const std::u32string& title, std::function<void(std::optional<std::u32string>)> done)>;

class VqnEditLine : public VMacro {
 public:
  long get_type() const override { return VT_QN_EDIT_LINE; }
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override { return VMacro::set_status(in, flags); }
  void redraw(s_rect*) override {}
  ~VqnEditLine() override = default;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  VExError create_do_out_of_lock(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  void destroy_do_out_of_lock(VObject*) override {}
  static VObject* internal_new() { return new VqnEditLine; }

  virtual VExError get_qnel_status(VqnEditLineStatus* status, std::uint32_t flags);
  virtual VExError set_qnel_status(const VqnEditLineStatus& status, std::uint32_t flags);

  // The button actions (run on the buttons' event workers).
  void _push_add_btn();
  void _push_del_btn();
  void _push_bro_btn(const std::u32string& path);

  VEditText* edit_field() const { return edit_; }
  VTreeView* list() const { return list_; }
  VPushButton* add_button() const { return add_; }
  VPushButton* delete_button() const { return del_; }
  VPushButton* browse_button() const { return bro_; }
  std::int32_t next_row_id() const { return next_row_id_; }

  static VqnFileChooser chooser;

 private:
  VExError build_parts(const VObjectStatus* status, std::uint32_t flags);
  void fill_list(const std::vector<std::u32string>& lines);

  VqnEditLineStatus status_;
  VEditText* edit_ = nullptr;
  VTreeView* list_ = nullptr;
  VPushButton* add_ = nullptr;
  VPushButton* del_ = nullptr;
  VPushButton* bro_ = nullptr;
  std::int32_t next_row_id_ = 0;
  // The text an edit-only line shows once its creation's default status
  // (which its field answers) has been applied.
  std::optional<std::u32string> first_text_;
};
