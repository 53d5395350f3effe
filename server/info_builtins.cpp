// (GetInfo PATH CODE...) of the agent qzpdbp: the information of the
// objects with those codes from the table beside the vector, PATH.info,
// one element per code in the order asked:
//
//   ([i sts="ok" code="N"] (information ...))   the object's information
//   ([i sts="no-object" code="N"])              no object has that code
//
// The table's forms are ([i code="N"] INFORMATION); at most
// kMaxInfoCodes integer codes are taken per request. With the server's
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

qn_sexp* info_element(const char* status, const std::string& code, qn_sexp* information) {
  // Attributes print latest first: the status leads.
  qn_sexp* head = replace_attribute(n_get_symbol("i"), LIT("code"), LIT(code.c_str()));
  head = replace_attribute(head, LIT("sts"), LIT(status));
  return information != nullptr ? List(head, information, kListEnd) : List(head, kListEnd);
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
  std::map<long long, qn_sexp*> table;
  std::string contents;
  const std::string file = catalogue_folder::file_part(path) + ".info";
  catalogue_status status = read_on_worker(server->catalogue, file, &contents);
  if (status != catalogue_status::ok && status != catalogue_status::not_found)
    return server_error(form, kErrInvalidParameter, "GetInfo", catalogue_status_text(status), path);
  qn_sexp* forms = status == catalogue_status::ok ? forms_of_text(contents, file) : nullptr;
  if (status == catalogue_status::ok && forms == nullptr)
    return server_error(form, kErrInvalidParameter, "GetInfo", "cannot read", path + ".info");
  for (qn_sexp* cell = forms; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    long long code = 0;
    qn_sexp* entry = as_pair(cell)->car;
    if (table_code(entry, &code)) table.emplace(code, item(entry, 1));
  }
  qn_sexp* head = nullptr;
  qn_sexp* tail = nullptr;
  for (long long code : wanted) {
    const auto found = table.find(code);
    const std::string text = std::to_string(code);
    qn_sexp* element = found != table.end() && found->second != nullptr ? info_element("ok", text, found->second)
                                                                        : info_element("no-object", text, nullptr);
    qn_sexp* link = cons(element, nullptr);
    if (tail == nullptr) head = link;
    else as_pair(tail)->cdr = link;
    tail = link;
    if (head == link) gc_set(head, &gc_qz_sexp);
  }
  return head;
}

}  // namespace

void register_info_builtins(qnisp_env* env) {
  register_native(env, "GetInfo", &sv_GetInfo, 1, nullptr, 2, 2 + kMaxInfoCodes + 1);
}
