// The registry of class names by type number.
#include "toolkit/vobject.h"

namespace {

constexpr int kBuckets = 50;
struct NameEntry {
  long type;
  const char* name;
  NameEntry* next;
};
NameEntry* buckets[kBuckets];

// A new entry goes in front of its chain, so no search is made for an equal type already there.
// The bucket is the remainder by 50, so types 7 and 57 would share one chain.
void add(long type, const char* name) {
  NameEntry*& head = buckets[type % kBuckets];
  head = new NameEntry{type, name, head};
}

}  // namespace

// Fills the table that v_type_name reads; until this has run, lookups find empty chains and return
// null.
void v_register_class() {
  static const struct {
    long type;
    const char* name;
  } names[] = {
      {VT_DISPLAY, "VDisplay"},         {VT_WINDOW, "VWindow"},         {VT_SCROLL_VIEW, "VScrollView"},
      {VT_HALIGN_VIEW, "VHAlignView"},  {VT_VALIGN_VIEW, "VVAlignView"}, {VT_TABLE_VIEW, "VTableView"},
      {VT_PUSH_BUTTON, "VPushButton"},  {VT_CHECK_BOX, "VCheckBox"},    {VT_RADIO_BUTTON, "VRadioButton"},
      {VT_POPUP_BUTTON, "VPopupButton"}, {VT_STATIC_TEXT, "VStaticText"}, {VT_SLIDER, "VSlider"},
      {VT_DRAW, "VDraw"},               {VT_EX_DRAW, "VexDraw"},        {VT_EDIT_TEXT, "VEditText"},
      {VT_HSEPARATOR, "VHSeparator"},   {VT_VSEPARATOR, "VVSeparator"}, {VT_GROUP_BOX, "VGroupBox"},
      {VT_TAB_VIEW, "VTabView"},        {VT_TREE_VIEW, "VTreeView"},    {VT_PROGRESS_BAR, "VProgressBar"},
  };
  // Without this guard a second call would allocate and link another entry for each name.
  static bool done = false;
  if (done) return;
  done = true;
  for (const auto& n : names) add(n.type, n.name);
}

const char* v_type_name(long type) {
  // The remainder of a negative number is negative in C++, so -3 would index before the array.
  if (type < 0) return nullptr;
  for (NameEntry* e = buckets[type % kBuckets]; e != nullptr; e = e->next)
    if (e->type == type) return e->name;
  return nullptr;
}
