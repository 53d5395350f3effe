/*
 * Asks a vector resource's server about a batch of codes and turns the reply into plain records.
 * send_getinfo builds one form, sends it over the session and unwraps the result, so its caller
 * gets the element list itself, null or an error value. read_info_reply then walks such a list,
 * testing the type of each cell before reading it. The information pointers in its records point
 * into the reply, not at copies.
 */
#include "viewer/frame/info/info_request.h"

#include "builtins/session/session_switch.h"
#include "host/session/session_qnp.h"
#include "lang/builtin/support.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"

#include <cstdlib>

namespace {

bool word_is(const l_char* text, const char* word) {
  if (text == nullptr) return false;
  int i = 0;
  for (; text[i] != 0 && word[i] != 0 && text[i] == static_cast<unsigned char>(word[i]); ++i) {
  }
  return text[i] == 0 && word[i] == 0;
}

std::string bounded_text(const l_char* text) {
  std::string out;
  // A character outside 1 to 0x7f becomes a single '?', so the length stays within the limit; a
  // null text gives an empty string.
  for (const l_char* p = text; p != nullptr && *p != 0 && out.size() < kInfoTextLimit; ++p)
    out += *p > 0 && *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

// "%i": decimal, 0x hexadecimal or 0 octal, with a sign.
bool read_code(const std::string& text, std::int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose the radix: "0x1f" gives 31 and "010" gives 8. Text left over
  // after the number, as in "12a", rejects the whole code.
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (end == nullptr || *end != 0) return false;
  *out = v;
  return true;
}

}  // namespace

qn_sexp* send_getinfo(int session, resource_entry* resource, const std::vector<std::uint32_t>& codes) {
  l_char* path = get_url_filepath(&resource->entry_url);
  qn_sexp* body = nullptr;
  const std::size_t n = codes.size() < kInfoBatchCodes ? codes.size() : kInfoBatchCodes;
  // cons prepends, so walking backwards keeps the caller's order: codes 5, 7 become (5 7). Codes
  // above 0x7fffffff go out as negative numbers.
  for (std::size_t i = n; i-- > 0;) body = cons(get_integer(static_cast<std::int32_t>(codes[i]), nullptr), body);
  body = cons(n_get_symbol("GetInfo"), cons(get_string(path), body));
  d_f_ree(path);
  qnp_request request;
  request.env = Env0;
  request.url = &resource->entry_url;
  request.agent = LIT("qzpdbp");
  request.user = LIT("user");
  request.method = LIT("Get");
  request.forms = List(body, kListEnd);
  qn_sexp* reply = remote_session(session, request);
  // The reply holds the value of the one form sent: a list of elements
  // (whose first is headed by a symbol), null or an error value.
  if (get_type(reply) != SEXP_PAIR) return reply;
  qn_sexp* first = as_pair(reply)->car;
  // A reply ((i ...) (i ...)) is already the element list, whereas (((i ...) (i ...))) wraps it
  // once more and yields its first item.
  if (get_type(first) == SEXP_PAIR && get_type(as_pair(first)->car) == SEXP_SYMBOL) return reply;
  if (first == nullptr || get_type(first) == SEXP_PAIR || get_type(first) == SEXP_ERROR) return first;
  return reply;
}

std::vector<info_answer> read_info_reply(qn_sexp* reply, std::size_t limit) {
  std::vector<info_answer> out;
  // The limit counts accepted elements only; skipped ones do not use it up.
  for (qn_sexp* cell = reply; get_type(cell) == SEXP_PAIR && out.size() < limit; cell = as_pair(cell)->cdr) {
    qn_sexp* element = as_pair(cell)->car;
    if (get_type(element) != SEXP_PAIR || get_type(as_pair(element)->car) != SEXP_SYMBOL) continue;
    const qn_symbol* head = as_symbol(as_pair(element)->car);
    if (!word_is(head->name, "i")) continue;
    info_answer a;
    const l_char* status = get_sf_attribute(head->fields, LIT("sts"));
    const l_char* code = get_sf_attribute(head->fields, LIT("code"));
    a.has_status = status != nullptr;
    a.status = bounded_text(status);
    // An unreadable code leaves has_code false and code at 0, so has_code must be tested first.
    a.has_code = code != nullptr && read_code(bounded_text(code), &a.code);
    for (qn_sexp* child = as_pair(element)->cdr; get_type(child) == SEXP_PAIR; child = as_pair(child)->cdr) {
      qn_sexp* c = as_pair(child)->car;
      if (get_type(c) != SEXP_PAIR || get_type(as_pair(c)->car) != SEXP_SYMBOL) continue;
      const qn_symbol* tag = as_symbol(as_pair(c)->car);
      if (!word_is(tag->name, "information")) continue;
      a.information = c;
      a.information_has_scheme = get_sf_attribute(tag->fields, LIT("scheme")) != nullptr;
      // The first information child wins; later ones are ignored.
      break;
    }
    out.push_back(a);
  }
  return out;
}
