// A language form works on a copy of its module's rules and installs the
// copy (under tr_system_lock) only when the whole form succeeded, so a
// layout task never sees a half-made table and a failing form changes
// nothing. Rules change what every sequence lays out afterwards, so a task
// serving a peer may not run them.
#include "text/rules/ex_language.h"

#include "lang/eval/eval.h"
#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "text/lang/tr_lang.h"
#include "text/sequence/tr_sequence.h"

#include <cstring>
#include <string>

// Gives scripts forms that edit the text rules of a language module. An environment's work pointer
// names the module; ex_body runs a form's body with a copy of that module's rules bound to
// "___work", and the rule forms look that symbol up to find what they may edit. "language" clones
// a seed module, links it into tr_lang_list and binds its name in this environment to ex_body.
// init_ex_language has to run first, as it makes this environment and the two seeds.
qnisp_env* language_env = nullptr;

namespace {

constexpr std::uint32_t kErrOutsideForm = 0x80010507;
constexpr std::uint32_t kErrLanguageExists = 0x80040b0b;

const l_char* L(const char* t) { return _l_string_2(&ascii_cm, t); }

// What "___work" points at inside a language form.
struct work_copy {
  // Tells working_copy which kind of rules the pointer below leads to.
  tr_lang* module;
  // A tr_ja_rules or a tr_en_rules, depending on the module; cast it only after the kind has been
  // checked.
  void* rules;
};

// The setup function identifies the kind, not the name, so a module cloned by "language" still
// counts as the kind of its seed.
bool is_ja_kind(const tr_lang* m) { return m->setup == ja_render.setup; }
bool is_en_kind(const tr_lang* m) { return m->setup == en_render.setup; }

// The module stored as the environment's work is what ex_body and ex_language read back with
// get_env_work.
qnisp_env* rule_env_of(tr_lang* module, qnisp_env* parent) {
  qnisp_env* e = new_env(parent);
  as_table(e)->work = module;
  return e;
}

// Null means that the form may go on, which is the case when the current environment's owner is 0.
qn_sexp* refuse_peer(qn_sexp* form, const char* name) {
  return current_env_owner() != 0 ? env_write_refusal(form, name) : nullptr;
}

// The answer is the value of the last form in the body, or the first error, which also ends the
// run. An empty body gives null and installs the unchanged copy.
qn_sexp* ex_body(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field*, std::intptr_t) {
  auto* module = static_cast<tr_lang*>(get_env_work(bound));
  // A module without get cannot hand out a copy of its rules, so no body could run against it.
  if (module == nullptr || module->get == nullptr) er_panic("ex_language");
  if (qn_sexp* refused = refuse_peer(form, module->name)) return refused;
  // The body sees the caller's names and the module's rule forms together, while "___work" is
  // bound in this new environment and not in either of those.
  qnisp_env* e = new_env(new_env_pair(env, bound));
  work_copy copy{module, module->get(module, nullptr)};
  set_env(e, L("___work"), get_ptr(&copy, nullptr));
  qn_sexp* result = nullptr;
  bool failed = false;
  // The walk starts at cdr because the first item is the form's own name.
  for (qn_sexp* rest = cdr(form); get_type(rest) == SEXP_PAIR; rest = cdr(rest)) {
    result = eval(e, car(rest));
    if (get_type(result) == SEXP_ERROR) {
      failed = true;
      break;
    }
  }
  // The pointer value dies with the form; nothing may reach the copy later.
  set_env(e, L("___work"), nullptr);
  if (!failed) {
    tr_system_lock();
    module->setup(module, 1, copy.rules);
    tr_system_unlock();
  }
  // The copy is freed whether or not it was installed, so setup must not hold on to the pointer it
  // was given.
  module->free_work(copy.rules);
  return result;
}

// Finds the copy that the enclosing ex_body bound, or gives null when there is none or it belongs
// to the other kind. An en rule inside a ja body therefore ends in the outside-of-env error
// instead of a wrong cast.
work_copy* working_copy(qnisp_env* env, bool ja) {
  qn_sexp* v = nullptr;
  if (_eval_symbol(&v, env, L("___work")) != 0 || get_type(v) != SEXP_POINTER) return nullptr;
  auto* w = static_cast<work_copy*>(as_pointer(v)->target);
  if (w == nullptr) return nullptr;
  return (ja ? is_ja_kind(w->module) : is_en_kind(w->module)) ? w : nullptr;
}

// Replaces a table of the working copy, or appends to it when the option is "add" and a table
// exists. The old string is freed either way, so the table must own it.
void option_copy(l_char** table, const l_char* data, const l_char* option) {
  if (option != nullptr && l_strcmp(option, L("add")) == 0 && *table != nullptr) {
    const int a = l_strlen(*table), b = l_strlen(data);
    auto* joined = static_cast<l_char*>(d_alloc(static_cast<std::int32_t>((a + b + 1) * sizeof(l_char))));
    std::memcpy(joined, *table, a * sizeof(l_char));
    // The extra character brings the terminator along: "ab" and "cd" take 5 characters, of which 2
    // are copied first and then 3.
    std::memcpy(joined + a, data, (b + 1) * sizeof(l_char));
    d_f_ree(*table);
    *table = joined;
    return;
  }
  if (*table != nullptr) d_f_ree(*table);
  *table = ll_copy_str(data);
}

enum rule_kind { LINE_TOP, LINE_END, DELIMITER, SPACE };

// Shared by the four table forms. Null is the answer on success, and errors are returned before
// the working copy is touched.
qn_sexp* table_rule(qnisp_env* env, qn_sexp* form, qn_sym_field* attributes, rule_kind kind, const char* name) {
  const l_char* data = get_sf_attribute(attributes, L("data"));
  if (data == nullptr) return error_msg_at(form, kErrInvalidParameter, name, "data attribute is required");
  // The kind picks the module that is asked for and the struct that is cast to, so a new rule_kind
  // has to be sorted into the right group here.
  const bool ja = kind == LINE_TOP || kind == LINE_END;
  work_copy* w = working_copy(env, ja);
  if (w == nullptr) {
    return error_msg_at(form, kErrOutsideForm, name,
                        ja ? "perhaps you exec outside of ja env." : "perhaps you exec outside of en env.");
  }
  const l_char* option = get_sf_attribute(attributes, L("option"));
  if (ja) {
    auto* r = static_cast<tr_ja_rules*>(w->rules);
    option_copy(kind == LINE_TOP ? &r->line_top : &r->line_end, data, option);
  } else {
    auto* r = static_cast<tr_en_rules*>(w->rules);
    option_copy(kind == SPACE ? &r->space : &r->delimiter, data, option);
  }
  return nullptr;
}

qn_sexp* line_top_rule(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* a, std::intptr_t) {
  return table_rule(env, form, a, LINE_TOP, "line-top-escape-delimiter");
}
qn_sexp* line_end_rule(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* a, std::intptr_t) {
  return table_rule(env, form, a, LINE_END, "line-end-escape-delimiter");
}
qn_sexp* delimiter_rule(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* a, std::intptr_t) {
  return table_rule(env, form, a, DELIMITER, "delimiter");
}
qn_sexp* space_rule(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* a, std::intptr_t) {
  return table_rule(env, form, a, SPACE, "space");
}

qn_sexp* writing_direction(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  const l_char* data = get_sf_attribute(attributes, L("data"));
  if (data == nullptr) {
    return error_msg_at(form, kErrInvalidParameter, "writing-direction", "data attribute is required");
  }
  // The whole text is parsed before anything is stored. A valid text replaces the earlier
  // directions, and an empty one sets them to 0.
  const int dirs = get_writing_dir(data);
  if (dirs < 0) return error_msg_at(form, kErrInvalidParameter, "writing-direction", "invalid data format");
  work_copy* w = working_copy(env, true);
  if (w == nullptr) return error_msg_at(form, kErrOutsideForm, "writing-direction", "perhaps you exec outside of ja env.");
  static_cast<tr_ja_rules*>(w->rules)->directions = dirs;
  return nullptr;
}

qn_sexp* ex_language(qnisp_env*, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  if (qn_sexp* refused = refuse_peer(form, "language")) return refused;
  const l_char* lang = get_sf_attribute(attributes, L("lang"));
  const l_char* seed = get_sf_attribute(attributes, L("seed"));
  if (lang == nullptr || seed == nullptr) {
    return error_msg_at(form, kErrInvalidParameter, "language", "lang and seed attributes are required");
  }
  qn_sexp* existing = nullptr;
  // Zero means that the symbol was found, so a name already in use is refused before anything is
  // made.
  if (_eval_symbol(&existing, language_env, lang) == 0) {
    return error_msg_at(form, kErrLanguageExists, "language", "already existing the language");
  }
  // A module name holds at most 3 bytes (with its terminator, 4).
  const char* name = n_string(std_cm, lang);
  if (name == nullptr || std::strlen(name) > 3 || name[0] == 0) {
    return error_msg_at(form, kErrInvalidParameter, "language", "invalid data format");
  }
  qn_sexp* seed_value = eval(language_env, get_symbol(seed));
  if (get_type(seed_value) == SEXP_ERROR) return seed_value;
  // The built-in seeds are bound as environments but derived languages as functions, so naming a
  // derived language as the seed ends here.
  if (get_type(seed_value) != SEXP_ENV) return error_msg_at(form, kErrInvalidParameter, "language", "seed is not a language");
  qnisp_env* seed_env = as_env_value(seed_value)->env;
  auto* seed_module = static_cast<tr_lang*>(get_env_work(seed_env));
  if (seed_module == nullptr) er_panic("ex_language");
  auto* module = new tr_lang(*seed_module);
  // The clone starts as a plain copy of the seed's fields. Clearing rules keeps it from sharing
  // the seed's table before setup gives it one of its own.
  module->rules = nullptr;
  // Cleared in full because the copy below brings no terminator, and a shorter name would keep the
  // tail of the seed's.
  std::memset(module->name, 0, sizeof module->name);
  std::memcpy(module->name, name, std::strlen(name));
  // The module goes into the list before its rules are set, so the lock has to cover both steps.
  tr_system_lock();
  module->next = tr_lang_list;
  tr_lang_list = module;
  if (seed_module->get != nullptr) {
    void* copy = seed_module->get(seed_module, nullptr);
    module->setup(module, 1, copy);
    seed_module->free_work(copy);
  }
  tr_system_unlock();
  qn_sexp* error = nullptr;
  for (const char* which : {"dir", "subdir"}) {
    const l_char* text = get_sf_attribute(attributes, L(which));
    // A direction that is not given keeps the value copied from the seed.
    if (text == nullptr) continue;
    const int d = get_writing_dir(text);
    if (d < 0) {
      error = error_msg_at(form, kErrInvalidParameter, "language", "invalid data format");
      continue;
    }
    // The first letter is enough to tell "dir" from "subdir".
    if (which[0] == 'd') module->direction = static_cast<std::int16_t>(d); else module->subdir = static_cast<std::int16_t>(d);
  }
  if (error != nullptr) return error;
  // With the seed's environment as parent, bodies of the new language find the same rule forms as
  // those of the seed.
  qnisp_env* own = rule_env_of(module, seed_env);
  set_env(language_env, lang, get_func_prim(ex_body, 0, own, 1, kFormLengthUnlimited));
  return nullptr;
}

}  // namespace

int get_writing_dir(const l_char* text) {
  struct named {
    const char* name;
    int bit;
  };
  static const named names[] = {{"vertical/LtoR", 2}, {"vertical/RtoL", 1}, {"horizontal/LtoR", 4}, {"horizontal/RtoL", 8}};
  int bits = 0;
  const l_char* p = text;
  // Each round takes one name up to a colon and adds its bit: "vertical/RtoL:horizontal/LtoR"
  // gives 1 | 4 = 5. A colon at the very end is accepted, while an empty name before a colon
  // matches nothing and gives -1.
  while (*p != 0) {
    const l_char* end = p;
    while (*end != 0 && *end != ':') ++end;
    bool found = false;
    for (const named& n : names) {
      const int len = static_cast<int>(std::strlen(n.name));
      // Comparing lengths first keeps a name that merely begins like a known one from matching.
      if (end - p != len) continue;
      bool same = true;
      for (int i = 0; i < len && same; ++i) same = p[i] == static_cast<l_char>(n.name[i]);
      if (same) {
        bits |= n.bit;
        found = true;
        break;
      }
    }
    if (!found) return -1;
    p = *end == ':' ? end + 1 : end;
  }
  return bits;
}

void init_ex_language(qnisp_env* env) {
  // A second call changes nothing, so the bindings stay in the environment of the first.
  if (language_env != nullptr) return;
  language_env = new_env(env);
  qnisp_env* ja_env = rule_env_of(&ja_render, env);
  qnisp_env* en_env = rule_env_of(&en_render, env);
  set_env(ja_env, L("writing-direction"), get_func_prim(writing_direction, 1, nullptr, 1, 1));
  set_env(ja_env, L("line-top-escape-delimiter"), get_func_prim(line_top_rule, 1, nullptr, 1, 1));
  set_env(ja_env, L("line-end-escape-delimiter"), get_func_prim(line_end_rule, 1, nullptr, 1, 1));
  set_env(en_env, L("delimiter"), get_func_prim(delimiter_rule, 1, nullptr, 1, 1));
  set_env(en_env, L("space"), get_func_prim(space_rule, 1, nullptr, 1, 1));
  // The built-in modules are the seeds a script names.
  set_env(language_env, L("ja"), get_env(ja_env));
  set_env(language_env, L("en"), get_env(en_env));
  // Bound so that the collector keeps the table and the derived modules.
  set_env(env, L("___LANGUAGE"), get_env(language_env));
  set_env(env, L("language"), get_func_prim(ex_language, 1, nullptr, 1, 1));
  // The form gets the same environment that serves as the seed, so its body finds the module and
  // its rule forms there.
  set_env(env, L("ja"), get_func_prim(ex_body, 0, ja_env, 1, kFormLengthUnlimited));
  set_env(env, L("en"), get_func_prim(ex_body, 0, en_env, 1, kFormLengthUnlimited));
}
