/*
 * Decides whether a resource satisfies a query by walking the form recursively. judge handles
 * integers and the logical operators itself and passes the leaf conditions to the qualifier and
 * URL helpers. All of them return 1, 0 or -1, and -1 travels up unchanged, so one malformed part
 * spoils the whole form. Periods are reduced to ten-character days, whose text order is also their
 * date order.
 */
#include "server/pmd_judge.h"

#include "builtins/registry/support.h"
#include "server/texts.h"

#include <cctype>

namespace {

std::string trimmed(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

// Checks the length first, so after a true result the caller knows that at + n characters exist.
bool digits(const std::string& text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Whether the resource's period meets the asked one; an open end meets
// everything on its side. A resource without a period meets none.
int period_meets(const pmd_resource& r, const std::string& asked) {
  // Without a slash the text is only a start and the end stays open: "2017" asks for everything
  // from 2017-01-01 on.
  const std::size_t slash = asked.find('/');
  const std::string a = trimmed(slash == std::string::npos ? asked : asked.substr(0, slash));
  const std::string b = slash == std::string::npos ? std::string() : trimmed(asked.substr(slash + 1));
  const std::string from = a.empty() ? std::string() : period_day(a, false);
  const std::string to = b.empty() ? std::string() : period_day(b, true);
  // An empty side is open, but a side with text that gives no day makes the query malformed. For
  // the resource's own period, below, an unreadable side counts as open instead.
  if ((!a.empty() && from.empty()) || (!b.empty() && to.empty())) return -1;
  const std::string r_from = r.period_start.empty() ? std::string() : period_day(r.period_start, false);
  const std::string r_to = r.period_end.empty() ? std::string() : period_day(r.period_end, true);
  if (r_from.empty() && r_to.empty()) return 0;
  // Two periods meet when each starts no later than the other ends. Asked "2017-06 / 2017-08"
  // against 2017-01-01 to 2017-06-15: 2017-06-01 <= 2017-06-15 and 2017-01-01 <= 2017-08-31, so 1.
  const bool starts_in_time = from.empty() || r_to.empty() || from <= r_to;
  const bool ends_in_time = to.empty() || r_from.empty() || r_from <= to;
  return starts_in_time && ends_in_time ? 1 : 0;
}

int judge_qualifier(qn_sexp* form, const pmd_subject& subject, const std::string& ns) {
  std::string form_ns, kind, value;
  if (!string_value_text(item(form, 1), &form_ns) || form_ns != ns) return -1;
  // Elements 2 and 4 of the form are not looked at.
  if (!string_value_text(item(form, 3), &kind) || !string_value_text(item(form, 5), &value)) return -1;
  if (kind == "property") return subject.resource->property.find(value) != std::string::npos ? 1 : 0;
  if (kind == "content.period") return period_meets(*subject.resource, value);
  return -1;
}

int judge_url(qn_sexp* form, const l_char* cond, const pmd_subject& subject) {
  std::string url;
  if (list_length(form) != 2 || !string_value_text(item(form, 1), &url)) return -1;
  const std::string c = cond != nullptr ? utf8_text(cond) : std::string();
  // The search is for plain text, so an empty url occurs in every object URL.
  if (c == "part") return subject.object_url.find(url) != std::string::npos ? 1 : 0;
  if (c == "crd.full") return subject.crd_url == url ? 1 : 0;
  if (c == "crd.part") return subject.crd_url.find(url) != std::string::npos ? 1 : 0;
  return subject.object_url == url ? 1 : 0;
}

int judge(qn_sexp* form, const pmd_subject& subject, const std::string& ns, int depth) {
  if (get_type(form) == SEXP_INTEGER) return as_integer(form)->value != 0 ? 1 : 0;
  if (get_type(form) != SEXP_PAIR || get_type(as_pair(form)->car) != SEXP_SYMBOL) return -1;
  // Bounds the recursion on forms sent by a client. The outermost form has depth 0, and integers
  // are answered before this test.
  if (depth > kMaxQueryDepth) return -1;
  qn_symbol* head = as_symbol(as_pair(form)->car);
  const std::string name = utf8_text(head->name);
  const int operands = list_length(form) - 1;
  if (name == "AND" || name == "OR") {
    if (operands < 2) return -1;
    bool any_true = false, any_false = false;
    // Does not stop once the result is settled, so a malformed operand is found wherever it
    // stands: (OR 1 (FOO)) gives -1, not 1.
    for (qn_sexp* cell = rest_after(form, 0); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
      const int r = judge(as_pair(cell)->car, subject, ns, depth + 1);
      if (r < 0) return -1;
      (r == 1 ? any_true : any_false) = true;
    }
    return name == "AND" ? (any_false ? 0 : 1) : (any_true ? 1 : 0);
  }
  if (name == "NOT") {
    if (operands != 1) return -1;
    const int r = judge(item(form, 1), subject, ns, depth + 1);
    return r < 0 ? -1 : 1 - r;
  }
  if (name == "qualifier") return judge_qualifier(form, subject, ns);
  if (name == "URL") return judge_url(form, get_sf_attribute(head->fields, LIT("cond")), subject);
  return -1;
}

}  // namespace

int judge_query(qn_sexp* form, const pmd_subject& subject, const std::string& ns) {
  return judge(form, subject, ns, 0);
}

// Missing parts are filled towards the asked side: "2017" becomes 2017-01-01 or 2017-12-31.
// "2017-02" as an end becomes 2017-02-31, which is no real day but still sorts after every day of
// that month.
std::string period_day(const std::string& text, bool end) {
  const std::string t = trimmed(text);
  if (!digits(t, 0, 4)) return std::string();
  std::string day = t.substr(0, 4);
  if (t.size() == 4) return day + (end ? "-12-31" : "-01-01");
  // t has at least four characters and not exactly four, so t[4] exists; the size test before t[7]
  // serves the same purpose.
  if (t[4] != '-' || !digits(t, 5, 2)) return std::string();
  day += t.substr(4, 3);
  if (t.size() == 7) return day + (end ? "-31" : "-01");
  if (t[7] != '-' || !digits(t, 8, 2)) return std::string();
  // A time after 'T' is dropped without being read: "2017-03-05T10:00" gives 2017-03-05.
  if (t.size() > 10 && t[10] != 'T') return std::string();
  return day + t.substr(7, 3);
}
