// The HTMLdb environment: (HTMLdb (HTML url="/p/**" ...)) registers a page
// that is printed as HTML for every request, (Raw url=... form) one whose
// form gives the bytes; Delete and Option; the character set and the query
// encoding pages use.
#include "builtins/httpd/htmldb_option.h"
#include "builtins/httpd/registrars.h"
#include "builtins/registry/support.h"
#include "host/httpd/doc_table.h"
#include "host/httpd/http_server.h"
#include "host/httpd/polling_page.h"

namespace {

constexpr std::uint32_t kErrHtmlQueryType = 0x80030806;
constexpr std::uint32_t kErrUrlMissing = 0x80040503;

// UTF-8 bytes of the text. A conversion that gives null becomes an empty string, since building a
// std::string from a null pointer is undefined.
std::string bytes_of(const l_char* text) {
  const char* bytes = n_string(&utf8_cm, text);
  return bytes != nullptr ? bytes : "";
}

// The "url" attribute, or the error for its absence or a pattern of too
// many or too long segments.
const l_char* url_attribute(qn_sym_field* attributes, qn_sexp* form, const char* name, qn_sexp** error) {
  const l_char* url = get_sf_attribute(attributes, LIT("url"));
  if (url == nullptr) {
    *error = error_at(form, kErrUrlMissing, name, n_get_string("url attribute is required"));
    return nullptr;
  }
  // The list is built here just for its verdict: null means the pattern breaks the segment limits.
  // Checking now means a bad pattern is reported before any entry is made or deleted.
  if (make_url_list(bytes_of(url)) == nullptr) {
    *error = error_at(form, kErrUrlMissing, name, n_get_string("url pattern has too many or too long segments"));
    return nullptr;
  }
  return url;
}

// Makes the table entry, registers it and then applies the "update" attribute. The order matters:
// exec_option's "immidiate" looks the current page up in the table and compares the result with
// this entry, so the entry must be in there first. A bad update value therefore returns its error
// with the page already registered. On success the result is the whole table.
qn_sexp* register_page(qn_sexp* form, qn_sym_field* attributes, doc_type type, qn_sexp* document,
                       const std::string& url) {
  qn_sexp* entry = make_entry(url, type, document);
  gc_set(entry, &gc_qz_sexp);
  register_entry(entry, url);
  qn_sexp* error = exec_option(get_sf_attribute(attributes, LIT("update")), entry, "", form);
  if (error != nullptr) return error;
  return html_table();
}

}  // namespace

QN_NATIVE(qn_HTML) {
  qn_sexp* error = nullptr;
  const l_char* url = url_attribute(attributes, form, "HTML", &error);
  if (url == nullptr) return error;
  const l_char* evaluate = get_sf_attribute(attributes, LIT("eval"));
  qn_sexp* document = nullptr;
  // With eval="on" the first argument is evaluated once, now, and its value becomes the document.
  // Otherwise the form is stored unevaluated.
  if (evaluate != nullptr && text_is(evaluate, "on")) {
    document = eval_kept(env, item(form, 1));
  } else {
    // The new pair puts the symbol HTML in front of the calling form's own argument list, which is
    // shared and not copied.
    document = cons(n_get_symbol("HTML"), as_pair(form)->cdr);
  }
  gc_set(document, &gc_qz_sexp);
  return register_page(form, attributes, doc_type::html, document, bytes_of(url));
}

QN_NATIVE(qn_Raw) {
  qn_sexp* error = nullptr;
  const l_char* url = url_attribute(attributes, form, "Raw", &error);
  if (url == nullptr) return error;
  // The form is stored as written, because Raw is registered without argument evaluation.
  return register_page(form, attributes, doc_type::raw, item(form, 1), bytes_of(url));
}

QN_NATIVE(qn_Delete) {
  qn_sexp* error = nullptr;
  const l_char* url = url_attribute(attributes, form, "Delete", &error);
  if (url == nullptr) return error;
  return delete_entries(bytes_of(url));
}

QN_NATIVE(qn_Option) {
  const l_char* url = get_sf_attribute(attributes, LIT("url"));
  // There is no entry here, so the url alone names the page. A missing url becomes an empty
  // string, for which exec_option returns nil without doing anything.
  return exec_option(get_sf_attribute(attributes, LIT("update")), nullptr, url != nullptr ? bytes_of(url) : "",
                     form);
}

QN_NATIVE(qn_GetHTMLCharSet) { return n_get_string(std_cm != nullptr ? std_cm->name : "SHIFT_JIS"); }

// Percent-encodes the text byte by byte after converting it to the standard character set. ASCII
// letters and digits stay and the rest becomes % with two hex digits, so a space gives %20. A
// multibyte character is not treated as a unit: the bytes 0x83 0x41 give %83A.
QN_NATIVE(qn_GetHTMLQuery) {
  qn_sexp* text = item(form, 1);
  if (get_type(text) != SEXP_STRING)
    return error_at(form, kErrHtmlQueryType, "GetHTMLQuery", List(n_get_string("type missmatch"), kListEnd));
  const char* bytes = n_string(std_cm, as_string(text)->text);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = bytes; p != nullptr && *p != 0; ++p) {
    // Without the unsigned cast a byte such as 0x83 could be negative, and the shift below would
    // index in front of kHex.
    auto byte = static_cast<unsigned char>(*p);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
      out += static_cast<char>(byte);
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return n_get_string(out.c_str());
}

void init_html_db() {
  init_html_table();
  qnisp_env* env = new_env(Env0);
  set_htmldb_env(env);
  set_env(Env0, LIT("HTMLdb"), get_env(env));
  // The two last numbers bound the form's length with the function name counted, so 2, 2 means
  // exactly one argument. HTML and Raw pass 0 for evaluation because they decide themselves what
  // becomes of their form.
  register_native(env, "Delete", &qn_Delete, 1, nullptr, 1, kFormLengthUnlimited);
  register_native(env, "HTML", &qn_HTML, 0, nullptr, 1, kFormLengthUnlimited);
  register_native(env, "Option", &qn_Option, 1, nullptr, 1, 1);
  register_native(env, "Raw", &qn_Raw, 0, nullptr, 2, 2);
  register_native(env, "GetHTMLCharSet", &qn_GetHTMLCharSet, 1, nullptr, 1, 1);
  register_native(env, "GetHTMLQuery", &qn_GetHTMLQuery, 1, nullptr, 2, 2);
}

void init_polling_class(qnisp_env* env) {
  const std::string& page = polling_page_bytes();
  set_env(env, LIT("PollingClass"), get_raw(page.data(), static_cast<std::int32_t>(page.size())));
}

void start_html_service() {
  init_http_server();
  init_polling_class(Env0);
  init_html_db();
}
