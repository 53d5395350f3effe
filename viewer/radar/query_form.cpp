// The query form of query threads: (query BODY) elements with the
// attributes active, id, title and qtype, bodies of URL, qualifier and AND
// forms, and several threads as (OR element ...); written and read back.
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_internal.h"

#include "lang/values/env.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/panic.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Converts query threads into query forms and back. q_thread_to_sexp writes one thread as a single
// element and a longer chain as an OR list, with body_form choosing between a URL body and
// qualifiers. In the other direction, sexp_to_q_thread_1 fills one record by recursing through
// query and AND layers down to URL and qualifier leaves. Both directions share qz_namespace: it is
// written into each qualifier, and a qualifier with a different namespace is refused on reading,
// so it must not change between writing and reading.
std::optional<radar_text> namespace_override;

const l_char* lit(const char* text) { return _l_string_2(&utf8_cm, text); }

bool is_symbol_named(qn_sexp* v, const char* name) {
  return get_type(v) == SEXP_SYMBOL && l_strcmp(as_symbol(v)->name, lit(name)) == 0;
}

const l_char* string_text(qn_sexp* v) { return get_type(v) == SEXP_STRING ? as_string(v)->text : nullptr; }

qn_sexp* str(const radar_text& text) { return get_string(text.c_str()); }

std::string format_time(const qz_time& time) {
  qz_time copy = time;
  char buffer[96];
  qz_time_format(buffer, sizeof buffer, &copy);
  return buffer;
}

// valid_qz_time answers 0 for a valid time, hence the comparison.
bool time_set(const qz_time& t) { return valid_qz_time(&t) == 0; }

// The positions matter, because parse_qualifier reads by index: 1 is the namespace, 2 the zero, 3
// the kind and 5 the value. Index 4 is not read back.
qn_sexp* qualifier(const char* kind, qn_sexp* fifth, qn_sexp* value, const char* cond) {
  qn_sexp* head = n_get_symbol("qualifier");
  set_attribute(head, lit("cond"), lit(cond));
  return List(head, get_string(qz_namespace()), n_get_integer(0, nullptr), n_get_string(kind), fifth, value, kListEnd);
}

// At least one end must be set, which body_form checks before calling; the last branch takes the
// end as given. The shapes are "A / B", "A /" and "/ B", and the place of the slash tells
// read_period which end is open.
qn_sexp* period_qualifier(const query_thread* t) {
  std::string text;
  if (time_set(t->start) && time_set(t->end))
    text = format_time(t->start) + " / " + format_time(t->end);
  else if (time_set(t->start))
    text = format_time(t->start) + " /";
  else
    text = "/ " + format_time(t->end);
  return qualifier("content.period", n_get_string("W3C-DTF"), n_get_string(text.c_str()), "boundary");
}

qn_sexp* body_form(const query_thread* t) {
  // A URL takes precedence: a property or period on the same thread is not written.
  if (t->url) return List(n_get_symbol("URL"), str(*t->url), kListEnd);
  const bool period = time_set(t->start) || time_set(t->end);
  qn_sexp* property = t->property ? qualifier("property", nullptr, str(*t->property), "part") : nullptr;
  qn_sexp* period_form = period ? period_qualifier(t) : nullptr;
  // AND is used only when both parts exist; a single part stands alone, and a thread with neither
  // has a null body.
  if (property != nullptr && period_form != nullptr)
    return List(n_get_symbol("AND"), period_form, property, kListEnd);
  return property != nullptr ? property : period_form;
}

bool blank(l_char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A date text into a time; the time stays unset when it holds no date.
// A written time carries its weekday and time of day after a "."; only the
// date before it is read back.
void read_time(qz_time* time, const radar_text& text) {
  // Without a "." find gives npos, and substr then takes the whole text.
  const radar_text date = text.substr(0, text.find(static_cast<l_char>('.')));
  const char* bytes = n_string(&utf8_cm, date.c_str());
  w3c_dtf_to_qz_time(time, bytes);
}

void read_period(query_thread* record, const l_char* text) {
  radar_text rest(text);
  std::size_t at = 0;
  while (at < rest.size() && blank(rest[at])) ++at;
  // Leading blanks must go first, since a slash at index 0 is what marks an open start.
  rest = rest.substr(at);
  // Both ends are cleared up front, so an end missing from the text reads as unset instead of
  // keeping an earlier value.
  invalid_qz_time(&record->start);
  invalid_qz_time(&record->end);
  const std::size_t slash = rest.find(static_cast<l_char>('/'));
  // With no slash at all, the whole text is read as the start and the end stays unset.
  if (slash != 0) read_time(&record->start, rest.substr(0, slash));
  if (slash == radar_text::npos) return;
  const radar_text after = rest.substr(slash + 1);
  // "A /" may have blanks after its slash; they mean an open end and are not tried as a date.
  bool only_blanks = true;
  for (l_char c : after)
    if (!blank(c)) only_blanks = false;
  if (!only_blanks) read_time(&record->end, after);
}

int parse_qualifier(query_thread* record, qn_sexp* form) {
  const l_char* ns = string_text(get_el(form, 1));
  if (ns == nullptr || l_strcmp(ns, qz_namespace()) != 0) return -1;
  qn_sexp* third = get_el(form, 2);
  // The third element may be the integer 0 or null; the length test tells a null that is present
  // from an element that is absent.
  const bool third_ok = (get_type(third) == SEXP_INTEGER && as_integer(third)->value == 0) ||
                        (get_type(third) == SEXP_NULL && list_length(form) >= 3);
  if (!third_ok) return -1;
  const l_char* kind = string_text(get_el(form, 3));
  if (kind == nullptr) return -1;
  const l_char* value = string_text(get_el(form, 5));
  if (l_strcmp(kind, lit("property")) == 0) {
    if (value == nullptr) return -1;
    record->property = radar_text(value);
    return 0;
  }
  if (l_strcmp(kind, lit("content.period")) == 0) {
    if (value == nullptr) return -1;
    read_period(record, value);
    return 0;
  }
  // An unknown kind is an error, which also fails an AND form around it.
  return -1;
}

}  // namespace

void set_qz_namespace(const l_char* text) {
  if (text == nullptr)
    namespace_override.reset();
  else
    namespace_override = radar_text(text);
}

const l_char* qz_namespace() {
  // This pointer reaches into the override and holds only until set_qz_namespace is called again.
  if (namespace_override) return namespace_override->c_str();
  qn_sexp* value = nullptr;
  // The order is the override, then the QZ_NAMESPACE variable, then a URL built from
  // QZ_METADATA_HOST, with localhost as the host when that is unset or not a string.
  if (Env1 != nullptr && _eval_symbol(&value, Env1, lit("QZ_NAMESPACE")) == 0 && get_type(value) == SEXP_STRING)
    return as_string(value)->text;
  std::string host = "localhost";
  if (Env1 != nullptr && _eval_symbol(&value, Env1, lit("QZ_METADATA_HOST")) == 0 && get_type(value) == SEXP_STRING)
    host = n_string(&utf8_cm, as_string(value)->text);
  return _l_string_1(&utf8_cm, ("qnp://" + host + ":8080/qz_metadata").c_str());
}

qn_sexp* q_thread_to_sexp_1(const query_thread* t, int mode) {
  // Mode 0 gives the bare body, 1 the query element without its id, and 2 the element with it.
  if (mode < 0 || mode > 2) er_panic("q_thread_to_sexp_1");
  qn_sexp* body = body_form(t);
  if (mode == 0) return body;
  qn_sexp* head = n_get_symbol("query");
  set_attribute(head, lit("active"), lit((t->flags & kQueryActive) != 0 ? "on" : "off"));
  if (mode == 2) {
    // Sixteen bytes are enough for any 32-bit id: "-2147483648" takes 12 with its terminator.
    char id[16];
    std::snprintf(id, sizeof id, "%d", t->id);
    set_attribute(head, lit("id"), _l_string_1(&utf8_cm, id));
  }
  if (t->title) set_attribute(head, lit("title"), t->title->c_str());
  // Written for the receiver only; reading takes the type from the body and ignores this
  // attribute.
  set_attribute(head, lit("qtype"), lit(t->url ? "URL" : "property"));
  return List(head, body, kListEnd);
}

qn_sexp* q_thread_to_sexp(const query_thread* chain, int mode) {
  if (chain == nullptr) return nullptr;
  if (chain->next == nullptr) return q_thread_to_sexp_1(chain, mode);
  qn_sexp* items = nullptr;
  for (const query_thread* t = chain; t != nullptr; t = t->next) items = cons(q_thread_to_sexp_1(t, mode), items);
  return cons(n_get_symbol("OR"), reverse(items));
}

int sexp_to_q_thread_1(query_thread* record, qn_sexp* form) {
  if (get_type(form) != SEXP_PAIR) return -1;
  qn_sexp* head = car(form);
  if (get_type(head) != SEXP_SYMBOL) return -1;
  const qn_sym_field* fields = as_symbol(head)->fields;
  if (is_symbol_named(head, "query")) {
    const l_char* id = get_sf_attribute(fields, lit("id"));
    // A missing id and one that strtol cannot read both end up as 0.
    record->id = 0;
    if (id != nullptr) record->id = static_cast<std::int32_t>(std::strtol(n_string(&utf8_cm, id), nullptr, 10));
    const l_char* title = get_sf_attribute(fields, lit("title"));
    if (title != nullptr && title[0] != 0) record->title = radar_text(title);
    const l_char* active = get_sf_attribute(fields, lit("active"));
    if (active != nullptr) {
      if (l_strcmp(active, lit("on")) == 0)
        record->flags |= kQueryActive;
      else
        record->flags &= ~kQueryActive;
      // The mask records that the form stated the attribute. Without it the thread is made active
      // but the mask stays as it was; a stated value other than "on" means inactive.
      record->mask |= kQueryActive;
    } else {
      record->flags |= kQueryActive;
    }
    // The body fills the same record that just received the attributes.
    return sexp_to_q_thread_1(record, get_el(form, 1));
  }
  if (is_symbol_named(head, "AND")) {
    // All operands write into one record, so a later URL, property or period replaces an earlier
    // one of its kind. On failure the record may be partly filled and should be discarded, as
    // sexp_to_q_thread does.
    for (qn_sexp* cell = cdr(form); get_type(cell) == SEXP_PAIR; cell = cdr(cell))
      if (sexp_to_q_thread_1(record, car(cell)) != 0) return -1;
    return 0;
  }
  if (is_symbol_named(head, "URL")) {
    const l_char* url = string_text(get_el(form, 1));
    if (url == nullptr) return -1;
    record->url = radar_text(url);
    return 0;
  }
  if (is_symbol_named(head, "qualifier")) return parse_qualifier(record, form);
  return -1;
}

query_thread* sexp_to_q_thread(qn_sexp* form) {
  if (get_type(form) == SEXP_PAIR && is_symbol_named(car(form), "OR")) {
    query_thread* head = nullptr;
    // tail is the link to fill next, which keeps the order of the form and needs no special case
    // for the first record.
    query_thread** tail = &head;
    for (qn_sexp* cell = cdr(form); get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
      auto* record = new query_thread;
      record->flags = kQueryActive;
      // Inside OR a bad element is dropped and the others are kept; if none can be read the result
      // is null.
      if (sexp_to_q_thread_1(record, car(cell)) != 0) {
        delete record;
        continue;
      }
      *tail = record;
      tail = &record->next;
    }
    return head;
  }
  auto* record = new query_thread;
  // Active is set beforehand because a bare body, as written in mode 0, has no query element to
  // say so.
  record->flags = kQueryActive;
  if (sexp_to_q_thread_1(record, form) != 0) {
    delete record;
    return nullptr;
  }
  return record;
}
