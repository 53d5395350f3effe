// (GetInfo PATH CODE...) of the agent qzpdbp: the information of the
// objects with those codes from the table beside the vector, PATH.info,
// one element per code in the order asked:
//
//   ([i sts="ok" code="N"] (information ...))   the object's information
//   ([i sts="no-object" code="N"])              no object has that code
//
// The table's forms are ([i code="N"] INFORMATION); at most
// kMaxInfoCodes integer codes are taken per request; a table is parsed
// again only when its file changed. With the server's
// info-fail switch every GetInfo answers an error value instead.
#include "builtins/registry/support.h"
#include "runtime/charcode/code_manager.h"
#include "server/catalogue_forms.h"
#include "server/catalogue_worker.h"
#include "server/connection_state.h"
#include "server/data_server.h"
#include "server/server_builtins.h"
#include "server/texts.h"

#include <cstdlib>
#include <map>

namespace {

// Tables by file, kept while the file's text stays the same (the file is
// read on every request; only its parsing is saved): each object's
// information as printed text, read back into the reply's elements. At
// most kInfoTableCache tables.
constexpr std::size_t kInfoTableCache = 64;
struct info_table {
  std::string contents;
  std::map<long long, std::string> entries;
};
std::map<std::string, info_table>& table_cache() {
  static std::map<std::string, info_table> cache;
  return cache;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The code attribute of a table form, or false when it has none that
// reads as a whole number.
bool table_code(qn_sexp* form, long long* code) {
  if (get_type(form) != SEXP_PAIR || get_type(as_pair(form)->car) != SEXP_SYMBOL) return false;
  const l_char* text = get_sf_attribute(as_symbol(as_pair(form)->car)->fields, LIT("code"));
  if (text == nullptr) return false;
  const std::string digits = utf8_text(text);
  char* end = nullptr;
  *code = std::strtoll(digits.c_str(), &end, 10);
  return !digits.empty() && end != nullptr && *end == 0;
}

QN_NATIVE(sv_GetInfo) {
  ActiveRequest request;
  int codes = 0;
  for (qn_sexp* cell = rest_after(form, 1); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) ++codes;
  log_request("GetInfo", codes, std::string(), form);
  reply_delay();
  data_server* server = the_data_server();
  if (server == nullptr) return server_error(form, kErrInvalidParameter, "GetInfo", "no catalogue");
  if (server->info_fail) return server_error(form, kErrInvalidParameter, "GetInfo", "information is failing (--info-fail)");
  std::string path;
  if (!string_value_text(item(form, 1), &path)) return server_error(form, kErrTypeMismatch, "GetInfo", "type missmatch");
  if (codes > kMaxInfoCodes)
    return server_error(form, kErrInvalidParameter, "GetInfo", "too large",
                        "more than " + std::to_string(kMaxInfoCodes) + " codes");
  std::vector<long long> wanted;
  for (qn_sexp* cell = rest_after(form, 1); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* code = as_pair(cell)->car;
    if (get_type(code) != SEXP_INTEGER) return server_error(form, kErrTypeMismatch, "GetInfo", "type missmatch", "code");
    wanted.push_back(static_cast<long long>(as_integer(code)->value));
  }
  catalogue_status checked = catalogue_folder::check_path(path);
  if (checked != catalogue_status::ok)
    return server_error(form, kErrInvalidParameter, "GetInfo", catalogue_status_text(checked), path.substr(0, 200));
  // A vector without a table has no information: every code is unknown.
  std::string contents;
  const std::string file = catalogue_folder::file_part(path) + ".info";
  catalogue_status status = read_on_worker(server->catalogue, file, &contents);
  if (status != catalogue_status::ok && status != catalogue_status::not_found)
    return server_error(form, kErrInvalidParameter, "GetInfo", catalogue_status_text(status), path);
  static const std::map<long long, std::string> kNoTable;
  const std::map<long long, std::string>* table = &kNoTable;
  if (status == catalogue_status::ok) {
    auto cached = table_cache().find(file);
    if (cached == table_cache().end() || cached->second.contents != contents) {
      qn_sexp* forms = forms_of_text(contents, file);
      if (forms == nullptr) return server_error(form, kErrInvalidParameter, "GetInfo", "cannot read", path + ".info");
      if (cached == table_cache().end() && table_cache().size() >= kInfoTableCache) table_cache().clear();
      info_table fresh;
      fresh.contents = contents;
      for (qn_sexp* cell = forms; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
        long long code = 0;
        qn_sexp* entry = as_pair(cell)->car;
        qn_sexp* information = item(entry, 1);
        if (table_code(entry, &code) && information != nullptr) fresh.entries.emplace(code, printed_form(information));
      }
      cached = table_cache().insert_or_assign(file, std::move(fresh)).first;
    }
    table = &cached->second.entries;
  }
  // The reply as text, read in one go: one element per code in the order
  // asked.
  std::string text = "(";
  for (long long code : wanted) {
    const auto found = table->find(code);
    const std::string number = quoted(std::to_string(code));
    if (found != table->end())
      text += "([i sts=\"ok\" code=" + number + "] " + found->second + ")";
    else
      text += "([i sts=\"no-object\" code=" + number + "])";
  }
  qn_sexp* reply = forms_of_text(text + ")", file);
  if (get_type(reply) != SEXP_PAIR) return server_error(form, kErrInvalidParameter, "GetInfo", "cannot read", path + ".info");
  return as_pair(reply)->car;
}

}  // namespace

void register_info_builtins(qnisp_env* env) {
  register_native(env, "GetInfo", &sv_GetInfo, 1, nullptr, 2, 2 + kMaxInfoCodes + 1);
}
