// The QN face of the window toolkit: the environment "vobj" holding one
// builtin per widget class and the status builtins, the shared steps of
// every creator (reuse or create, child forms, the object list through
// which forms name each other), status attributes, handler records, the
// event glue and the binding's error values.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"
#include "toolkit/vobject.h"

#include <cstdint>
#include <string>
#include <vector>

// The environment of the creators, child of Env0, bound there as "vobj".
extern qnisp_env* vobj_env;

// Start-up: WritingStyle into Env0, vobj_env and every group of builtins,
// then "vobj" in Env0. Runs once; later calls do nothing.
void init_vobj_function();
void init_vobj_function_qn();
void init_vobj_function_qz();

// One registrar per group of creators, in the order of start-up. A new
// group adds its own function here and its call in init_vobj_function.
void init_vobj_utils(qnisp_env* env);
void init_vobj_containers(qnisp_env* env);
void init_vobj_controls(qnisp_env* env);
void init_vobj_edit_text(qnisp_env* env);
void init_vobj_table_view(qnisp_env* env);
void init_vobj_tree_view(qnisp_env* env);  // with the edit line's init_vobj_edit_line
void init_vobj_edit_line(qnisp_env* env);
void init_vobj_tab_view(qnisp_env* env);
void init_vobj_progress_bar(qnisp_env* env);
void init_vobj_draw(qnisp_env* env);
void init_vobj_menu(qnisp_env* env);
void init_vobj_choose_file(qnisp_env* env);
void init_vobj_blocks(qnisp_env* env);  // toolkit/bindings/vobj_blocks.h
void init_vobj_VerIvod(qnisp_env* env);  // the text widget

// The open-file dialog: true and the chosen path, or false when it was
// cancelled. The calling task sleeps until the answer; the event loop
// goes on meanwhile.
bool v_choose_file(const l_char* title, const char* default_location, std::string* path);
void init_vobj_status_builtins(qnisp_env* env);

// ---- Errors ----

constexpr std::uint32_t kErrVobjToolkit = 0x80040503;   // toolkit codes and the binding's own refusals
constexpr std::uint32_t kErrVobjClass = 0x80040501;     // an object of another class
constexpr std::uint32_t kErrVobjNoFlags = 0x80040504;   // GetStatus without "flags"

// Nil for code 0, else error 0x80040503 named after the form's head (or
// "VObject Func") with the detail (MESSAGE NOT-DONE ERROR-FLAG). A code
// outside the table is an internal fault.
qn_sexp* vobj_get_error(const VExError& result, qn_sexp* form);
inline qn_sexp* vobj_error_code(VError code, qn_sexp* form) { return vobj_get_error({code, 0, 0}, form); }
// (label NAME ...): the flags' names from the highest to the lowest,
// "some-unknown-flags" first when unnamed bits are set.
qn_sexp* get_ex_flags_pos(std::uint32_t flags, const char* label);
// The binding's type error: 0x80030806 "type missmatch" named `name`.
qn_sexp* vobj_type_error(qn_sexp* where, const char* name);

// ---- Texts of attributes ----

// A signed decimal number: leading spaces, one sign, digits up to the
// first other character; 0 without digits.
std::int32_t vobj_atoi(const l_char* text);
// The text as bytes (ASCII kept, other codes as '?'), for number scans.
std::string vobj_bytes(const l_char* text);
const l_char* vobj_attr(const qn_sym_field* attributes, const char* name);
// An l-string of a byte text, in the task's release ring.
const l_char* vobj_lit(const char* text);

// ---- Status attributes ----

// Handler record for the texts e/ENV/NAME and c/...: the first word is 0,
// which tells it from a plain handler name (whose first code is not 0).
struct VSysArgTranslator {
  std::uint32_t zero = 0;
  l_char* name = nullptr;                         // owned
  qn_sexp* (*translator)(VObject* object, void* argument) = nullptr;
  qnisp_env* env = nullptr;                       // null: vobj_env
  VSysArgTranslator* next = nullptr;              // vsat_list
};

// A record for a text of the shape e/... or c/..., or null for any other
// text; `attribute` is the default handler name.
VSysArgTranslator* get_vsat(qnisp_env* env, const l_char* text, const char* attribute);
void insert_vsat_list(VSysArgTranslator* record);
void delete_vsat_list(VSysArgTranslator* record);
void free_VSysArgTranslator(int mode, void* record);
int vsat_list_length();

// Reads the status attributes into the record; `flags` joined with the
// flags of the attributes found. Handler texts add their releases to
// *free_list (start it at null).
std::uint32_t get_sts_from_sf(qnisp_env* env, VObjectStatus* status, std::uint32_t flags,
                              const qn_sym_field* attributes, VObject::FreeList** free_list);
// Releases a free list that was not handed to an object (mode 2).
void vobj_free_list_release(VObject::FreeList* list);
// Installs one handler text into a handler pair (used by the window's
// close handler as well); adds the release to *free_list.
void vobj_set_handler(qnisp_env* env, VHandler* handler, const l_char* text, const char* attribute,
                      VObject::FreeList** free_list);
unsigned vobj_get_align_by_name(const l_char* text);

// Flag names of "flags": 0 for an unknown name.
std::uint32_t vobj_sts_flag_by_name(const std::string& name);
struct vobj_class_flag_parser {
  std::uint32_t found;
  std::uint32_t (*parser)(const std::string& name);
};
// 0 and the flags; -2 without "flags"; -1 for an unknown or too long name.
int vobj_status_flag_from_fs(qn_sexp* form, const qn_sym_field* attributes, std::uint32_t* flags,
                             vobj_class_flag_parser* parsers);
// (status ITEM ...) with the items in the reverse of the flag order; nil
// when none applies.
qn_sexp* vobj_get_status_list(const VObjectStatus* status, std::uint32_t flags);

// ---- The object list and creators ----

qn_sexp* vobj_get_id_list(std::uint32_t id, qn_sexp* list, const qn_sym_field* attributes, int flags);
qn_sexp* vobj_get_object_by_name(qn_sexp* list, const l_char* name, qn_sexp* form);
VObject* get_object_from_name(qnisp_env* env, const l_char* name);
// The value bound to the name in env or above; *found false when unbound.
qn_sexp* vobj_lookup(qnisp_env* env, const char* name, bool* found);
std::uint32_t get_default_sts_from_symbol(qnisp_env* env, VObjectStatus* status, VObject::FreeList** free_list);
// Containers may nest this deep below the display; a deeper container's
// child forms give the error ("nesting too deep" LIMIT) named after it.
constexpr int kVobjMaxNesting = 256;
qn_sexp* vobj_eval_child(std::uint32_t container, qnisp_env* env, qn_sexp* form);
// The live object with that id, or null.
VObject* vobj_live(std::int64_t id);

struct vobj_class {
  VObject::Factory factory;
  long type;
  bool (*is_class)(VObject* object);
};
template <typename T>
vobj_class vobj_class_of(long type) {
  return {&T::internal_new, type, [](VObject* o) { return dynamic_cast<T*>(o) != nullptr; }};
}

// Reuse ("refer", "refer.id") or create. An integer value (new id), a
// string value (reused) or an error value; *out holds the object on
// success. `kind` 1 is a window: its parent is the display.
qn_sexp* get_refered_object(VObject** out, qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes,
                            int kind, const char* class_name, VObjectStatus* status, std::uint32_t extra_flags,
                            void* extra, const vobj_class& cls);
// The parent named by __parent as a status field (always-create creators).
qn_sexp* vobj_parent_from_env(qnisp_env* env, qn_sexp* form, VObjectStatus* status);
// The id of an object (its get_status with VSF_ID).
std::uint32_t vobj_id_of(VObject* object);
// Creates with create_tmp; the error value on failure (null on success).
qn_sexp* vobj_create(VObject** out, qn_sexp* form, const vobj_class& cls, const VObjectStatus* status,
                     std::uint32_t flags, void* extra, VObject::FreeList* free_list);

// ---- Event glue ----

// Builds (NAME ID) or (NAME ID ARG), evaluates it and prints
// "vobj_callback_glue : RESULT" (or "... ERROR : ...") on standard output.
void vobj_callback_glue(VObject* object, void* data, void* argument);
// The same with the form evaluated in `env` instead of vobj_env (a record's
// own environment still wins), for handlers that must reach names a
// creator keeps to itself.
void vobj_callback_glue_in(qnisp_env* env, VObject* object, void* data, void* argument);

// ---- Menus ----

class VWindow;
// Flag names joined: 0 for the empty text, -1 for an empty, unknown or
// over-long name, -2 without a text.
std::int32_t str_2_vmf(const l_char* text);
void vobj_add_menu_entry(std::int32_t command, VWindow* window, const l_char* name);
bool vobj_remove_menu_entry(std::int32_t command, VWindow* window);
// The window's own function for the command, else the description's;
// empty when none (the name with its terminating 0 otherwise).
std::vector<l_char> vobj_search_menu_entry(std::int32_t command, VWindow* window);
// The handler of every item with a QN function.
void vobj_menu_choosed(VObject* object, void* item, void* argument);

// ---- Status builtins ----

qn_sexp* _vobj_GetStatus(VObject** out, qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes,
                         vobj_class_flag_parser* parsers, std::uint32_t* flags_out);
std::uint32_t v_modkey_by_name(const l_char* text);
