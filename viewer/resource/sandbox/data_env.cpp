#include "viewer/resource/sandbox/data_env.h"

#include "builtins/registry/registration.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/entry/resource_ptr.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The language core's own builtins a data form may use: numbers,
// comparisons, lists, quoting, local definitions. "set" is left out: it
// assigns through to the nearest binding, which for a builtin's name is
// the shared table every data form sees.
const char* const kCoreNames[] = {
    "list", "/", "div", "rem", "define", "while", "=", "Equ", "Neq", "<=", "Lteq", "Lt", "<", ">=", "Gteq",
    "Gt", ">", "+", "add", "*", "mul", "-", "sub", "quote", "if", "append", "cons", "let", "cdr", "car",
    "and", "or", "xor", "not", "And", "Or", "Xor", "Not", "$",
    // units
    "ConvertUnit", "SetUnit", "GetUnit", "UnitSystem",
    // what the resource-type script gives data documents: a meta form
    // evaluates to 0, a point is a list
    "meta", "point",
};

// Rows of the builtin library's registration table whose builtins are
// pure: control flow, lists, strings, elements, URL texts, conversions.
// Files, processes, interpreters, sessions, threads, settings, printing
// to streams and environment surgery are not among them.
const char* const kPureRows[] = {
    "While", "For", "ListLength", "List", "GetURL", "Parse", "Eval", "If", "Sequence", "Next", "Switch",
    "GetElement GE", "ErrHandler", "Lambda", "Define", "CutOut", "Append", "Print", "CutString",
    "StringLength", "GetChar", "SetChar", "MakeElement", "GetAttribute", "GetSymbolCore", "ComposePath",
    "ComposeURL", "Trunc", "Leaf", "Directory", "Prefix", "Cast TypeOf", "DivideString", "Sort", "ListEval",
    "NaturalJoin", "Projection", "EE", "ReplaceString", "Reverse", "IfDef", "EA", "SetEA", "GetSize",
    "URLStringCode", "DecodeURLString", "SetAttribute", "GetTag", "RegCmp", "RegSwitch", "Word2String",
    "Categorize", "V2H h2v", "GetType", "Let",
};

// The resource builtins that act on the current resource alone.
const char* const kResourceNames[] = {"qv-status", "qv-set-status", "qv-get-bib", "note", "qv-get-notes"};

qnisp_env* g_builtins = nullptr;

void copy_binding(qnisp_env* into, const std::string& name) {
  const l_char* lname = to_l_string(std_cm, name.c_str());
  env_element* binding = find_nearest_binding(Env0, lname);
  if (binding != nullptr) set_env(into, lname, binding->value);
}

bool is_pure_row(const char* names) {
  for (const char* row : kPureRows)
    if (std::strcmp(row, names) == 0) return true;
  return false;
}

// The own bindings of a table (not its parents').
void copy_own_bindings(qnisp_env* into, qnisp_env* from) {
  if (from == nullptr || from->kind != ENV_TABLE) return;
  qnisp_env_table* table = as_table(from);
  auto copy_chain = [into](env_element* e) {
    for (; e != nullptr; e = e->next)
      if (e->name != nullptr) set_env(into, e->name, e->value);
  };
  if (table->buckets != nullptr) {
    for (int i = 0; i < kEnvBuckets; ++i) copy_chain(table->buckets[i]);
  } else {
    copy_chain(table->few);
  }
}

struct type_layer {
  qnisp_env* source = nullptr;
  int bindings = -1;
  qnisp_env* layer = nullptr;
};
type_layer g_layers[5];

// The type env's own bindings over the pure builtins, remade when the
// type env changed or gained bindings.
qnisp_env* layer_of(int type) {
  qnisp_env* source = type >= 1 && type <= 4 ? qv_resource_env[type] : nullptr;
  if (source == nullptr) return data_builtin_env();
  type_layer& cached = g_layers[type];
  int count = table_binding_count(source);
  if (cached.layer == nullptr || cached.source != source || cached.bindings != count) {
    qnisp_env* layer = new_env(data_builtin_env());
    copy_own_bindings(layer, source);
    cached = {source, count, layer};
  }
  return cached.layer;
}

}  // namespace

qnisp_env* data_builtin_env() {
  if (g_builtins != nullptr) return g_builtins;
  qnisp_env* env = new_env(nullptr);
  for (const char* name : kCoreNames) copy_binding(env, name);
  for (int i = 0; i < kBuiltinRegistrationCount; ++i) {
    const builtin_registration& row = kBuiltinRegistrations[i];
    if (row.home != builtin_home::env0 || !is_pure_row(row.names)) continue;
    std::string names = row.names;
    std::size_t from = 0;
    while (from < names.size()) {
      std::size_t space = names.find(' ', from);
      if (space == std::string::npos) space = names.size();
      copy_binding(env, names.substr(from, space - from));
      from = space + 1;
    }
  }
  for (const char* name : kResourceNames) copy_binding(env, name);
  g_builtins = env;
  return env;
}

void gc_data_env() {
  gc_qzlisp_env(g_builtins);
  for (const type_layer& cached : g_layers) gc_qzlisp_env(cached.layer);
}

qnisp_env* data_env_for(resource_entry* entry) {
  qnisp_env* layer = entry != nullptr ? layer_of(entry->type) : data_builtin_env();
  qnisp_env* env = new_env(layer);
  if (entry != nullptr) bind_current_resource(env, entry);
  return env;
}
