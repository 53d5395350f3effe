// The text widget's attributes of a creator form and the names of its
// line-attribute values.
#include "text/widget/ver_ivod.h"
#include "toolkit/bindings/vobj_env.h"

#include <cstring>

namespace {

struct named {
  const char* name;
  int value;
};

// The text must match exactly, case included, so these spellings are part of what a form may say;
// changing one makes forms that use it fail.
constexpr named kAlignments[] = {{"Center", TR_CENTER},          {"CapitaBasisAll", TR_CAPITA_BASIS_ALL},
                                 {"LineStart", TR_LINE_START},   {"LineEnd", TR_LINE_END},
                                 {"CapitaBasis", TR_CAPITA_BASIS}};
constexpr named kDirections[] = {{"VirticalLeftToRight", TR_DIR_V_LTOR},
                                 {"VirticalRightToLeft", TR_DIR_V_RTOL},
                                 {"HorizontalLeftToRight", TR_DIR_H_LTOR},
                                 {"HorizontalRightToLeft", TR_DIR_H_RTOL}};

template <std::size_t N>
bool lookup(const named (&table)[N], const std::string& text, int* value) {
  // An unknown name leaves *value as it was, so callers must test the result before using it.
  for (const named& n : table)
    if (text == n.name) {
      *value = n.value;
      return true;
    }
  return false;
}

template <std::size_t N>
const char* name_of(const named (&table)[N], int value) {
  for (const named& n : table)
    if (n.value == value) return n.name;
  // An unlisted value gives an empty string, not null, so the result can be printed as it stands.
  return "";
}

}  // namespace

const char* verivod_align_name(int alignment) { return name_of(kAlignments, alignment); }
const char* verivod_direction_name(int direction) { return name_of(kDirections, direction); }

int VerIvod_get_qntext_from_sf(const qn_sym_field* attributes, _VerIvodStatus* st, std::uint32_t* groups,
                               const char** bad) {
  *groups = 0;
  *bad = nullptr;
  // The line flags and both maxima start afresh on each call: a form that names only Pitch hands
  // back -1 for both maxima, whatever the record held. The other fields keep the caller's values
  // unless the form names them.
  st->lattr.flags = 0;
  st->max_line = -1;
  st->max_doc = -1;
  int value = 0;
  if (const l_char* t = vobj_attr(attributes, "qntext.Algorism")) {
    const std::string text = vobj_bytes(t);
    if (text == "VDraw") st->algorithm = VERIVOD_VDRAW;
    else if (text == "VText") st->algorithm = VERIVOD_VTEXT;
    else return *bad = "algorism", -1;
    *groups |= VERIVOD_ALGORITHM;
  }
  if (const l_char* t = vobj_attr(attributes, "qntext.Editable")) {
    // Only the lowest bit counts: 1 and 3 turn it on, 0 and 2 turn it off.
    st->editable = vobj_atoi(t) & 1;
    *groups |= VERIVOD_EDITABLE;
  }
  if (const l_char* t = vobj_attr(attributes, "qntext.battr.LineAttr.Align")) {
    // A bad name stops the reading at once, but groups and fields set by earlier attributes stay
    // set, so a caller must discard *groups on -1.
    if (!lookup(kAlignments, vobj_bytes(t), &value)) return *bad = "LineAttr.Align", -1;
    st->lattr.alignment = static_cast<std::uint8_t>(value);
    st->lattr.flags |= TR_LA_ALIGN;
    *groups |= VERIVOD_BOX;
  }
  if (const l_char* t = vobj_attr(attributes, "qntext.battr.LineAttr.DefaultDir")) {
    if (!lookup(kDirections, vobj_bytes(t), &value)) return *bad = "LineAttr.DefaultDir", -1;
    st->lattr.direction = static_cast<std::int16_t>(value);
    st->lattr.flags |= TR_LA_DIR;
    *groups |= VERIVOD_BOX;
  }
  if (const l_char* t = vobj_attr(attributes, "qntext.battr.LineAttr.Pitch")) {
    st->lattr.pitch = static_cast<std::int16_t>(vobj_atoi(t));
    st->lattr.flags |= TR_LA_PITCH;
    *groups |= VERIVOD_BOX;
  }
  if (const l_char* t = vobj_attr(attributes, "qntext.battr.MaxLinePixels")) {
    // The toolkit-object back end takes a negative maximum as no limit.
    st->max_line = vobj_atoi(t);
    *groups |= VERIVOD_BOX;
  }
  if (const l_char* t = vobj_attr(attributes, "qntext.battr.MaxDocDirPixels")) {
    st->max_doc = vobj_atoi(t);
    *groups |= VERIVOD_BOX;
  }
  return 0;
}
