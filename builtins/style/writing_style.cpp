// WritingStyle: (WritingStyle stylename=... childof=... parentof=... body)
// turns Font and Locale forms into the five font lists of a style (the
// default one, then ja, tw, cn and kr) and links styles into their tree.
// Fonts before the first Locale are the common start of every language's
// list; fonts inside a Locale go to that language's list; fonts after a
// Locale (or in a Locale of another language) go to all four.
#include "builtins/style/registrars.h"

#include "builtins/registry/support.h"
#include "runtime/lstring.h"
#include "runtime/style/style.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Default of both range ends and of the closing entry in fpn_list, so a Font without lcz0 or lcz1
// passes this value on to new_ws.
constexpr l_char kNoRange = 0xDFFFFFFF;

// One Font form after parsing; the initial values are what an omitted attribute leaves. It owns
// its name, which fpn_list later points into.
struct font_entry {
  std::vector<l_char> name;
  l_char lcz0 = kNoRange;
  l_char lcz1 = kNoRange;
  std::int32_t mask0 = -1;
  std::int32_t mask1 = -1;
  std::int32_t method = WS_JUST;
};

// State shared by the whole recursive walk of one body. in_locale turns true at the first Locale
// and stays true, while target changes with each Locale and is put back when it ends.
struct ws_work {
  bool in_locale = false;
  int target = -1;  // the language list a running Locale fills, -1 none
  std::vector<font_entry> lists[WS_LANGUAGES];
};

constexpr int kLanguages[] = {WS_JA, WS_TW, WS_CN, WS_KR};

long read_number(const l_char* text) { return std::strtol(n_string(std_cm, text), nullptr, 0); }

qn_sexp* ws_loop(ws_work* work, qn_sexp* list);

// Returns null on success. The entry is stored only after every check has passed, so a rejected
// Font leaves the lists as they were.
qn_sexp* qn_Font(ws_work* work, qn_sexp* form) {
  qn_sexp* head = as_pair(form)->car;
  const l_char* name = get_symbol_field(head, LIT("fontname"));
  if (name == nullptr) return error_at(form, kErrInvalidParameter, "WritingStyle:Font", str_value("fontname is required"));
  font_entry entry;
  // The + 1 copies the closing zero too, because fpn_list hands out name.data() as a plain
  // l-string.
  entry.name.assign(name, name + l_strlen(name) + 1);
  if (const l_char* method = get_symbol_field(head, LIT("method")); method != nullptr) {
    if (text_is(method, "just")) entry.method = WS_JUST;
    else if (text_is(method, "nearly")) entry.method = WS_NEARLY;
    else if (text_is(method, "small")) entry.method = WS_SMALL;
    else if (text_is(method, "large")) entry.method = WS_LARGE;
    else return error_at(form, kErrInvalidParameter, "WritingStyle:Font", str_value("method value"));
  }
  // read_number uses base 0, so "0x20" gives 32, "040" also 32 and "32" decimal 32. Text without a
  // leading number gives 0, not the default.
  if (const l_char* v = get_symbol_field(head, LIT("lcz0"))) entry.lcz0 = static_cast<l_char>(read_number(v));
  if (const l_char* v = get_symbol_field(head, LIT("lcz1"))) entry.lcz1 = static_cast<l_char>(read_number(v));
  if (const l_char* v = get_symbol_field(head, LIT("mask0"))) entry.mask0 = static_cast<std::int32_t>(read_number(v));
  if (const l_char* v = get_symbol_field(head, LIT("mask1"))) entry.mask1 = static_cast<std::int32_t>(read_number(v));
  if (!work->in_locale) {
    work->lists[WS_DEFAULT].push_back(entry);
  } else if (work->target >= 0) {
    work->lists[work->target].push_back(entry);
  } else {
    // Reached after a Locale has ended, or inside one whose name is not among the four: the font
    // is appended to each language list, behind what is there.
    for (int language : kLanguages) work->lists[language].push_back(entry);
  }
  return nullptr;
}

qn_sexp* qn_Locale(ws_work* work, qn_sexp* form) {
  const l_char* locale = get_symbol_field(as_pair(form)->car, LIT("locale"));
  if (locale == nullptr) return error_at(form, kErrInvalidParameter, "WritingStyle:Locale", str_value("locale is required"));
  // Only the first Locale does this split, and the copy must come before the clear. For Font A,
  // Locale ja with Font B, then Font C: A starts in the default list, moves to all four, B joins
  // ja, and C joins all four. The result is ja = A B C, the others A C, and an empty default list.
  if (!work->in_locale) {
    for (int language : kLanguages) work->lists[language] = work->lists[WS_DEFAULT];
    work->lists[WS_DEFAULT].clear();
    work->in_locale = true;
  }
  // Locale forms can nest through ws_loop, so the outer target is kept and put back: after a kr
  // inside a ja, further fonts go to ja again.
  int saved = work->target;
  work->target = text_is(locale, "ja") ? WS_JA
                 : text_is(locale, "tw") ? WS_TW
                 : text_is(locale, "cn") ? WS_CN
                 : text_is(locale, "kr") ? WS_KR
                                         : -1;
  qn_sexp* failure = ws_loop(work, as_pair(form)->cdr);
  work->target = saved;
  return failure;
}

// Runs the forms of a body, or of one Locale, in order and stops at the first failure. It calls
// qn_Locale, which calls it back for the inner forms; null means that all went well.
qn_sexp* ws_loop(ws_work* work, qn_sexp* list) {
  qn_sexp* cell = list;
  for (; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* element = as_pair(cell)->car;
    // Elements that are not lists, such as strings between the forms, are skipped without an
    // error.
    if (get_type(element) != SEXP_PAIR) continue;
    qn_sexp* head = as_pair(element)->car;
    if (get_type(head) != SEXP_SYMBOL) return error_at(element, kErrTypeMismatch, "WritingStyle:loop 1", element);
    qn_sexp* failure = nullptr;
    if (text_is(symbol_name(head), "Font"))
      failure = qn_Font(work, element);
    else if (text_is(symbol_name(head), "Locale"))
      failure = qn_Locale(work, element);
    else
      return error_at(element, kErrTypeMismatch, "WritingStyle:loop 2", element);
    if (failure != nullptr) return failure;
  }
  // The list may end in an error value instead of the empty list; that error becomes the result.
  // Another tail is ignored.
  if (get_type(cell) == SEXP_ERROR) return cell;
  return nullptr;
}

// The list in the style registry's form, ended by a null name; the names
// point into the work's entries, which outlive the copy new_ws makes.
std::vector<font_pri_name> fpn_list(std::vector<font_entry>& entries) {
  // Each item borrows its name from `entries`, so that vector must not grow or be destroyed while
  // the list is in use.
  std::vector<font_pri_name> list;
  for (font_entry& e : entries) list.push_back({e.name.data(), e.lcz0, e.lcz1, e.mask0, e.mask1, e.method});
  list.push_back({nullptr, kNoRange, kNoRange, -1, -1, 0});
  return list;
}

}  // namespace

QN_NATIVE(qn_WritingStyle) {
  const l_char* name = get_sf_attribute(attributes, LIT("stylename"));
  if (name == nullptr) return error_at(form, kErrInvalidParameter, "WritingStyle", str_value("stylename is required"));
  qn_sexp* body = qz_quote_trace(env, as_pair(form)->cdr, nullptr);
  if (is_error(body)) return body;
  // The body is worked through before the style is looked up, so a bad Font or Locale is reported
  // before a style is made or linked.
  ws_work work;
  if (qn_sexp* failure = ws_loop(&work, body)) return failure;
  lc_writing_style* style = get_ws(name);
  if (style == nullptr) {
    // These arrays and work.lists must both live until new_ws returns, since the arrays hold
    // pointers into the entries.
    std::vector<font_pri_name> lists[WS_LANGUAGES];
    for (int i = 0; i < WS_LANGUAGES; ++i) lists[i] = fpn_list(work.lists[i]);
    style = new_ws(name, lists[WS_DEFAULT].data(), lists[WS_JA].data(), lists[WS_TW].data(), lists[WS_CN].data(),
                   lists[WS_KR].data());
  } else if (get_type(as_pair(form)->cdr) == SEXP_PAIR) {
    // An existing style may be named again only to link it. A form with body elements ends here,
    // before either link is made.
    return error_at(form, kErrInvalidParameter, "WritingStyle", str_value("invalid stylename argment (Font)"));
  }
  // An unknown name is only noted at first, so a bad childof does not keep parentof from being
  // linked. The error comes at the end and undoes neither a new style nor a link already made.
  qn_sexp* missing = nullptr;
  if (const l_char* parent_name = get_sf_attribute(attributes, LIT("childof")); parent_name != nullptr) {
    lc_writing_style* parent = get_ws(parent_name);
    if (parent == nullptr) missing = form;
    else set_ws_child(parent, style);
  }
  if (const l_char* child_name = get_sf_attribute(attributes, LIT("parentof")); child_name != nullptr) {
    lc_writing_style* child = get_ws(child_name);
    if (child == nullptr) missing = form;
    else set_ws_child(style, child);
  }
  if (missing != nullptr)
    return error_at(form, kErrInvalidParameter, "WritingStyle", str_value("invalid stylename (parentof/childof)"));
  return nullptr;
}

void init_WritingStyle(qnisp_env* env) {
  init_wct();
  register_native(env, "WritingStyle", &qn_WritingStyle, 0, nullptr, 1, kFormLengthUnlimited);
}
