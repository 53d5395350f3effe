// Get over the catalogue folder, and the batch List that carries many
// Gets in one request.
//
//   (Get PATH), (Get mode="data" PATH)  the forms of the file PATH
//   (Get mode="meta" PATH)              the forms of PATH.meta
//   (Get mode="children" PATH)          the forms of PATH.chi
//   (Get mode="lump" PATH)              the forms of PATH.lump (the lump
//                                       list of a coordinate system or a
//                                       lump)
//
// PATH is a request path ("/dir/file", with an optional query that is
// not part of the file name). A picture file (.gif, .jpg, .jpeg) is not
// QN: its bytes are answered as a list of raw values whose concatenation
// is the file.
#include "builtins/registry/support.h"
#include "server/catalogue_forms.h"
#include "server/catalogue_worker.h"
#include "server/connection_state.h"
#include "server/data_server.h"
#include "server/server_builtins.h"
#include "server/texts.h"

namespace {

struct mode_row {
  const char* mode;
  const char* suffix;  // appended to the file part of the path
};
constexpr mode_row kModes[] = {{"data", ""}, {"meta", ".meta"}, {"children", ".chi"}, {"lump", ".lump"}};

const mode_row* mode_of(const l_char* text) {
  if (text == nullptr) return &kModes[0];
  std::string mode = utf8_text(text);
  for (const mode_row& row : kModes)
    if (mode == row.mode) return &row;
  return nullptr;
}

// The children indexes' and lump lists' URLs name this server.
void put_token(std::string* text, const std::string& token, const std::string& origin) {
  for (std::size_t at = text->find(token); at != std::string::npos; at = text->find(token, at + origin.size()))
    text->replace(at, token.size(), origin);
}

void put_origin(std::string* text, const data_server& server) {
  put_token(text, kExtraOriginToken, server.extra_origin.empty() ? server.origin : server.extra_origin);
  put_token(text, kOriginToken, server.origin);
}

bool ends_with(const std::string& text, const char* suffix) {
  const std::size_t n = std::char_traits<char>::length(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Raw values of at most this many bytes carry a picture file.
constexpr std::size_t kRawPiece = 32 * 1024;

bool is_picture_file(const std::string& file) {
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos || file.find('/', dot) != std::string::npos) return false;
  std::string suffix = file.substr(dot + 1);
  for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return suffix == "gif" || suffix == "jpg" || suffix == "jpeg";
}

qn_sexp* raw_pieces(const std::string& contents) {
  qn_sexp* head = nullptr;
  qn_sexp* tail = nullptr;
  for (std::size_t at = 0; at < contents.size(); at += kRawPiece) {
    const std::size_t n = std::min(kRawPiece, contents.size() - at);
    qn_sexp* link = cons(get_raw(contents.data() + at, static_cast<std::int32_t>(n)), nullptr);
    if (tail == nullptr) head = link;
    else as_pair(tail)->cdr = link;
    tail = link;
    if (head == link) gc_set(head, &gc_qz_sexp);
  }
  return head;
}

qn_sexp* serve(qn_sexp* form, const mode_row& mode, const std::string& request_path) {
  data_server* server = the_data_server();
  if (server == nullptr) return server_error(form, kErrInvalidParameter, "Get", "no catalogue");
  catalogue_status checked = catalogue_folder::check_path(request_path);
  if (checked != catalogue_status::ok)
    return server_error(form, kErrInvalidParameter, "Get", catalogue_status_text(checked), request_path.substr(0, 200));
  std::string file = catalogue_folder::file_part(request_path) + mode.suffix;
  std::string contents;
  catalogue_status status = read_on_worker(server->catalogue, file, &contents);
  if (status != catalogue_status::ok)
    return server_error(form, kErrInvalidParameter, "Get", catalogue_status_text(status), request_path);
  if (mode.suffix[0] == '\0' && is_picture_file(file)) return raw_pieces(contents);
  if (ends_with(file, ".chi") || ends_with(file, ".lump")) put_origin(&contents, *server);
  qn_sexp* forms = forms_of_text(contents, file);
  if (forms == nullptr) return server_error(form, kErrInvalidParameter, "Get", "cannot read", request_path);
  return forms;
}

QN_NATIVE(sv_Get) {
  ActiveRequest request;
  const l_char* mode_text = get_sf_attribute(attributes, LIT("mode"));
  const mode_row* mode = mode_of(mode_text);
  if (!BatchScope::inside()) {
    log_request(std::string("Get:") + (mode != nullptr ? mode->mode : utf8_text(mode_text).substr(0, 40)), 1,
                std::string(), form);
    reply_delay();
  }
  if (mode == nullptr) return server_error(form, kErrInvalidParameter, "Get", "unknown mode", utf8_text(mode_text).substr(0, 200));
  std::string path;
  if (!string_value_text(item(form, 1), &path)) return server_error(form, kErrTypeMismatch, "Get", "type missmatch");
  return serve(form, *mode, path);
}

// The mode a batch item asks for, for the log's counts: "meta", "data",
// "children", or null for a form that is no Get.
const char* get_mode_of_item(qn_sexp* element) {
  if (get_type(element) != SEXP_PAIR) return nullptr;
  qn_sexp* head = as_pair(element)->car;
  if (get_type(head) != SEXP_SYMBOL || utf8_text(as_symbol(head)->name) != "Get") return nullptr;
  const mode_row* mode = mode_of(get_sf_attribute(as_symbol(head)->fields, LIT("mode")));
  return mode != nullptr ? mode->mode : "other";
}

// (List FORM...): the values of the forms in order, the first error
// value instead when one fails (as the library's List). At most
// kMaxBatchForms forms; a longer batch is refused before any is served.
QN_NATIVE(sv_List) {
  ActiveRequest request;
  int count = 0;
  int meta = 0, data = 0, children = 0;
  for (qn_sexp* cell = rest_after(form, 0); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    if (++count > kMaxBatchForms) {
      log_request("List", count, "refused=too-large", List(as_pair(form)->car, kListEnd));
      return server_error(form, kErrInvalidParameter, "List", "too large",
                          "a batch of more than " + std::to_string(kMaxBatchForms) + " forms");
    }
    const char* mode = get_mode_of_item(as_pair(cell)->car);
    if (mode == nullptr) continue;
    if (std::string(mode) == "meta") ++meta;
    else if (std::string(mode) == "data") ++data;
    else if (std::string(mode) == "children") ++children;
  }
  log_request("List", count,
              "meta=" + std::to_string(meta) + " data=" + std::to_string(data) + " children=" + std::to_string(children),
              form);
  reply_delay();
  BatchScope batch;
  qn_sexp* head = nullptr;
  qn_sexp* tail = nullptr;
  for (qn_sexp* cell = rest_after(form, 0); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* value = eval_kept(env, as_pair(cell)->car);
    if (is_error(value)) return value;
    qn_sexp* link = cons(value, nullptr);
    if (tail == nullptr) head = link;
    else as_pair(tail)->cdr = link;
    tail = link;
    if (head == link) gc_set(head, &gc_qz_sexp);
  }
  return head;
}

}  // namespace

qn_sexp* plain_get(qnisp_env* env, qn_sexp* form, qn_sym_field* attributes) { return sv_Get(env, form, nullptr, attributes, 0); }

void register_get_builtins(qnisp_env* env) {
  register_native(env, "Get", &sv_Get, 1, nullptr, 2, 2);
  register_native(env, "List", &sv_List, 0, nullptr, 1, 255);
}
