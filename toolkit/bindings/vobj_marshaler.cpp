// VMarshaler: links the values of the objects it names by a rule text;
// its result is the marshaler's id. The marshaler lives until the last of
// its objects is destroyed.
#include "toolkit/bindings/vobj_blocks.h"

#include "builtins/registry/support.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/blocks/marshaler.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Most marshaler values a form may ask for: the count sizes arrays.
constexpr int kMaxMarshalerValues = 1024;

std::string without_blanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) > 32) out.push_back(c);
  return out;
}

qn_sexp* marshaler_error(qn_sexp* form, const char* message) {
  return error_at(form, kErrVobjToolkit, "VMarshaler", List(str_value(message), kListEnd));
}

// The objects of the "objects" text in order, or an error value.
qn_sexp* get_m_objects(qnisp_env* env, qn_sexp* form, const std::string& text, std::vector<VObject*>* out) {
  std::string list = without_blanks(text);
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = list.substr(at, comma - at);
    at = comma + 1;
    std::int64_t id = std::strtol(entry.c_str(), nullptr, 10);
    if (id == 0) {
      bool found = false;
      qn_sexp* objects = vobj_lookup(env, "__object_list", &found);
      if (is_error(objects)) return objects;
      qn_sexp* got = vobj_get_object_by_name(objects, vobj_lit(entry.c_str()), form);
      if (is_error(got)) return got;
      id = as_integer(got)->value;
    }
    VObject* object = vobj_live(id);
    if (object == nullptr)
      return error_at(form, kErrVobjClass, "_get_m_object",
                      List(str_value("undefined object"), str_value(entry.c_str()), kListEnd));
    out->push_back(object);
  }
  return nullptr;
}

}  // namespace

QN_NATIVE(vobj_VMarshaler) {
  const l_char* rule = vobj_attr(attributes, "rule");
  if (rule == nullptr) return marshaler_error(form, "attribute (rule)");
  const l_char* objects_text = vobj_attr(attributes, "objects");
  if (objects_text == nullptr) return marshaler_error(form, "attribute (objects)");
  int n_val = 1;
  if (const l_char* v = vobj_attr(attributes, "values")) n_val = vobj_atoi(v);
  if (n_val < 1 || n_val > kMaxMarshalerValues) return marshaler_error(form, "attribute (values)");
  std::vector<VObject*> objects;
  if (qn_sexp* e = get_m_objects(env, form, vobj_bytes(objects_text), &objects)) return e;
  int n_obj = static_cast<int>(objects.size());
  std::string rules_text = vobj_bytes(rule);
  // A trace of the rules as read, for whoever debugs a window script; not
  // part of the program's output. The parser removes the blanks itself and
  // refuses a text over its limit before removing them.
  if (rules_text.size() <= 4096) std::fprintf(stderr, "DELETE TERM %s\n", without_blanks(rules_text).c_str());
  std::vector<std::vector<std::uint32_t>> rules;
  if (!vm_parse_rules(rules_text, n_obj, n_val, &rules)) return marshaler_error(form, "rule format error");
  auto* marshaler = new VMarshaler(n_obj, n_val);
  for (int i = 0; i < n_obj; ++i) marshaler->set_target(i, objects[static_cast<std::size_t>(i)]);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::uint32_t* words = rules[i].data();
    marshaler->set_action(static_cast<int>(i), words, words + n_obj, words + n_obj + n_val);
  }
  return get_integer(marshaler->get_id(), nullptr);
}

void init_vobj_marshaler(qnisp_env* env) { register_native(env, "VMarshaler", &vobj_VMarshaler, 1, nullptr, 1, 1); }
