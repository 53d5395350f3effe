// load_file: finds the file by the script search, opens it read-only and
// hands it back in the format asked for. Only the exec format reads anything
// before it returns.
#include "builtins/load/load_file.h"

#include "builtins/element/declaration.h"
#include "builtins/file/file_text.h"
#include "builtins/file/script_path.h"
#include "host/scriptpath/script_search.h"
#include "builtins/load/delayed_load.h"
#include "builtins/load/encoding_declaration.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/reader/read.h"
#include "lang/reader/read_context.h"
#include "runtime/regex/regex.h"
#include "runtime/system/panic.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

namespace {

// The path the script search finds for a name, or empty: the caller is
// the file the calling form was read from.
std::string get_script(qn_sexp* form, const std::string& name) {
  // Stays empty when the form is null or its source has no file name; the search then gets a null
  // caller.
  std::string caller;
  qz_file* context = form != nullptr ? form->source : nullptr;
  if (context != nullptr && context->file_name != nullptr && context->file_name[0] != 0) {
    const char* bytes = n_string(std_cm, context->file_name);
    if (bytes != nullptr) caller = bytes;
  }
  std::optional<std::string> found = find_script(caller.empty() ? nullptr : &caller, name, get_script_path());
  return found ? *found : std::string();
}

qn_sexp* cannot_open(qn_sexp* form, const l_char* name) {
  return error_at(form, kErrFileOpen, "load", List(str_value("cannot open the file"), get_string(name), kListEnd));
}

// The script's forms evaluated in turn, with the script directory set to
// the file's for the duration.
qn_sexp* exec_forms(qnisp_env* env, qn_sexp* forms, const std::string& path) {
  // A copy, since set_script_path replaces the current directory; both exits below put it back, so
  // an exec load nested in another leaves the outer one's directory intact.
  std::string saved = get_script_path();
  set_script_path(path);
  KeptSlot rest;
  KeptSlot last;
  rest.set(forms);
  qn_sexp* result = nullptr;
  // get_type forces a lazy tail, so forms not yet read by set_encoding are read only once the one
  // before has been evaluated.
  while (get_type(rest.get()) == SEXP_PAIR) {
    GcScope step("load exec");
    qn_sexp* form = as_pair(rest.get())->car;
    rest.set(as_pair(rest.get())->cdr);
    qn_sexp* value = eval(env, form);
    last.set(value);
    if (is_error(value)) {
      // A break ends the load early with its detail as the value; any other error is itself the
      // result. Either way the remaining forms are not evaluated.
      result = has_code(value, kErrBreak) ? as_error(value)->detail : value;
      set_script_path(saved);
      return result;
    }
  }
  set_script_path(saved);
  return last.get();
}

}  // namespace

qn_sexp* load_file(qnisp_env* env, qn_sexp* form, load_format format, const l_char* name, const l_char* encoding,
                   const l_char* terminator, std::uint32_t reader_flags, load_close_callback close,
                   std::intptr_t user_data) {
  const char* name_bytes = n_string(std_cm, name);
  std::string path = get_script(form, name_bytes != nullptr ? name_bytes : "");
  if (path.empty()) return cannot_open(form, name);
  struct stat st {};
  // Directories are refused here because a read-only open would succeed on one.
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return cannot_open(form, name);
  stream* s = s_open_file(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (s == nullptr) return cannot_open(form, name);
  switch (format) {
    case load_format::raw:
      return new_raw_load(s, close, user_data);
    case load_format::text:
    case load_format::text_escape: {
      if (encoding != nullptr) set_encoding_st(s, encoding);
      // Without a terminator the automaton is null and read_text_piece runs to the end of the
      // file.
      automaton* fa = terminator != nullptr ? get_fa(terminator) : nullptr;
      return new_text_load(s, fa, format == load_format::text_escape, close, user_data);
    }
    case load_format::qn:
    case load_format::html:
    case load_format::exec: {
      GcScope scope("load_file");
      qn_sexp* forms = n_init_parse(s, path.c_str(), path.c_str());
      // raw_type looks at the delay without forcing it, so the flags and close callback are in
      // place before set_encoding can read the first forms.
      if (raw_type(forms) == SEXP_DELAY && as_delay(forms)->kind != kDelayFunction) {
        qz_file* context = as_delay(forms)->from.context;
        // Flags are only added: html keeps text mode even when reader_flags is 0.
        if (format == load_format::html) context->flags |= kReadHtml | kLoadTextMode;
        context->flags |= reader_flags;
        if (close != nullptr) set_close_func(context, close, user_data);
      }
      // An encoding from the caller wins, and the file's own declaration is then not looked for
      // here.
      if (encoding != nullptr) {
        _q_xml_encoding(forms, encoding);
      } else {
        set_encoding(forms);
      }
      if (format != load_format::exec) return scope.keep(forms);
      return scope.keep(exec_forms(env, forms, path));
    }
  }
  // Each case returns, so only a value outside the enumeration gets here.
  er_panic("load_file(1)");
}

void init_load_finaliser() { gc_set_finaliser(gc_finaliser::loads, &sp_gc_load); }
