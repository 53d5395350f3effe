// VqzQueryIndicate: the creator of the query-thread list. Its "qind.*"
// attributes fill one status record, read in a fixed order; the first one
// that does not read ends the form. A form with "flags" is a status query.
#include "app/mapframe/query/vobj_query_list.h"

#include "app/mapframe/flame/flame_widget.h"
#include "app/mapframe/query/query_list.h"
#include "builtins/registry/support.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/reader/read_context.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/bindings/vobj_image.h"
#include "toolkit/image/vimage.h"
#include "viewer/radar/query_thread.h"

#include <string>

namespace {

constexpr const char* kCreator = "VqzQueryIndicate";

qn_sexp* attribute_error(qn_sexp* form, const std::string& message) {
  return error_at(form, kErrVobjToolkit, kCreator,
                  List(str_value("invalid param of attribute ::"), n_get_string(message.c_str()), kListEnd));
}

// Gives an empty name when the form carries no source position.
std::string script_file_of(qn_sexp* form) {
  if (form == nullptr || form->source == nullptr || form->source->file_name == nullptr) return {};
  return n_string(&utf8_cm, form->source->file_name);
}

// A variable whose value is a query form; empty, or the failure message.
std::string thread_attribute(qnisp_env* env, const qn_sym_field* attributes, const char* name, const char* label,
                             query_thread** out, std::uint32_t flag, std::uint32_t* flags) {
  // An absent attribute is no failure and sets no flag. The flag is added only after a chain was
  // read, so the flags tell which fields of the record were filled.
  const l_char* v = vobj_attr(attributes, name);
  if (v == nullptr) return {};
  qn_sexp* value = nullptr;
  // The suffix tells the two failures apart: (1) means the variable did not evaluate to a list,
  // (2) that its list gave no threads. A bad qind.qthSet variable thus reports "qind.qth.set(1)".
  if (_eval_symbol(&value, env, v) != 0 || is_error(value) || get_type(value) != SEXP_PAIR)
    return std::string(label) + "(1)";
  *out = sexp_to_q_thread(value);
  if (*out == nullptr) return std::string(label) + "(2)";
  *flags |= flag;
  return {};
}

std::string object_attribute(qnisp_env* env, const qn_sym_field* attributes, const char* name, const char* label,
                             VObject** out, std::uint32_t flag, std::uint32_t* flags) {
  const l_char* v = vobj_attr(attributes, name);
  if (v == nullptr) return {};
  *out = get_object_from_name(env, v);
  // A name that finds no object fails with the bare label, while a missing attribute passes
  // silently.
  if (*out == nullptr) return label;
  *flags |= flag;
  return {};
}

std::string read_attributes(qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes,
                            _VqzQueryIndicateStatus* st, std::uint32_t* flags) {
  // Only the lowest bit counts, so 3 focuses and 2 does not. No flag records that this was given.
  if (const l_char* v = vobj_attr(attributes, "qind.qthFocused")) st->focused = vobj_atoi(v) & 1;
  // The braced list is built in full before the loop starts, so all four chains are read even if
  // the first fails. The first failure in list order is the one returned. Chains already read stay
  // in the record, and the caller must free it on failure too.
  for (std::string failed :
       {thread_attribute(env, attributes, "qind.qthSet", "qind.qth.set", &st->set, kQindSetThreads, flags),
        thread_attribute(env, attributes, "qind.qthDelete", "qind.qth.delete", &st->del, kQindDeleteThreads, flags),
        thread_attribute(env, attributes, "qind.qthReplace", "qind.qth.replace", &st->replace, kQindReplaceThreads,
                         flags),
        thread_attribute(env, attributes, "qind.qthResetFocus", "qind.qthResetFocus", &st->reset_focus,
                         kQindResetFocusThreads, flags)})
    if (!failed.empty()) return failed;
  // As above, all three buttons are looked up before the first failure is returned.
  for (std::string failed :
       {object_attribute(env, attributes, "qind.NewButton", "NewButton", &st->new_button, kQindNewButton, flags),
        object_attribute(env, attributes, "qind.DelButton", "DelButton", &st->del_button, kQindDelButton, flags),
        object_attribute(env, attributes, "qind.EditButton", "EditButton", &st->edit_button, kQindEditButton,
                         flags)})
    if (!failed.empty()) return failed;
  if (const l_char* v = vobj_attr(attributes, "qind.EditEvent")) {
    st->edit_event = get_vsat(env, v, "qind.EditEvent");
    if (st->edit_event == nullptr) return "qind.EditEvent";
    *flags |= kQindEditEvent;
  }
  if (const l_char* v = vobj_attr(attributes, "qind.Flame")) {
    VObject* frame = get_object_from_name(env, v);
    // Only a map-frame widget has a radar to follow.
    auto* flame = dynamic_cast<VqzFlame*>(frame);
    // The cast of a null pointer is null, so an unknown name and a widget of another kind give the
    // same failure.
    if (flame == nullptr) return "Flame";
    st->frame = flame;
    *flags |= kQindFrame;
  }
  if (const l_char* v = vobj_attr(attributes, "qind.Eye.raw")) {
    qn_sexp* error = nullptr;
    st->eye_picture = get_image_from_lchar(&error, env, script_file_of(form), v);
    if (error != nullptr) return "qind.Eye.raw";
    *flags |= kQindEyePicture;
  }
  // Rectangles are cut from the picture, so they must lie inside it; an
  // unreadable picture gives no eyes and its rectangles are not read.
  const char* one[2] = {"qind.Eye.elr0", "qind.Eye.elr1"};
  for (int i = 0; i < 2 && st->eye_picture != nullptr; ++i)
    if (const l_char* v = vobj_attr(attributes, one[i]))
      if (!get_elr(&st->eye_rect[i], vobj_bytes(v), st->eye_picture)) return one[i];
  // Read after elr0 and elr1 and given both rectangles to fill, so where it is present too its
  // values come last.
  if (const l_char* v = vobj_attr(attributes, "qind.Eye.elr"); v != nullptr && st->eye_picture != nullptr)
    if (!get_elr_ary(st->eye_rect, 2, vobj_bytes(v), st->eye_picture)) return "qind.Eye.elr";
  // Only the exact text "on" sets the flag; other text leaves it off without an error.
  if (const l_char* v = vobj_attr(attributes, "qind.Scroll"))
    if (vobj_bytes(v) == "on") *flags |= kQindScroll;
  return {};
}

// Maps the names a status query may ask for to flag bits. A name missing here yields 0, so a new
// queryable attribute needs a line here as well as an entry in status_query.
std::uint32_t qind_flag_parser(const std::string& name) {
  if (name == "qind.qthGet") return kQindGotThreads;
  if (name == "qind.NewButton") return kQindNewButton;
  if (name == "qind.DelButton") return kQindDelButton;
  if (name == "qind.EditButton") return kQindEditButton;
  if (name == "qind.Flame") return kQindFrame;
  return 0;
}

qn_sexp* item_of(const char* name, qn_sexp* value) { return List(str_value(name), value, kListEnd); }
// A null object still gives an entry, with a null value, so what was asked for is listed even when
// it is not set.
qn_sexp* id_item(const char* name, VObject* object) {
  return item_of(name, object != nullptr ? get_integer(vobj_id_of(object), nullptr) : nullptr);
}

// Answers a form with "flags". The general query finds the widget and makes the first part of the
// list, and the parser table collects the bits of the names that belong to this class. Those bits
// select what is fetched from the widget and appended.
qn_sexp* status_query(qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes) {
  vobj_class_flag_parser parsers[] = {{0, &qind_flag_parser}, {0, nullptr}};
  VObject* queried = nullptr;
  KeptSlot list;
  list.set(_vobj_GetStatus(&queried, env, form, attributes, parsers, nullptr));
  const std::uint32_t asked = parsers[0].found;
  // With an error, or with no name of this class asked for, the general answer is already
  // complete.
  if (is_error(list.get()) || asked == 0) return list.get();
  auto* widget = dynamic_cast<VqzQueryIndicate*>(queried);
  if (widget == nullptr) return list.get();
  _VqzQueryIndicateStatus st;
  VExError got = widget->get_queryindicate_status(&st, asked);
  // The record is freed here as well, since the fetch may have filled part of it before failing.
  if (got.code != 0) {
    free_VqzQueryIndicateStatus(&st);
    return vobj_get_error(got, form);
  }
  // The reverse of the flag order: the frame first, the threads last.
  KeptSlot items;
  // tail is the last cell of the chain that items holds, so each entry is appended without walking
  // the list. The first entry has no cell before it and becomes the head.
  qn_pair* tail = nullptr;
  auto add = [&](qn_sexp* entry) {
    qn_sexp* cell = cons(entry, nullptr);
    if (tail == nullptr) items.set(cell);
    else tail->cdr = cell;
    tail = as_pair(cell);
  };
  if (asked & kQindFrame) add(id_item("qind.Flame", st.frame));
  if (asked & kQindEditButton) add(id_item("qind.EditButton", st.edit_button));
  if (asked & kQindDelButton) add(id_item("qind.DelButton", st.del_button));
  if (asked & kQindNewButton) add(id_item("qind.NewButton", st.new_button));
  if (asked & kQindGotThreads) add(item_of("qind.qthGet", q_thread_to_sexp(st.got, 1)));
  // Freed only now, because the entries above are built from the record's threads and objects.
  free_VqzQueryIndicateStatus(&st);
  return append(list.get(), items.get());
}

}  // namespace

// Runs in one of two modes. With "flags" it only queries; otherwise it reads the attributes into a
// record, obtains the widget and applies the record to it. Each way out after the record exists
// frees it once.
QN_NATIVE(vobj_VqzQueryIndicate) {
  if (vobj_attr(attributes, "flags") != nullptr) return status_query(env, form, attributes);
  _VqzQueryIndicateStatus st;
  std::uint32_t flags = 0;
  std::string failed = read_attributes(env, form, attributes, &st, &flags);
  if (!failed.empty()) {
    free_VqzQueryIndicateStatus(&st);
    return attribute_error(form, failed);
  }
  // The record points at two locals, so it is good only until this function returns.
  VqzQueryIndicateCreate record{&st, flags};
  VObjectStatus vst;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, kCreator, &vst, 0, &record,
                                    vobj_class_of<VqzQueryIndicate>(VT_QZ_QUERY_INDICATE));
  if (is_error(got)) {
    free_VqzQueryIndicateStatus(&st);
    return got;
  }
  // An integer answer leaves no widget to set up here: the attributes are not applied, and the
  // result is an id list made from vst.id.
  if (get_type(got) == SEXP_INTEGER) {
    free_VqzQueryIndicateStatus(&st);
    return vobj_get_id_list(vst.id, nullptr, attributes, 0);
  }
  // The scroll flag reaches the widget only through the creation record above, so it is masked out
  // of the later setting.
  VExError r = static_cast<VqzQueryIndicate*>(obj)->set_queryindicate_status(&st, flags & ~kQindScroll);
  free_VqzQueryIndicateStatus(&st);
  if (r.code != 0) {
    // The widget is destroyed when its attributes could not be applied, and the form gives the
    // error instead of an object.
    obj->destroy();
    return vobj_get_error(r, form);
  }
  return nullptr;
}

void init_vobj_VqzQueryIndicate(qnisp_env* environment) {
  register_native(environment, kCreator, &vobj_VqzQueryIndicate, 0, nullptr, 1, 1);
}

void init_query_list_creators() { init_vobj_VqzQueryIndicate(vobj_env); }
