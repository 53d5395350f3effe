// VqnEditLine: the edit line from a creator form, a change of an existing
// one through refer, or the answer to a status query with the
// "qneditline." names; and the edit line's Browse pointed at the file
// chooser of the binding.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "lang/eval/eval_text.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/lstring.h"
#include "runtime/memory/d_alloc.h"
#include "toolkit/tree/edit_line.h"
#include "toolkit/tree/edit_line_attrs.h"

#include <optional>
#include <string>

namespace {

// Translates between script values and the edit line's own record, VqnEditLineStatus, in which a
// set of kQnelFlag bits says which fields count. For creation and change, get_qnel_flags and the
// list argument fill record and bits; a new line receives them through VqnEditLineArg, an existing
// one through set_qnel_status. For a query, qnel_flag_parser turns the asked names into the same
// bits and qnel_answer turns the fields back into pairs. The registration also installs
// choose_with_binding as the chooser shared through the static VqnEditLine::chooser.
std::u32string u32_of(const l_char* text) {
  std::u32string out;
  for (const l_char* p = text; p != nullptr && *p != 0; ++p) out.push_back(static_cast<char32_t>(*p));
  return out;
}

qn_sexp* string_of(const std::u32string& text) {
  std::vector<l_char> codes(text.begin(), text.end());
  // get_string is given a bare pointer, so the text needs its closing 0; an empty text becomes
  // just that 0.
  codes.push_back(0);
  return get_string(codes.data());
}

qn_sexp* attribute_error(qn_sexp* where, const char* what) {
  return error_at(where, kErrVobjToolkit, "VqnEditLine",
                  List(str_value("invalid param of attribute ::"), str_value(what), kListEnd));
}

// The status query names of the edit line's own record.
std::uint32_t qnel_flag_parser(const std::string& name) {
  // The names match the attributes read by get_qnel_flags, except "Arguments", which stands for
  // the lines given as the form's list argument.
  static const struct {
    const char* name;
    std::uint32_t bit;
  } names[] = {{"qneditline.Items", kQnelFlagKinds},
               {"qneditline.WritingDirection", kQnelFlagDirection},
               {"qneditline.FileConvert", kQnelFlagConvert},
               {"Arguments", kQnelFlagItems},
               {"qneditline.AddDescriptor", kQnelFlagAddDesc},
               {"qneditline.DelDescriptor", kQnelFlagDelDesc},
               {"qneditline.BroDescriptor", kQnelFlagBroDesc},
               {"qneditline.EditText.MaxLen", kQnelFlagMaxLen}};
  for (const auto& n : names)
    if (name == n.name) return n.bit;
  // No bit for an unknown name, so it adds nothing to the asked set.
  return 0;
}

// Reads the "qneditline." attributes into the record: null and *flags set,
// or the error value of the first value the table does not accept.
qn_sexp* get_qnel_flags(qn_sexp* form, const qn_sym_field* attributes, VqnEditLineStatus* st, std::uint32_t* flags) {
  *flags = 0;
  // Pointers to members let one loop serve the three fields, each with its own parser and bit.
  struct Choice {
    const char* name;
    std::optional<std::uint16_t> (*parse)(const std::string&);
    std::uint16_t VqnEditLineStatus::*field;
    std::uint32_t bit;
  };
  for (const Choice& c : {Choice{"qneditline.Items", &qnel_kinds_from_text, &VqnEditLineStatus::kinds, kQnelFlagKinds},
                          Choice{"qneditline.WritingDirection", &qnel_direction_from_text,
                                 &VqnEditLineStatus::direction, kQnelFlagDirection},
                          Choice{"qneditline.FileConvert", &qnel_convert_from_text, &VqnEditLineStatus::convert,
                                 kQnelFlagConvert}}) {
    const l_char* text = vobj_attr(attributes, c.name);
    // An absent attribute leaves its bit clear, which is how a change through refer leaves that
    // field alone.
    if (text == nullptr) continue;
    std::optional<std::uint16_t> value = c.parse(vobj_bytes(text));
    // The record may be partly filled by now; the caller returns the error and drops it.
    if (!value) return attribute_error(form, c.name);
    st->*c.field = *value;
    *flags |= c.bit;
  }
  struct Text {
    const char* name;
    std::u32string VqnEditLineStatus::*field;
    std::uint32_t bit;
  };
  for (const Text& t : {Text{"qneditline.AddDescriptor", &VqnEditLineStatus::add_desc, kQnelFlagAddDesc},
                        Text{"qneditline.DelDescriptor", &VqnEditLineStatus::del_desc, kQnelFlagDelDesc},
                        Text{"qneditline.BroDescriptor", &VqnEditLineStatus::bro_desc, kQnelFlagBroDesc}}) {
    // Every text is accepted here, an empty one included: it sets the bit and so replaces the old
    // descriptor.
    if (const l_char* text = vobj_attr(attributes, t.name)) {
      st->*t.field = u32_of(text);
      *flags |= t.bit;
    }
  }
  if (const l_char* text = vobj_attr(attributes, "qneditline.EditText.MaxLen")) {
    // The number is narrowed to 16 bits: 200 stays 200, while 65537 becomes 1.
    st->max_len = static_cast<std::int16_t>(vobj_atoi(text));
    *flags |= kQnelFlagMaxLen;
  }
  return nullptr;
}

qn_sexp* pair_of(const char* name, qn_sexp* value) { return List(str_value(name), value, kListEnd); }

// The (name value) pairs of the asked fields, in the record's order.
qn_sexp* qnel_answer(const VqnEditLineStatus& st, std::uint32_t asked) {
  // Holds the head of the list while further strings and cells are allocated.
  KeptSlot kept;
  qn_pair* tail = nullptr;
  // Appends at the tail, so the pairs come out in the order of the tests below without a reversal.
  auto add = [&](qn_sexp* entry) {
    qn_sexp* cell = cons(entry, nullptr);
    if (tail == nullptr) kept.set(cell);
    else tail->cdr = cell;
    tail = as_pair(cell);
  };
  if (asked & kQnelFlagKinds) add(pair_of("qneditline.Items", n_get_string(qnel_kinds_name(st.kinds).c_str())));
  if (asked & kQnelFlagDirection)
    add(pair_of("qneditline.WritingDirection", n_get_string(qnel_direction_name(st.direction).c_str())));
  if (asked & kQnelFlagConvert)
    add(pair_of("qneditline.FileConvert", n_get_string(qnel_convert_name(st.convert).c_str())));
  if (asked & kQnelFlagItems) {
    KeptSlot lines;
    // Walks from the last line because cons adds in front: lines a and b give (b), then (a b). The
    // slot is set again after each cons so that it holds the newest head.
    for (auto it = st.items.rbegin(); it != st.items.rend(); ++it) lines.set(cons(string_of(*it), lines.get()));
    add(pair_of("Arguments", lines.get()));
  }
  if (asked & kQnelFlagAddDesc) add(pair_of("qneditline.AddDescriptor", string_of(st.add_desc)));
  if (asked & kQnelFlagDelDesc) add(pair_of("qneditline.DelDescriptor", string_of(st.del_desc)));
  if (asked & kQnelFlagBroDesc) add(pair_of("qneditline.BroDescriptor", string_of(st.bro_desc)));
  if (asked & kQnelFlagMaxLen) add(pair_of("qneditline.EditText.MaxLen", get_integer(st.max_len, nullptr)));
  return kept.get();
}

// The status query: the common answer, then the edit line's own pairs.
qn_sexp* vobj_get_VqnEditLine(qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes) {
  vobj_class_flag_parser parsers[] = {{0, &qnel_flag_parser}, {0, nullptr}};
  VObject* queried = nullptr;
  KeptSlot list;
  list.set(_vobj_GetStatus(&queried, env, form, attributes, parsers, nullptr));
  // An error, or a query with none of the edit line's names, ends with the common answer.
  if (is_error(list.get()) || parsers[0].found == 0) return list.get();
  auto* line = dynamic_cast<VqnEditLine*>(queried);
  // The names were asked of an object of another class, which has no such record.
  if (line == nullptr) return list.get();
  VqnEditLineStatus st;
  // Passes just the asked bits, the same set that qnel_answer then walks.
  VExError got = line->get_qnel_status(&st, parsers[0].found);
  if (got.code != 0) return vobj_get_error(got, form);
  return append(list.get(), qnel_answer(st, parsers[0].found));
}

// Browse: the binding's chooser; the task sleeps until it answers. The
// path arrives as bytes of the standard code and is taken through it.
void choose_with_binding(const std::u32string& title, std::function<void(std::optional<std::u32string>)> done) {
  std::vector<l_char> codes(title.begin(), title.end());
  codes.push_back(0);
  std::string path;
  // done is called once on either path: with no value when the chooser returns false, else with
  // the path.
  if (!v_choose_file(codes.data(), nullptr, &path)) {
    done(std::nullopt);
    return;
  }
  l_char* text = nl_copy_str(std_cm, path.c_str());
  // u32_of copies the text, so the converted buffer can be freed before done runs.
  std::u32string chosen = u32_of(text);
  d_f_ree(text);
  done(chosen);
}

}  // namespace

QN_NATIVE(vobj_VqnEditLine) {
  if (vobj_attr(attributes, "flags") != nullptr) {
    qn_sexp* answer = vobj_get_VqnEditLine(env, form, attributes);
    // A null answer falls through to the creation steps.
    if (answer != nullptr) return answer;
  }
  VqnEditLineStatus record;
  std::uint32_t flags = 0;
  // Attributes and lines are checked before any object is made or changed, so a bad value has no
  // effect on the screen.
  if (qn_sexp* e = get_qnel_flags(form, attributes, &record, &flags)) return e;
  if (list_length(form) > 1) {
    qn_sexp* lines = item(form, 1);
    if (is_error(lines)) return lines;
    for (; get_type(lines) == SEXP_PAIR; lines = as_pair(lines)->cdr) {
      qn_sexp* line = as_pair(lines)->car;
      if (get_type(line) != SEXP_STRING) return attribute_error(form, "string is required");
      record.items.push_back(u32_of(as_string(line)->text));
    }
    if (get_type(lines) != SEXP_NULL) return attribute_error(form, "string is required");
    // Set for an empty list too, so () hands over zero lines, whereas a form without the argument
    // leaves the bit clear.
    flags |= kQnelFlagItems;
  }
  // Points at the local record, so it is good only for the duration of this call.
  VqnEditLineArg arg{&record, flags};
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VqnEditLine", &st, 0, &arg,
                                    vobj_class_of<VqnEditLine>(VT_QN_EDIT_LINE));
  if (is_error(got)) return got;
  // The refer path of get_refered_object does not use its extra argument, so the record still has
  // to be applied here.
  if (get_type(got) != SEXP_INTEGER) {
    // An existing line: its own fields after the common status.
    return vobj_get_error(static_cast<VqnEditLine*>(obj)->set_qnel_status(record, flags), form);
  }
  return vobj_get_id_list(st.id, nullptr, attributes, 0);
}

void init_vobj_edit_line(qnisp_env* env) {
  VqnEditLine::chooser = &choose_with_binding;
  register_native(env, "VqnEditLine", &vobj_VqnEditLine, 1, nullptr, 1, 2);
}
