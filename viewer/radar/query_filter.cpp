// Query regulation (URLs brought into one form before they are sent), the
// client's three-valued filter of a query body against a pair of URLs, and
// the virtual lump: the coordinate systems a query names directly.
#include "viewer/radar/query_filter.h"
#include "viewer/radar/radar_internal.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "runtime/url/url.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Rewrites query bodies and evaluates them against URL pairs. radar_query_regulation rebuilds AND,
// OR and NOT lists and completes the hosts of the URL forms inside them. virtual_lump gathers
// candidate pairs from the body's URL forms, then runs the whole body through check_filter_query
// for each pair and keeps those not refused. The state kept between calls is the domain override,
// which radar_local_domain consults before the machine's host name.
std::optional<std::string> domain_override;

const l_char* lit(const char* text) { return _l_string_2(&utf8_cm, text); }

const l_char* head_name(qn_sexp* form) {
  if (get_type(form) != SEXP_PAIR) return nullptr;
  qn_sexp* head = car(form);
  return get_type(head) == SEXP_SYMBOL ? as_symbol(head)->name : nullptr;
}

// A null name matches nothing, so results of head_name and url_cond can be passed in without a
// test.
bool named(const l_char* name, const char* text) { return name != nullptr && l_strcmp(name, lit(text)) == 0; }

// The condition is an attribute of the head symbol, so the form must already be known to start
// with a symbol.
const l_char* url_cond(qn_sexp* form) { return get_sf_attribute(as_symbol(car(form))->fields, lit("cond")); }

bool ends_with_crd(const l_char* url) {
  // The length test comes first, as shorter texts would be indexed before their start.
  const int n = l_strlen(url);
  return n >= 4 && url[n - 4] == '.' && url[n - 3] == 'c' && url[n - 2] == 'r' && url[n - 1] == 'd';
}

bool contains(const l_char* haystack, const l_char* needle) {
  return radar_text(haystack).find(radar_text(needle)) != radar_text::npos;
}

// The host completed by the domain: "h" and "h.a" become "h.a.b" in the
// domain "a.b"; a host already in the domain or elsewhere stays.
radar_text complete_host(const radar_text& host, const radar_text& domain) {
  const std::size_t dot = host.find(static_cast<l_char>('.'));
  if (dot != radar_text::npos) {
    const radar_text labels = host.substr(dot + 1);
    // In the domain "a.b", the labels "a" of "h.a" are a prefix ending at a dot, so the domain is
    // added. "h.a.b" has labels as long as the domain and stays. The dot test keeps "h.a" from
    // matching a domain such as "ab.c".
    if (!(domain.size() > labels.size() && domain.compare(0, labels.size(), labels) == 0 &&
          domain[labels.size()] == '.'))
      return host;
  }
  // Without a dot, substr takes the whole host, so "h" becomes "h.a.b"; otherwise the partial
  // labels are cut off before the full domain is added.
  return host.substr(0, dot) + static_cast<l_char>('.') + domain;
}

qn_sexp* regulated_list(qn_sexp* form) {
  qn_sexp* items = nullptr;
  // cons puts each new item in front, so the list is built backwards and reversed at the end; the
  // source list is left unchanged.
  for (qn_sexp* cell = cdr(form); get_type(cell) == SEXP_PAIR; cell = cdr(cell))
    items = cons(radar_query_regulation(car(cell)), items);
  return cons(car(form), reverse(items));
}

}  // namespace

std::string radar_local_domain() {
  if (domain_override) return *domain_override;
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and its last byte is withheld from the call, so the name is terminated
  // even if it was cut off.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  const char* dot = std::strchr(name, '.');
  // "h.a.b" gives "a.b"; "h" and "h." give no domain.
  return dot != nullptr && dot[1] != 0 ? std::string(dot + 1) : std::string();
}

void set_radar_local_domain(const char* domain) {
  if (domain == nullptr)
    domain_override.reset();
  else
    domain_override = domain;
}

// result stays null whenever nothing changes: no domain, a URL that does not parse, no host, or a
// host that needs no completion. The text is then copied, so the caller has a string to free in
// either case.
l_char* radar_url_regulation(const l_char* text) {
  const std::string domain = radar_local_domain();
  url_t url;
  l_char* result = nullptr;
  if (!domain.empty() && get_url2(&url, text) == 0) {
    if (url.host != nullptr && url.host[0] != 0) {
      const radar_text host = complete_host(url.host, radar_ltext(domain.c_str()));
      if (host != radar_text(url.host)) {
        // The URL owns its host, so the old one is freed and the new one allocated for free_url to
        // release.
        d_f_ree(url.host);
        url.host = ll_copy_str(host.c_str());
        result = ll_copy_str(get_url_str2(&url));
      }
    }
    free_url(&url);
  }
  return result != nullptr ? result : ll_copy_str(text);
}

qn_sexp* rqr_URL(qn_sexp* form) {
  qn_sexp* url = get_el(form, 1);
  if (get_type(url) != SEXP_STRING) return form;
  l_char* regulated = radar_url_regulation(as_string(url)->text);
  qn_sexp* text = get_string(regulated);
  d_f_ree(regulated);
  // Reusing the head symbol carries its cond attribute over to the new form.
  return List(car(form), text, kListEnd);
}

qn_sexp* rqr_list(qn_sexp* form) { return regulated_list(form); }

qn_sexp* rqr_pair(qn_sexp* form) {
  const l_char* name = head_name(form);
  if (named(name, "URL")) return rqr_URL(form);
  if (named(name, "AND") || named(name, "OR") || named(name, "NOT")) return rqr_list(form);
  // Qualifiers and unknown forms pass through untouched; judging them is left to the filter.
  return form;
}

qn_sexp* radar_query_regulation(qn_sexp* form) { return get_type(form) == SEXP_PAIR ? rqr_pair(form) : form; }

// ---- URL pairs ----

qn_sexp* get_url_pair(qn_sexp* list, qn_sexp* form) {
  const l_char* name = head_name(form);
  // NOT is searched as well: in (NOT (URL x.crd)) the URL becomes a candidate, and virtual_lump
  // drops it later because the body evaluates to 0 for it.
  if (named(name, "AND") || named(name, "OR") || named(name, "NOT")) {
    for (qn_sexp* cell = cdr(form); get_type(cell) == SEXP_PAIR; cell = cdr(cell)) list = get_url_pair(list, car(cell));
    return list;
  }
  if (!named(name, "URL")) return list;
  qn_sexp* url = get_el(form, 1);
  if (get_type(url) != SEXP_STRING) return list;
  const l_char* cond = url_cond(form);
  // Only a full match names one coordinate system; a partial condition gives just a fragment. No
  // condition counts as full.
  if (cond != nullptr && !named(cond, "full") && !named(cond, "crd.full")) return list;
  if (!ends_with_crd(as_string(url)->text)) return list;
  // The URL stands for both the coordinate system and the object, so a full and a crd.full
  // condition can each match it. The list grows at the front and so holds the pairs in reverse.
  return cons(List(url, url, kListEnd), list);
}

// ---- The filter ----

namespace {

int operands(qn_sexp* form) { return list_length(cdr(form)); }

}  // namespace

int check_filter_query_AND(const l_char* crd, const l_char* object, qn_sexp* form) {
  if (operands(form) < 2) return -1;
  bool any_false = false;
  for (qn_sexp* cell = cdr(form); get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    const int v = check_filter_query(crd, object, car(cell));
    // A 0 does not end the loop, so a malformed operand further on still makes the whole form
    // malformed.
    if (v == -1) return -1;
    if (v == 0) any_false = true;
  }
  // An undecided operand does not count as false: 1 and 2 give 1, while 0 and 2 give 0.
  return any_false ? 0 : 1;
}

int check_filter_query_OR(const l_char* crd, const l_char* object, qn_sexp* form) {
  if (operands(form) < 2) return -1;
  bool any_true = false;
  for (qn_sexp* cell = cdr(form); get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    const int v = check_filter_query(crd, object, car(cell));
    // As in AND, the scan goes on after a deciding operand so that a malformed one is still found.
    if (v == -1) return -1;
    if (v == 1) any_true = true;
  }
  return any_true ? 1 : 0;
}

int check_filter_query_NOT(const l_char* crd, const l_char* object, qn_sexp* form) {
  if (operands(form) != 1) return -1;
  const int v = check_filter_query(crd, object, get_el(form, 1));
  if (v == 1) return 0;
  if (v == 0) return 1;
  // Undecided stays undecided when negated, and malformed stays malformed.
  return v;
}

int check_filter_query_URL(const l_char* crd, const l_char* object, qn_sexp* form) {
  if (list_length(form) != 2) return -1;
  qn_sexp* url = get_el(form, 1);
  if (get_type(url) != SEXP_STRING) return -1;
  const l_char* text = as_string(url)->text;
  const l_char* cond = url_cond(form);
  if (named(cond, "part")) return contains(object, text) ? 1 : 0;
  if (named(cond, "crd.full")) return l_strcmp(crd, text) == 0 ? 1 : 0;
  if (named(cond, "crd.part")) return contains(crd, text) ? 1 : 0;
  // A missing or unknown condition is compared as a full match on the object URL.
  return l_strcmp(object, text) == 0 ? 1 : 0;
}

// The two URLs say nothing about a qualifier, so it is left undecided.
int check_filter_query_qualifier(const l_char*, const l_char*, qn_sexp*) { return 2; }

int check_filter_query_pair(const l_char* crd, const l_char* object, qn_sexp* form) {
  const l_char* name = head_name(form);
  if (named(name, "AND")) return check_filter_query_AND(crd, object, form);
  if (named(name, "OR")) return check_filter_query_OR(crd, object, form);
  if (named(name, "NOT")) return check_filter_query_NOT(crd, object, form);
  if (named(name, "qualifier")) return check_filter_query_qualifier(crd, object, form);
  if (named(name, "URL")) return check_filter_query_URL(crd, object, form);
  return -1;
}

int check_filter_query(const l_char* crd, const l_char* object, qn_sexp* form) {
  // An integer is a constant condition: 0 is false and anything else true.
  if (get_type(form) == SEXP_INTEGER) return as_integer(form)->value != 0 ? 1 : 0;
  if (get_type(form) == SEXP_PAIR) return check_filter_query_pair(crd, object, form);
  return -1;
}

qn_sexp* virtual_lump(const float*, float, qn_sexp* form, float) {
  qn_sexp* pairs = get_url_pair(nullptr, form);
  qn_sexp* result = nullptr;
  for (qn_sexp* cell = pairs; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* pair = car(cell);
    // get_url_pair builds each pair from two strings, so these panics guard that agreement between
    // the two functions.
    if (list_length(pair) != 2) er_panic("virtual_lump");
    qn_sexp* a = get_el(pair, 0);
    qn_sexp* b = get_el(pair, 1);
    if (get_type(a) != SEXP_STRING) er_panic("virtual_lump(2)");
    if (get_type(b) != SEXP_STRING) er_panic("virutal_lump(3)");
    const int v = check_filter_query(as_string(a)->text, as_string(b)->text, form);
    // A malformed body discards the pairs accepted so far as well.
    if (v == -1) return nullptr;
    // Undecided pairs are kept too. Adding at the front undoes the reversed order of get_url_pair,
    // giving the order of appearance.
    if (v == 1 || v == 2) result = cons(pair, result);
  }
  return result;
}
