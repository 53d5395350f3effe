// save: writes a value, or the bytes of raw values, into a file a script
// names. A new file is created with the script's permission mode (its
// 0777 bits) as the process umask limits it; a file replaced keeps its
// permissions.
#include "host/stream.h"
#include "lang/builtin/save_file.h"
#include "lang/builtin/support.h"
#include "lang/printer/print.h"

#include <fcntl.h>

namespace {

qn_sexp* item_type_error(qn_sexp* form, int position) {
  return error_at(form, kErrTypeMismatch, "save",
                  List(str_value("save:type missmatch"), n_get_integer(position, nullptr), kListEnd));
}

qn_sexp* access_error(qn_sexp* form, qn_sexp* file_name) {
  return error_at(form, kErrFileOpen, "save", List(str_value("cannot access the file"), file_name, kListEnd));
}

// The item at `position`, evaluated and checked for the type; null with
// *failure set when it is an error value or of another type.
qn_sexp* typed_item(qnisp_env* env, qn_sexp* form, int position, int type, qn_sexp** failure) {
  qn_sexp* value = eval_kept(env, item(form, position));
  if (is_error(value)) {
    *failure = value;
    return nullptr;
  }
  if (get_type(value) != type) {
    *failure = item_type_error(form, position);
    return nullptr;
  }
  *failure = nullptr;
  return value;
}

// Writes the bytes of every raw value of the list; each value is left
// empty once written (its block goes to the collector). Null, or the
// error to return.
qn_sexp* write_raw_list(stream* out, qn_sexp* form, qn_sexp* file_name, qn_sexp* data) {
  if (get_type(data) != SEXP_PAIR && get_type(data) != SEXP_NULL) return item_type_error(form, 5);
  for (qn_sexp* cell = data; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* element = as_pair(cell)->car;
    if (is_error(element)) return element;
    if (get_type(element) != SEXP_RAW) return item_type_error(form, 6);
    qn_raw* raw = as_raw(element);
    std::int32_t written = 0;
    if (raw->length > 0 && en_do(&written, &s_write, out, raw->data, raw->length) != 1)
      return access_error(form, file_name);
    // Other values may share the block, so it is not freed here.
    raw->length = 0;
    raw->data = nullptr;
  }
  return nullptr;
}

}  // namespace

QN_NATIVE(qz_save) {
  qn_sexp* failure = nullptr;
  qn_sexp* file_name = typed_item(env, form, 1, SEXP_STRING, &failure);
  if (failure != nullptr) return failure;
  qn_sexp* flags = typed_item(env, form, 2, SEXP_INTEGER, &failure);
  if (failure != nullptr) return failure;
  qn_sexp* mode = typed_item(env, form, 3, SEXP_INTEGER, &failure);
  if (failure != nullptr) return failure;
  qn_sexp* kind = typed_item(env, form, 4, SEXP_STRING, &failure);
  if (failure != nullptr) return failure;
  bool raw = l_strcmp(as_string(kind)->text, LIT("raw")) == 0;
  if (!raw && l_strcmp(as_string(kind)->text, LIT("qzlisp")) != 0)
    return error_at(form, kErrInvalidParameter, "save", List(str_value("invalid parameter"), kListEnd));

  // The data first: a form that fails leaves the file as it was. The
  // bytes go to a file beside the final one, renamed over it when all
  // of them are written.
  qn_sexp* data = eval_kept(env, item(form, 5));
  if (is_error(data)) return data;
  SaveTarget target(n_string(&utf8_cm, as_string(file_name)->text), static_cast<int>(as_integer(flags)->value),
                    static_cast<int>(as_integer(mode)->value));
  stream* out = target.open();
  if (out == nullptr) return access_error(form, file_name);

  qn_sexp* result = nullptr;
  if (raw) {
    result = write_raw_list(out, form, file_name, data);
  } else if (print_sexp(out, data, kPrintListLines) != 0) {
    result = access_error(form, file_name);
  }
  if (result != nullptr) return result;  // the target removes what it wrote
  if (!target.commit()) return access_error(form, file_name);
  return nullptr;
}
