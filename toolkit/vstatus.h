// The status record through which every toolkit object's values travel,
// the flags that select its fields, and the result of status requests.
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

class VObject;

// Width and height (or x and y) as two signed 16-bit halves; as one 32-bit
// word the width is the high half. -1 in a half means "not given".
struct VSize {
  std::int16_t w = 0;
  std::int16_t h = 0;
  std::uint32_t word() const {
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(w)) << 16) | static_cast<std::uint16_t>(h);
  }
  static VSize from_word(std::uint32_t v) {
    return {static_cast<std::int16_t>(v >> 16), static_cast<std::int16_t>(v & 0xffff)};
  }
  bool operator==(const VSize&) const = default;
};

struct VRect16 {
  std::int16_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const VRect16&) const = default;
};

using VHandlerFunc = void (*)(VObject* object, void* data, void* argument);
struct VHandler {
  VHandlerFunc function = nullptr;
  void* data = nullptr;
};

struct VObjectList {
  VObject* object;
  VObjectList* next;
};

enum : std::uint32_t {
  VSF_PARENT = 0x1,
  VSF_CHILDREN = 0x2,
  VSF_ID = 0x4,
  VSF_ATTR = 0x8,
  VSF_VALUE = 0x10,
  VSF_WS = 0x20,
  VSF_FSIZE = 0x40,
  VSF_DESC = 0x80,
  VSF_VERTD = 0x100,
  VSF_VISIBLE = 0x200,
  VSF_ENABLED = 0x400,
  VSF_HOMOGEN = 0x800,
  VSF_SPACING = 0x1000,
  VSF_ALIGN = 0x2000,
  VSF_PADDING = 0x4000,
  VSF_CURSOR = 0x8000,
  VSF_VALUE_EH = 0x10000,
  VSF_DESC_EH = 0x20000,
  VSF_DESTROY_H = 0x40000,
  VSF_MIN_SIZE = 0x1000000,
  VSF_SIZE = 0x2000000,
  VSF_POSITION = 0x4000000,
  VSF_CALC_MIN = 0x8000000,
  VSF_LAYOUT = 0x10000000,
};

// Alignment of an object in its cell.
enum : unsigned { V_ALIGN_LEFT = 0, V_ALIGN_RIGHT = 1, V_ALIGN_EXPAND = 2, V_ALIGN_FILL = 3 };

// Flags whose change alters a container's layout.
constexpr std::uint32_t kVsfLayoutFlags = VSF_VISIBLE | VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING;

struct VObjectStatus {
  VObject* window = nullptr;
  VObject* parent = nullptr;
  VObjectList* children = nullptr;
  std::uint32_t id = 0;
  std::uint32_t attr = 0;
  std::int32_t value = 0;
  void* ws = nullptr;
  std::int32_t fsize = 0;
  l_char* descriptor = nullptr;
  unsigned vert_desc : 1 = 0;
  unsigned visible : 1 = 0;
  unsigned enabled : 1 = 0;
  unsigned homogeneous : 1 = 0;
  VSize spacing;
  unsigned alignh : 2 = 0;
  unsigned alignv : 2 = 0;
  VSize padding;
  void* cursor = nullptr;
  VHandler value_event_handler;
  VHandler descriptor_event_handler;
  VHandler destroy_handler;
  VSize min_size;
  VSize size;
  VSize position;
};

using VError = std::int16_t;

struct VExError {
  VError code = 0;
  std::uint32_t flags = 0;   // requested flags not carried out
  std::uint32_t detail = 0;  // the failed flag, 1 for the parent or object, else 0
  bool operator==(const VExError&) const = default;
};

enum : VError {
  VERR_CANT_SET = -1000,
  VERR_INVALID_PARAM = -1001,
  VERR_MAX_CHILDREN = -1002,
  VERR_NOT_FOUND = -1003,
  VERR_ALREADY = -1004,
  VERR_DESTROYED = -1005,
  VERR_INVALID_PARENT = -1006,
  VERR_NOT_SUPPORTED = -1007,
  VERR_INVALID_MODE = -1008,
  VERR_NO_DISPLAY = -1101,
  VERR_NOT_READY = -1102,
  VERR_FLAGS_COMBINATION = -1103,
};

// The words in which the bindings report a code; null for an unknown one.
const char* v_error_text(VError code);

// One request carried out in two places: the first failure's code and
// detail; a flag stays not done only when neither part did it.
VExError merge_VExError_vstatus_type(const VExError& first, const VExError& second);

// The shared default status applied at creation.
extern const VObjectStatus v_default_sts;
constexpr VSize v_default_spacing{5, 5};
constexpr VSize v_default_padding{1, 1};

// Copies the selected fields; the descriptor as an owned copy, the child
// list not at all (the destination's becomes null).
void copy_vobject_status(VObjectStatus* dst, const VObjectStatus* src, std::uint32_t flags);
// Frees the child list of a record filled by get_status.
void free_vobject_status(VObjectStatus* status);
// Frees a record's owned descriptor copy.
void free_vobject_status_copy(VObjectStatus* status);

// Vertical text and temporary descriptor copies, in the task's scratch ring.
l_char* v_make_vert_desc(const l_char* text);
l_char* v_copy_desc_temp(const l_char* text);
