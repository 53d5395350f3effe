// The control creators: push buttons, check boxes, radio buttons, pop-up
// buttons, static texts, sliders and separators, SetRadioGroup and
// SetPopupList.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/style/style.h"
#include "toolkit/controls/button.h"
#include "toolkit/controls/popup_button.h"
#include "toolkit/controls/separator.h"
#include "toolkit/controls/slider.h"
#include "toolkit/views/static_text.h"

#include <cstdio>
#include <vector>

namespace {

// Builds the leaf controls from creator forms and changes radio groups and pop-up lists
// afterwards. Buttons, static texts and pop-ups go through get_refered_object, which either
// creates a control or alters a referred one; new_entry_or_nil then turns an integer result into
// an object list entry and the string of a referred control into null, so that an existing control
// is not listed twice. Separators and sliders call vobj_create themselves and end in an entry.
// Pop-up items are gathered by read_item and handed over by install_items, a path the creator
// shares with SetPopupList.
qn_sexp* new_entry_or_nil(qn_sexp* got, std::uint32_t id, const qn_sym_field* attributes) {
  if (get_type(got) == SEXP_INTEGER) return vobj_get_id_list(id, nullptr, attributes, 0);
  return nullptr;
}

// Texts (owned by the vector's strings) and styles of a pop-up item list.
struct popup_items {
  // The three vectors run in parallel: index i in each of them belongs to item i. Each text ends
  // in a 0 code.
  std::vector<std::vector<l_char>> texts;
  // Tells a null item from an empty text, since both are stored in texts as a lone 0.
  std::vector<bool> present;
  std::vector<void*> styles;
};

// A null text still takes a slot, to keep the indexes in step; present records that it was null.
void push_text(popup_items* items, const l_char* text) {
  std::vector<l_char> codes;
  if (text != nullptr)
    for (const l_char* c = text; *c != 0; ++c) codes.push_back(*c);
  codes.push_back(0);
  items->texts.push_back(std::move(codes));
  items->present.push_back(text != nullptr);
}

// Widens byte by byte without a character conversion, which suits the formatted numbers read_item
// passes.
void push_bytes(popup_items* items, const std::string& text) {
  std::vector<l_char> codes(text.begin(), text.end());
  codes.push_back(0);
  items->texts.push_back(std::move(codes));
  items->present.push_back(true);
}

// False for an element of another kind; an error value goes to *error.
bool read_item(popup_items* items, qn_sexp* value, bool allow_pairs) {
  void* style = nullptr;
  // A pair is (value style-name). The value replaces the pair and goes through the switch below,
  // so a pair nested in a pair is refused. A second element that is not a string leaves the style
  // null.
  if (allow_pairs && get_type(value) == SEXP_PAIR) {
    qn_sexp* name = get_el(value, 1);
    if (get_type(name) == SEXP_STRING) style = get_ws(as_string(name)->text);
    value = get_el(value, 0);
  }
  // A long long needs at most 20 characters; a longer "%f" text is cut to 63 and the terminator.
  char buffer[64];
  switch (get_type(value)) {
    case SEXP_STRING: push_text(items, as_string(value)->text); break;
    case SEXP_NULL: push_text(items, nullptr); break;
    case SEXP_INTEGER:
      // allow_pairs governs numbers too: the creator form takes them as items, SetPopupList does
      // not.
      if (!allow_pairs) return false;
      std::snprintf(buffer, sizeof buffer, "%lli", static_cast<long long>(as_integer(value)->value));
      push_bytes(items, buffer);
      break;
    case SEXP_FLOATING:
      if (!allow_pairs) return false;
      // "%f" writes six decimals, so 1.5 becomes "1.500000".
      std::snprintf(buffer, sizeof buffer, "%f", as_floating(value)->value);
      push_bytes(items, buffer);
      break;
    default: return false;
  }
  // Pushed only once a text was stored, so styles keeps the length of texts.
  items->styles.push_back(style);
  return true;
}

// Installs a list; an error value, or null.
qn_sexp* install_items(VPopupButton* popup, qn_sexp* list, qn_sexp* form, const char* name, bool allow_pairs) {
  // The whole list is read before the pop-up is touched, so a bad element leaves the old items in
  // place.
  popup_items items;
  qn_sexp* l = list;
  for (; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
    qn_sexp* value = as_pair(l)->car;
    if (is_error(value)) return value;
    if (!read_item(&items, value, allow_pairs)) return vobj_type_error(form, name);
  }
  // The list has to end in null: a dotted tail or an argument that is no list is a type error,
  // while an empty list passes and installs zero items.
  if (get_type(l) != SEXP_NULL) return vobj_type_error(form, name);
  std::vector<l_char*> texts;
  // Taken after the last push. The pointers lead into items, whose buffers end with this function.
  for (std::size_t i = 0; i < items.texts.size(); ++i) texts.push_back(items.present[i] ? items.texts[i].data() : nullptr);
  bool any_style = false;
  for (void* s : items.styles) any_style = any_style || s != nullptr;
  // The style array is passed only if at least one item has a style; otherwise null stands for
  // none.
  popup->set_list(static_cast<int>(texts.size()), texts.data(), any_style ? items.styles.data() : nullptr);
  return nullptr;
}

// Bit 1 for the one query name a pop-up adds. vobj_VPopupButton sees it in parsers[0].found, where
// 0 means the items were not asked for.
std::uint32_t popup_flag_parser(const std::string& name) { return name == "Arguments" ? 1 : 0; }

}  // namespace

// Push buttons, check boxes and radio buttons share their steps.
QN_NATIVE(vobj_VButton) {
  // The head tells the three registered names apart, and also names the class in error values.
  std::string head = vobj_bytes(symbol_name(item(form, 0)));
  vobj_class cls = head == "VPushButton"  ? vobj_class_of<VPushButton>(VT_PUSH_BUTTON)
                   : head == "VCheckBox" ? vobj_class_of<VCheckBox>(VT_CHECK_BOX)
                                         : vobj_class_of<VRadioButton>(VT_RADIO_BUTTON);
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, head.c_str(), &st, 0, nullptr, cls);
  if (is_error(got)) return got;
  if (cls.type == VT_PUSH_BUTTON) {
    VObjectStatus cur;
    // The current bits are read first so that an attribute left out keeps its bit: with attr 3,
    // default_button "0" alone gives 3 & ~1 = 2, and the cancel bit stays.
    obj->get_status(&cur, VSF_ATTR);
    const l_char* def = vobj_attr(attributes, "default_button");
    const l_char* cancel = vobj_attr(attributes, "cancel_button");
    if (def != nullptr) cur.attr = vobj_atoi(def) != 0 ? (cur.attr | 1u) : (cur.attr & ~1u);
    if (cancel != nullptr) cur.attr = vobj_atoi(cancel) != 0 ? (cur.attr | 2u) : (cur.attr & ~2u);
    if (def != nullptr || cancel != nullptr) obj->set_status(&cur, VSF_ATTR);
  }
  if (cls.type == VT_RADIO_BUTTON) {
    if (const l_char* group = vobj_attr(attributes, "group")) {
      bool found = false;
      qn_sexp* list = vobj_lookup(env, "__object_list", &found);
      // The leader has to be in the object list already, so a radio button can name an earlier one
      // but not one that follows. With no list bound, the search runs over null and ends in
      // VERR_NOT_FOUND.
      qn_sexp* id = vobj_get_object_by_name(found ? list : nullptr, group, form);
      if (is_error(id)) return id;
      // Null both for an object no longer alive and for one that is not a radio button.
      auto* leader = dynamic_cast<VRadioButton*>(vobj_live(as_integer(id)->value));
      if (leader == nullptr)
        return error_at(form, kErrVobjToolkit, "VRadioButton", str_value("group object type missmatch"));
      static_cast<VRadioButton*>(obj)->set_radio_group(leader);
    }
  }
  return new_entry_or_nil(got, st.id, attributes);
}

QN_NATIVE(vobj_VStaticText) {
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VStaticText", &st, 0, nullptr,
                                    vobj_class_of<VStaticText>(VT_STATIC_TEXT));
  if (is_error(got)) return got;
  return new_entry_or_nil(got, st.id, attributes);
}

QN_NATIVE(vobj_VPopupButton) {
  // The entry with the null function ends the table.
  vobj_class_flag_parser parsers[] = {{0, &popup_flag_parser}, {0, nullptr}};
  VObject* queried = nullptr;
  if (vobj_attr(attributes, "flags") != nullptr) {
    qn_sexp* list = _vobj_GetStatus(&queried, env, form, attributes, parsers, nullptr);
    // Without "Arguments" among the asked names the common answer is complete.
    if (is_error(list) || parsers[0].found == 0) return list;
    auto* popup = dynamic_cast<VPopupButton*>(queried);
    if (popup == nullptr) return list;
    int count = 0;
    l_char** texts = nullptr;
    void** styles = nullptr;
    popup->get_list(&count, &texts, &styles);
    qn_sexp* items = nullptr;
    // Walks backwards because cons adds in front, so the result is in item order.
    for (int i = count - 1; i >= 0; --i) {
      qn_sexp* text = get_string(texts[i]);
      auto* ws = styles != nullptr ? static_cast<lc_writing_style*>(styles[i]) : nullptr;
      // A styled item is answered as (text style-name), the shape read_item accepts, so the list
      // can be fed back to a creator form.
      items = cons(ws != nullptr ? List(text, get_string(ws->name), kListEnd) : text, items);
    }
    VObjectStatus cur;
    popup->get_status(&cur, VSF_VALUE);
    // The selection is checked against the item count before it is used as an index; outside it,
    // an empty text is answered.
    qn_sexp* current = cur.value >= 0 && cur.value < count ? get_string(texts[cur.value]) : n_get_string("");
    return append(list, List(str_value("Argumnets"), items, current, kListEnd));
  }
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VPopupButton", &st, 0, nullptr,
                                    vobj_class_of<VPopupButton>(VT_POPUP_BUTTON));
  if (is_error(got)) return got;
  auto* popup = static_cast<VPopupButton*>(obj);
  // The items go in before VALUE is handled, because the selection is searched in the list the
  // pop-up holds by then. Without a list argument a referred pop-up keeps its items.
  if (list_length(form) > 1) {
    qn_sexp* list = item(form, 1);
    if (is_error(list)) return list;
    if (qn_sexp* e = install_items(popup, list, form, "VPopupButton", true)) return e;
  }
  if (const l_char* wanted = vobj_attr(attributes, "VALUE")) {
    int count = 0;
    l_char** texts = nullptr;
    void** styles = nullptr;
    popup->get_list(&count, &texts, &styles);
    // The first equal text is selected. Null items are skipped, and without a match the selection
    // is not touched.
    for (int i = 0; i < count; ++i)
      if (texts[i] != nullptr && l_strcmp(texts[i], wanted) == 0) {
        VObjectStatus sel;
        sel.value = i;
        popup->set_status(&sel, VSF_VALUE);
        break;
      }
  }
  return new_entry_or_nil(got, st.id, attributes);
}

// Separators and the slider always create, from no default status.
QN_NATIVE(vobj_VSeparator) {
  VObjectStatus st;
  VObject::FreeList* free_list = nullptr;
  std::uint32_t flags = get_sts_from_sf(env, &st, 0, attributes, &free_list);
  if (qn_sexp* e = vobj_parent_from_env(env, form, &st)) {
    // The free list is still this function's until vobj_create takes it over.
    vobj_free_list_release(free_list);
    return e;
  }
  bool horizontal = vobj_bytes(symbol_name(item(form, 0))) == "VHSeparator";
  vobj_class cls = horizontal ? vobj_class_of<VHSeparator>(VT_HSEPARATOR) : vobj_class_of<VVSeparator>(VT_VSEPARATOR);
  VObject* obj = nullptr;
  if (qn_sexp* e = vobj_create(&obj, form, cls, &st, flags | VSF_PARENT, nullptr, free_list)) return e;
  return vobj_get_id_list(vobj_id_of(obj), nullptr, attributes, 0);
}

QN_NATIVE(vobj_VSlider) {
  const l_char* min = vobj_attr(attributes, "min");
  const l_char* max = vobj_attr(attributes, "max");
  const l_char* step = vobj_attr(attributes, "step");
  // All three are required. The check comes before the status is read, so there is no free list to
  // release yet.
  if (min == nullptr || max == nullptr || step == nullptr) return vobj_error_code(VERR_INVALID_PARAM, form);
  VSliderArg arg{vobj_atoi(min), vobj_atoi(max), vobj_atoi(step)};
  VObjectStatus st;
  VObject::FreeList* free_list = nullptr;
  std::uint32_t flags = get_sts_from_sf(env, &st, 0, attributes, &free_list);
  if (qn_sexp* e = vobj_parent_from_env(env, form, &st)) {
    vobj_free_list_release(free_list);
    return e;
  }
  VObject* obj = nullptr;
  if (qn_sexp* e = vobj_create(&obj, form, vobj_class_of<VSlider>(VT_SLIDER), &st, flags | VSF_PARENT, &arg,
                               free_list))
    return e;
  return vobj_get_id_list(vobj_id_of(obj), nullptr, attributes, 0);
}

QN_NATIVE(vobj_SetRadioGroup) {
  // The first id becomes the leader and the later ones join it: for ids 4, 5 and 6, both 5 and 6
  // are given 4 as their group.
  VRadioButton* leader = nullptr;
  for (qn_sexp* l = rest_after(form, 0); get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
    qn_sexp* id = as_pair(l)->car;
    // Tested before the type, so that a failed argument keeps its own error instead of becoming a
    // type error. Buttons handled before a bad argument stay in the group.
    if (is_error(id)) return id;
    if (get_type(id) != SEXP_INTEGER) return vobj_type_error(form, "VRadioButtonSetGroup");
    VObject* obj = vobj_live(as_integer(id)->value);
    if (obj == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
    auto* radio = dynamic_cast<VRadioButton*>(obj);
    if (radio == nullptr) return error_at(form, kErrVobjToolkit, "SetRadioGroup", str_value("object type missmatch"));
    if (leader == nullptr) leader = radio;
    else radio->set_radio_group(leader);
  }
  return nullptr;
}

QN_NATIVE(vobj_SetPopupList) {
  qn_sexp* id = item(form, 1);
  if (get_type(id) != SEXP_INTEGER) return vobj_type_error(form, "SetPopupList");
  VObject* obj = vobj_live(as_integer(id)->value);
  if (obj == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
  auto* popup = dynamic_cast<VPopupButton*>(obj);
  if (popup == nullptr) return error_at(form, kErrVobjToolkit, "SetPopupList", str_value("object type missmatch"));
  // With pairs off, the items can be strings or null; numbers and styled items are a type error.
  return install_items(popup, item(form, 2), form, "SetPopupList", false);
}

void init_vobj_controls(qnisp_env* env) {
  register_native(env, "VPushButton", &vobj_VButton, 0, nullptr, 1, 1);
  register_native(env, "VCheckBox", &vobj_VButton, 0, nullptr, 1, 1);
  register_native(env, "VRadioButton", &vobj_VButton, 0, nullptr, 1, 1);
  // The limits count the head, so 1 to 2 leaves the item list optional.
  register_native(env, "VPopupButton", &vobj_VPopupButton, 1, nullptr, 1, 2);
  register_native(env, "SetRadioGroup", &vobj_SetRadioGroup, 1, nullptr, 3, 255);
  register_native(env, "SetPopupList", &vobj_SetPopupList, 1, nullptr, 3, 3);
  register_native(env, "VHSeparator", &vobj_VSeparator, 0, nullptr, 1, 1);
  register_native(env, "VVSeparator", &vobj_VSeparator, 0, nullptr, 1, 1);
  register_native(env, "VSlider", &vobj_VSlider, 0, nullptr, 1, 1);
  register_native(env, "VStaticText", &vobj_VStaticText, 0, nullptr, 1, 1);
}
