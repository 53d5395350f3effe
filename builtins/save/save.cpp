// Save: (Save file data) with the head attributes option ("raw" or "qn"),
// oflag (creat, trunc and append joined by ":"), mode, the printer's
// format.* settings and encoding. The file is opened read-write in place:
// without trunc a shorter content leaves the old tail. It is opened
// without following a symbolic link, so a link planted at the name cannot
// send the bytes to another file.
#include "builtins/element/declaration.h"
#include "builtins/file/file_text.h"
#include "builtins/save/registrars.h"

#include "host/stream.h"
#include "lang/printer/print.h"

#include <fcntl.h>

#include <cstdlib>

namespace {

struct save_settings {
  bool raw = false;
  int open_flags = 0;
  int mode = 0600;
  std::uint32_t print_flags = 0x40;
  const l_char* encoding = nullptr;
};

bool set_bit(std::uint32_t* flags, std::uint32_t bit, const l_char* value) {
  if (text_is(value, "on")) *flags |= bit;
  else if (text_is(value, "off")) *flags &= ~bit;
  return true;
}

// The open flags of the words; false for a word that is not one of them.
bool oflag_words(const std::string& words, int* flags) {
  std::size_t start = 0;
  while (true) {
    std::size_t colon = words.find(':', start);
    std::string word = words.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (word == "creat") *flags |= O_CREAT;
    else if (word == "trunc") *flags |= O_TRUNC;
    else if (word == "append") *flags |= O_APPEND;
    else return false;
    if (colon == std::string::npos) return true;
    start = colon + 1;
  }
}

// Reads the attributes in order (a later one wins); false for an unlisted
// option value or oflag word.
bool read_settings(const qn_sym_field* attributes, save_settings* settings) {
  for (const qn_sym_field* field = attributes; field != nullptr; field = field->next) {
    const l_char* value = field->value;
    if (value == nullptr) continue;
    if (text_is(field->name, "option")) {
      if (text_is(value, "raw")) settings->raw = true;
      else if (text_is(value, "qn")) settings->raw = false;
      else return false;
    } else if (text_is(field->name, "oflag")) {
      settings->open_flags = 0;
      if (!oflag_words(n_string(std_cm, value), &settings->open_flags)) return false;
    } else if (text_is(field->name, "mode")) {
      settings->mode = static_cast<int>(std::strtol(n_string(std_cm, value), nullptr, 0));
    } else if (text_is(field->name, "format.mode")) {
      int form = text_is(value, "lisp") ? 0 : text_is(value, "xml") ? 1 : text_is(value, "html") ? 2 : -1;
      if (form >= 0) settings->print_flags = (settings->print_flags & ~3u) | static_cast<std::uint32_t>(form);
    } else if (text_is(field->name, "format.indent")) {
      set_bit(&settings->print_flags, 0x80, value);
    } else if (text_is(field->name, "format.multiroot")) {
      set_bit(&settings->print_flags, 0x40, value);
    } else if (text_is(field->name, "format.text")) {
      set_bit(&settings->print_flags, 0x200, value);
    } else if (text_is(field->name, "encoding")) {
      settings->encoding = value;
    }
  }
  return true;
}

qn_sexp* mismatch(qn_sexp* form, int part) {
  return error_at(form, kErrTypeMismatch, "Save", List(str_value("save:type missmatch"), n_get_integer(part, nullptr), kListEnd));
}

qn_sexp* access_error(qn_sexp* form, qn_sexp* name) {
  return error_at(form, kErrFileOpen, "Save", List(str_value("cannot access the file"), name, kListEnd));
}

// Writes every raw value of the list; null, or the error to return.
qn_sexp* write_raw(stream* out, qn_sexp* form, qn_sexp* name, qn_sexp* data) {
  if (is_error(data)) return data;
  if (get_type(data) != SEXP_PAIR) return mismatch(form, 5);
  for (qn_sexp* cell = data; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* element = as_pair(cell)->car;
    if (get_type(element) == SEXP_ERROR) return element;
    if (get_type(element) != SEXP_RAW) return mismatch(form, 6);
    qn_raw* raw = as_raw(element);
    std::int32_t written = 0;
    if (raw->length > 0 && en_do(&written, &s_write, out, raw->data, raw->length) != 1) return access_error(form, name);
  }
  return nullptr;
}

}  // namespace

QN_NATIVE(qn_Save) {
  save_settings settings;
  if (!read_settings(attributes, &settings))
    return error_at(form, kErrInvalidParameter, "Save", List(str_value("invalid parameter"), kListEnd));
  qn_sexp* name = item(form, 1);
  if (is_error(name)) return name;
  if (get_type(name) != SEXP_STRING) return mismatch(form, 1);
  stream* out = s_open_file(path_bytes(name).c_str(), settings.open_flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                            settings.mode);
  if (out == nullptr) return access_error(form, name);
  if (settings.encoding != nullptr) set_encoding_st(out, settings.encoding);
  qn_sexp* data = item(form, 2);
  qn_sexp* result = nullptr;
  if (settings.raw) {
    result = write_raw(out, form, name, data);
  } else if (is_error(data)) {
    result = data;
  } else if (print_sexp(out, data, settings.print_flags) != 0) {
    result = access_error(form, name);
  }
  if (s_close(out) != 0 && result == nullptr) result = access_error(form, name);
  return result;
}

void init_Save(qnisp_env* env) { register_native(env, "Save", &qn_Save, 1, nullptr, 3, 3); }
