/*
 * Converts string values to byte strings in the standard encoding and back, reading a null
 * conversion as empty text, and cuts a path after its last slash.
 */
#include "builtins/file/file_text.h"

std::string path_bytes(qn_sexp* string_value) {
  const char* bytes = n_string(std_cm, as_string(string_value)->text);
  return bytes == nullptr ? std::string() : std::string(bytes);
}

qn_sexp* bytes_value(const std::string& bytes) { return get_string(to_l_string(std_cm, bytes.c_str())); }

std::string directory_part(const std::string& path, const char* otherwise) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(otherwise) : path.substr(0, slash + 1);
}
