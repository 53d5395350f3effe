/*
 * Decides whether the browser is sent to a page, which is named by a table entry or, without one,
 * by a url. exec_option first returns nil if there is no mode or no page, then sorts the mode,
 * where an unknown word is an error. The conditional mode asks shows(), which compares the current
 * page with the table under http_lock. What passes ends in set_change_page with the page's
 * address.
 */
#include "builtins/httpd/htmldb_option.h"

#include "builtins/registry/support.h"
#include "host/httpd/doc_table.h"
#include "host/httpd/http_server.h"
#include "host/httpd/page_change.h"

namespace {

qn_sexp* invalid_option(qn_sexp* form) {
  return error_at(form, kErrHtmlDbOption, "HTMLdb option", n_get_string("invalid option"));
}

// Whether the page the browser shows is the one named.
bool shows(qn_sexp* entry, const std::string& url) {
  std::optional<std::string> page = current_page();
  if (!page) return false;
  // Both lookups and the comparison of entries run under the lock, and no path returns between
  // lock and unlock.
  i_lock_task(http_lock);
  qn_sexp* table = html_table();
  qn_sexp* shown = get_element(*page, table);
  bool answer = false;
  if (shown != nullptr) {
    if (entry != nullptr)
      answer = shown == entry;
    else
      answer = get_element(url, table) != nullptr && url == *page;
  }
  i_unlock_task(http_lock, "exec_option");
  return answer;
}

}  // namespace

qn_sexp* exec_option(const l_char* mode, qn_sexp* entry, const std::string& url, qn_sexp* form) {
  if (mode == nullptr || (entry == nullptr && url.empty())) return nullptr;
  if (text_is(mode, "force")) {
    // A double-star pattern can stand for many paths, so it gives no single address to open.
    if (entry != nullptr && entry_has_double_star(entry)) return invalid_option(form);
  } else if (text_is(mode, "immidiate")) {
    if (!shows(entry, url)) return nullptr;
  } else if (text_is(mode, "regist")) {
    return nullptr;
  } else {
    return invalid_option(form);
  }
  std::string path = entry != nullptr ? get_url_string(entry) : url;
  set_change_page(http_page_address(path), false);
  return nullptr;
}
