/*
 * Keeps the viewer's start parameters in the global view_param and moves them between that record
 * and the text of a parameter file. init_param_builtins registers natives in param_env, and each
 * recording native stores the argument of its form in one or two fields. Reading and recording are
 * separate steps: read_param_file and default_param_forms merely parse text into a (preference
 * FORM...) list, and the record changes when those forms are later evaluated in the registered
 * environment. param_status_text goes the other way and turns the record, the proxy settings and
 * the cache modes back into text, which write_private_file puts on disk.
 */
#include "app/shell/view_param.h"

#include "app/shell/shell.h"
#include "app/shell/startup_script.h"
#include "builtins/registry/support.h"
#include "host/interp/interp.h"
#include "host/interp/peer/peer_env.h"
#include "app/shell/host_paths.h"
#include "host/stream.h"
#include "lang/heap/gc_hooks.h"
#include "lang/host_values/host_values.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "store/control/rcache.h"
#include "text/html/tr_html.h"
#include "text/lang/tr_lang.h"
#include "viewer/radar/style/style_cache.h"
#include "viewer/resource/builtins/resource_builtins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

view_param_t view_param;
qnisp_env* param_env = nullptr;

namespace {

constexpr std::uint32_t kErrParamType = 0x80030806;
constexpr std::uint32_t kErrParamAttribute = 0x80040503;
constexpr std::int32_t kDefaultWindowSide = 400;

qn_sexp* type_error(qn_sexp* form, const char* name) {
  return error_at(form, kErrParamType, name, list(n_get_string("type missmatch")));
}

// A null text and a failed conversion both give the empty string, so callers cannot tell either
// from an empty text.
std::string utf8(const l_char* text) {
  const char* bytes = text != nullptr ? n_string(&utf8_cm, text) : nullptr;
  return bytes != nullptr ? bytes : "";
}

// The text is copied into a std::string before s_close, so the result does not depend on the
// stream's buffer.
std::string printed(qn_sexp* value, std::uint32_t flags) {
  stream* s = s_open_string_write(&utf8_cm);
  print_sexp(s, value, flags);
  const char* text = s_get_string(s);
  std::string out = text != nullptr ? text : "";
  s_close(s);
  return out;
}

// An integer, or a floating value truncated; false for anything else.
bool whole_number(qn_sexp* value, std::int32_t* out) {
  switch (get_type(value)) {
    case SEXP_INTEGER:
      *out = static_cast<std::int32_t>(as_integer(value)->value);
      return true;
    case SEXP_FLOATING:
      *out = static_cast<std::int32_t>(as_floating(value)->value);
      return true;
    default:
      return false;
  }
}

// The two stored forms are roots of the collector beside the viewer's own.
gc_hook g_previous_viewer_root = nullptr;
// Runs the hook that held the viewer root before this one, then marks the two stored forms. Both
// slots are null until their forms have been evaluated, hence the tests.
void gc_setup() {
  if (g_previous_viewer_root != nullptr) g_previous_viewer_root();
  if (view_param.initial_query != nullptr) gc_qz_sexp(view_param.initial_query);
  if (view_param.default_conditions != nullptr) gc_qz_sexp(view_param.default_conditions);
}

// Returns null once the form is stored, the string "ignore" when an earlier one is kept, or the
// error value. An error leaves the slot as it was, so a bad form does not lose the query already
// recorded.
qn_sexp* store_query(qnisp_env* env, qn_sexp* form, qn_sym_field* attributes, qn_sexp** slot, bool may_ignore) {
  // The attribute counts by being present, whatever its value. It has no effect while the slot is
  // still empty, so the first query is stored either way.
  if (may_ignore && *slot != nullptr && get_sf_attribute(attributes, LIT("dontoverwrite")) != nullptr)
    return n_get_string("ignore");
  qn_sexp* value = qz_quote_trace(env, item(form, 1), get_sf_attribute(attributes, LIT("type")));
  if (is_error(value)) return value;
  *slot = value;
  return nullptr;
}

QN_NATIVE(p_initial_query) { return store_query(env, form, attributes, &view_param.initial_query, true); }
// Passes false for may_ignore: a later default-conditions form replaces the earlier one even if it
// carries dontoverwrite.
QN_NATIVE(p_default_conditions) {
  return store_query(env, form, attributes, &view_param.default_conditions, false);
}
QN_NATIVE(p_get_initial_query) { return view_param.initial_query; }

// Never refuses a form: each side falls back by itself, so (window-size 600 "x") records 600 by
// 400. The arguments arrive unevaluated, which is why eval_kept is called here.
QN_NATIVE(p_window_size) {
  std::int32_t w = kDefaultWindowSide, h = kDefaultWindowSide;
  if (!whole_number(eval_kept(env, item(form, 1)), &w)) w = kDefaultWindowSide;
  if (!whole_number(eval_kept(env, item(form, 2)), &h)) h = kDefaultWindowSide;
  view_param.window_w = w;
  view_param.window_h = h;
  return nullptr;
}

QN_NATIVE(p_font_size) {
  // The attribute displaykey once stopped the whole program; a parameter
  // file must never do that, so it is refused like any other bad form.
  if (get_sf_attribute(attributes, LIT("displaykey")) != nullptr) return type_error(form, "font-size");
  // The size goes into a local first, so a refused form leaves the recorded size alone. A floating
  // 13.9 is recorded as 13.
  std::int32_t size = 0;
  if (!whole_number(eval_kept(env, item(form, 1)), &size)) return type_error(form, "font-size");
  view_param.font_size = size;
  return nullptr;
}

// Stands behind image-enhancement, overlay and indicate: the forms are accepted, their arguments
// are not evaluated and nothing is recorded.
QN_NATIVE(p_nothing) { return nullptr; }

QN_NATIVE(p_http_client) {
  qn_sexp* value = eval_kept(env, item(form, 1));
  // An error from the evaluation is handed on as it is; otherwise the type error below would hide
  // its cause.
  if (is_error(value)) return value;
  if (get_type(value) != SEXP_STRING) return type_error(form, "set-http-client");
  view_param.http_client = utf8(as_string(value)->text);
  return nullptr;
}

// Answers with the forms of the file as it is on disk now, not with the values held in view_param.
QN_NATIVE(p_resource_status) { return read_param_file(); }

// Takes integers alone, unlike font-size, which also truncates a floating value. The argument is
// already evaluated, as the table asks for it.
QN_NATIVE(p_dqz_pixels) {
  qn_sexp* value = item(form, 1);
  if (get_type(value) != SEXP_INTEGER) return type_error(form, "default-dqz-pixels");
  view_param.dqz_pixels = static_cast<std::int32_t>(as_integer(value)->value);
  return nullptr;
}

// An interpreter working for a peer is refused, so a remote caller cannot rewrite the local
// parameter file.
QN_NATIVE(p_set_status) {
  if (serves_peer(get_my_qni())) return not_allowed_for_peer(form, "qv-set-status");
  write_private_file(param_file_path(), param_status_text());
  return nullptr;
}

QN_NATIVE(p_reset_status) {
  if (serves_peer(get_my_qni())) return not_allowed_for_peer(form, "qv-reset-status");
  // The file has to be written before the start-up script runs again, so that the script finds the
  // default forms in it. view_param is not cleared here: a field the default text has no form for,
  // such as theme, is not reset by this function.
  write_private_file(param_file_path(), param_default_text(server_base_url(shell_launch())));
  loading_file("local");
  return nullptr;
}

// The read bit is tested first and decides alone. With flags 0x4 the resource cache (0x4, 0x8)
// gives "w" and the routing cache (0x1, 0x2) gives "off"; with 15 both give "r/w".
const char* mode_word(std::uint32_t flags, std::uint32_t write_bit, std::uint32_t read_bit) {
  if ((flags & read_bit) != 0) return "r/w";
  if ((flags & write_bit) != 0) return "w";
  return "off";
}

// The flag word with one cache's mode applied; false for an unknown word.
bool apply_mode(const l_char* word, std::uint32_t write_bit, std::uint32_t read_bit, std::uint32_t* flags) {
  // A missing attribute is no error: that cache keeps its present mode.
  if (word == nullptr) return true;
  // Only the two bits of the named cache change. Starting from 15, the word "w" for the resource
  // cache gives (15 | 0x4) & ~0x8 = 7, which leaves routing at "r/w".
  if (text_is(word, "off")) {
    *flags &= ~(write_bit | read_bit);
  } else if (text_is(word, "w")) {
    *flags = (*flags | write_bit) & ~read_bit;
  } else if (text_is(word, "r/w")) {
    *flags |= write_bit | read_bit;
  } else {
    return false;
  }
  return true;
}

QN_NATIVE(p_set_cache) {
  if (serves_peer(get_my_qni())) return not_allowed_for_peer(form, "qv-set-cache");
  // Both words are applied to this local copy, and enable_rcache is reached only if both are
  // valid. A bad routing word therefore does not leave the resource mode changed on its own.
  std::uint32_t flags = get_rcache_flags();
  if (!apply_mode(get_sf_attribute(attributes, LIT("resource")), 0x4, 0x8, &flags) ||
      !apply_mode(get_sf_attribute(attributes, LIT("routing")), 0x1, 0x2, &flags))
    return error_at(form, kErrParamAttribute, "qv-set-cache", list(n_get_string("invalid attribute")));
  enable_rcache(flags);
  return nullptr;
}

QN_NATIVE(p_get_cache) {
  std::uint32_t flags = get_rcache_flags();
  return list(n_get_symbol("cache"), list(n_get_symbol("routing"), n_get_string(mode_word(flags, 0x1, 0x2))),
              list(n_get_symbol("resource"), n_get_string(mode_word(flags, 0x4, 0x8))));
}

QN_NATIVE(p_lang) {
  qn_sexp* value = item(form, 1);
  if (get_type(value) == SEXP_SYMBOL) {
    view_param.lang = utf8(as_symbol(value)->name);
  } else if (get_type(value) == SEXP_STRING) {
    view_param.lang = utf8(as_string(value)->text);
  } else {
    return type_error(form, "lang");
  }
  // Marks the language as chosen, so that param_status_text does not put "ja" in its place, even
  // when the text given is empty.
  view_param.lang_set = true;
  return nullptr;
}

// A string argument stored in a text field, or the type error named `name`.
qn_sexp* store_text(qn_sexp* form, const char* name, std::string* field) {
  qn_sexp* value = item(form, 1);
  if (get_type(value) != SEXP_STRING) return type_error(form, name);
  *field = utf8(as_string(value)->text);
  return nullptr;
}

QN_NATIVE(p_theme) { return store_text(form, "theme", &view_param.theme); }
QN_NATIVE(p_start_point) { return store_text(form, "start-point-URL", &view_param.start_point_url); }

// Both arguments are checked before either field is written, so a refused form cannot pair a new
// host with an old port.
QN_NATIVE(p_gateway) {
  qn_sexp* host = item(form, 1);
  qn_sexp* port = item(form, 2);
  std::int32_t number = 0;
  if (get_type(host) != SEXP_STRING) return type_error(form, "gateway");
  if (get_type(port) == SEXP_INTEGER) {
    number = static_cast<std::int32_t>(as_integer(port)->value);
  } else if (get_type(port) == SEXP_STRING) {
    // strtol reads the leading digits: "8080x" gives 8080, and a text that starts with no number
    // gives 0.
    number = static_cast<std::int32_t>(std::strtol(utf8(as_string(port)->text).c_str(), nullptr, 10));
  } else {
    return type_error(form, "gateway");
  }
  view_param.gateway = utf8(as_string(host)->text);
  view_param.gateway_port = number;
  return nullptr;
}

// Special builtins get their arguments unevaluated (0), the others
// evaluated (1); lengths count the head.
struct param_builtin {
  const char* name;
  qn_native_func native;
  int evaluated;
  int min_length, max_length;
};
// The form (window-size 600 400) has length 3, so 3, 3 means exactly two arguments; overlay takes
// from 2 to 254. An entry marked 0 must have a native that evaluates its arguments itself or wants
// them as written.
constexpr param_builtin kBuiltins[] = {
    {"initial-query", &p_initial_query, 0, 2, 2},
    {"default-conditions", &p_default_conditions, 0, 2, 2},
    {"get-initial-query", &p_get_initial_query, 0, 1, 1},
    {"window-size", &p_window_size, 0, 3, 3},
    {"font-size", &p_font_size, 0, 2, 2},
    {"image-enhancement", &p_nothing, 0, 3, 3},
    {"overlay", &p_nothing, 0, 3, 255},
    {"http-client", &p_http_client, 0, 2, 2},
    {"qv-resource-status", &p_resource_status, 1, 1, 1},
    {"default-dqz-pixels", &p_dqz_pixels, 1, 2, 2},
    {"qv-set-status", &p_set_status, 1, 1, 1},
    {"qv-reset-status", &p_reset_status, 1, 1, 1},
    {"qv-set-cache", &p_set_cache, 1, 1, 1},
    {"qv-get-cache", &p_get_cache, 1, 1, 1},
    {"lang", &p_lang, 1, 2, 2},
    {"theme", &p_theme, 1, 2, 2},
    {"start-point-URL", &p_start_point, 1, 2, 2},
    {"gateway", &p_gateway, 1, 3, 3},
};

// The first error value anywhere in a form read (the reader leaves one
// where the text was damaged), or null. The file is bounded, so the walk is.
qn_sexp* first_error_in(qn_sexp* form) {
  // An explicit stack replaces recursion, so deep nesting or a long list does not use up the call
  // stack.
  std::vector<qn_sexp*> pending{form};
  while (!pending.empty()) {
    qn_sexp* v = pending.back();
    pending.pop_back();
    if (get_type(v) == SEXP_ERROR) return v;
    if (get_type(v) == SEXP_PAIR) {
      // The cdr goes in beneath the car, so the car is visited first and the error returned is the
      // earliest in reading order.
      pending.push_back(as_pair(v)->cdr);
      pending.push_back(as_pair(v)->car);
    }
  }
  return nullptr;
}

// Every form of a text or file; an error value for the first bad one.
qn_sexp* read_forms(stream* input, const char* name) {
  qn_sexp* forms = n_init_parse(input, name, name);
  gc_set(forms, &gc_qz_sexp);
  qn_sexp* head = cons(n_get_symbol("preference"), nullptr);
  gc_set(head, &gc_qz_sexp);
  qn_sexp* tail = head;
  for (qn_sexp* cell = forms; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* form = as_pair(cell)->car;
    if (qn_sexp* error = first_error_in(form)) return error;
    // Appending at the tail keeps the order of the text, which matters because a later form can
    // overwrite what an earlier one recorded. Each new cell is linked at once and so hangs from
    // head, which was handed to gc_set above.
    as_pair(tail)->cdr = cons(form, nullptr);
    tail = as_pair(tail)->cdr;
  }
  return head;
}

// The message promises the defaults, so a caller must return default_param_forms() right after it.
void report(const char* what, const std::string& path) {
  std::fprintf(stderr, "daviri.param: %s (%s); the default parameters stand in for it\n", what, path.c_str());
}

// Writes nothing when the mode is not a string or is "NoProxy". Otherwise the mode comes first,
// and "QNoHTTP" needs no more than its type.
void append_proxy_lines(std::string* out) {
  qn_sexp* info = get_proxyinfo();
  qn_sexp* mode = get_el(info, 1);
  if (get_type(mode) != SEXP_STRING) return;
  std::string word = utf8(as_string(mode)->text);
  if (word == "NoProxy") return;
  if (word == "QNoHTTP") {
    *out += "<SetProxy type=\"" + word + "\"/>\n";
    return;
  }
  qn_sexp* server = get_el(info, 2);
  qn_sexp* port = get_el(info, 3);
  // A server that is not a string is written as empty, and a port that is not an integer as 0.
  std::string server_text = get_type(server) == SEXP_STRING ? utf8(as_string(server)->text) : "";
  long long port_number = get_type(port) == SEXP_INTEGER ? static_cast<long long>(as_integer(port)->value) : 0;
  *out += "<SetProxy type=\"" + word + "\" server=\"" + server_text + "\" port=\"" + std::to_string(port_number) +
          "\"/>\n";
  // What follows the port is a list of (type, host) entries, each written as a line of its own
  // with direct=. An entry without two strings is skipped and the rest still follow.
  for (qn_sexp* cell = rest_after(info, 3); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* entry = as_pair(cell)->car;
    qn_sexp* type = get_el(entry, 1);
    qn_sexp* host = get_el(entry, 2);
    if (get_type(type) != SEXP_STRING || get_type(host) != SEXP_STRING) continue;
    *out += "<SetProxy type=\"" + utf8(as_string(type)->text) + "\" direct=\"" + utf8(as_string(host)->text) +
            "\"/>\n";
  }
}

}  // namespace

// The name is joined without a separator, so the preference path has to end in "/".
std::string param_file_path() { return std::string(get_preference_path()) + "daviri.param"; }

// The two query slots become null as well, so gc_setup no longer marks the old forms.
void reset_view_param() { view_param = view_param_t{}; }

std::string param_status_text() {
  std::string out;
  out += "<?qn version=\"0.1\" encoding=\"UTF-8\"?>\n";
  out += "<Env0 type=\"raw\">\n";
  out += "<Define> ^qz-ns " + metadata_url() + "\n";
  out += "</Define>\n";
  out += "</Env0>\n\n";
  out += "<qv-resource rid=\"4\">\n";
  append_proxy_lines(&out);
  std::uint32_t flags = get_rcache_flags();
  out += std::string("<qv-set-cache routing=\"") + mode_word(flags, 0x1, 0x2) + "\" resource = \"" +
         mode_word(flags, 0x4, 0x8) + "\"/>\n";
  out += "<initial-query type=\"direct\">\n" + printed(view_param.initial_query, 129) + "\n</initial-query>\n";
  out += "<window-size>" + std::to_string(view_param.window_w) + " " + std::to_string(view_param.window_h) +
         " </window-size>\n";
  // Writing the text also changes the record: from here on "ja" counts as the language set.
  if (!view_param.lang_set) {
    view_param.lang = "ja";
    view_param.lang_set = true;
  }
  out += "<lang> " + view_param.lang + " </lang>\n";
  out += "<theme> ^\"" + view_param.theme + "\" </theme>\n";
  out += "<default-conditions>\n" + printed(view_param.default_conditions, 129) + "\n</default-conditions>\n";
  out += "<start-point-URL> " + view_param.start_point_url + " </start-point-URL>\n";
  std::string port = std::to_string(view_param.gateway_port);
  // An empty host is written as ^"" to keep its place before the port. Left out, the port would be
  // the form's single argument, and gateway requires two.
  if (view_param.gateway.empty()) {
    out += "<gateway> ^\"\" " + port + " </gateway>\n";
  } else {
    out += "<gateway> " + view_param.gateway + " " + port + " </gateway>\n";
  }
  out += "</qv-resource>\n\n";
  return out;
}

std::string param_default_text(const std::string& server_base) {
  std::string out;
  out += "\n";
  out += "<?qn version=\"0.1\" encoding=\"UTF-8\"?>\n";
  out += "\n";
  out += "<Env0 type=\"raw\">\n";
  out += "\t<Define> ^qz-ns " + server_base + "/qz_metadata\n";
  out += "\t</Define>\n";
  out += "</Env0>\n";
  out += "\n\n";
  // The id must stay the one under which init_param_builtins installs the environment, since that
  // is where these builtins are found.
  out += "<qv-resource rid=\"4\">\n";
  out += "\n";
  out += "\t([initial-query type=\"direct\"] (OR\n";
  out += "\t\t(URL \"" + server_base + "/world/00.crd\")\n";
  out += "\t\t($ (qz-template1 () \"base\" \"W3C-DTF\" 'now 'now ))))\n";
  out += "\n";
  out += "\t(window-size 600 400)\n";
  out += "\t(font-size 13)\n";
  out += "\t(image-enhancement 1 1)\n";
  out += "\n";
  out += "\t(http-client \"netscape\")\n";
  out += "\n\n";
  out += "</qv-resource>\n";
  out += "\n\n\n\n";
  return out;
}

bool write_private_file(const std::string& path, const std::string& text) {
  std::string folder = path.substr(0, path.rfind('/'));
  // Makes the last folder of the path only; its parents must exist. A folder already there is
  // accepted and keeps its mode.
  if (!folder.empty() && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "cannot make the folder %s: %s\n", folder.c_str(), std::strerror(errno));
    return false;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open the file %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // The mode given to open applies only to a file it creates. This call narrows an existing file
  // too, before any text is written into it.
  fchmod(fd, 0600);
  std::size_t done = 0;
  // write may take only part of the text: after 1000 of 1500 bytes the next turn offers the
  // remaining 500. An interrupted call is repeated, and a result of 0 counts as failure so that
  // the loop cannot run forever.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "cannot write the file %s: %s\n", path.c_str(), std::strerror(errno));
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return true;
}

qn_sexp* default_param_forms() {
  // The server base comes from the launch request, so set_shell_launch has to come first. The
  // stream reads from this local text and is closed before the text goes away.
  std::string text = param_default_text(server_base_url(shell_launch()));
  stream* input = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* forms = read_forms(input, "daviri default parameters");
  s_close(input);
  return forms;
}

qn_sexp* read_param_file() {
  std::string path = param_file_path();
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return list(n_get_symbol("preference"));
  // Checked before the file is opened, because opening something like a named pipe could block the
  // start.
  if (!S_ISREG(info.st_mode)) {
    report("not a plain file", path);
    return default_param_forms();
  }
  // A file of exactly 1048576 bytes is still read.
  if (info.st_size > kParamFileLimit) {
    report("too long", path);
    return default_param_forms();
  }
  stream* input = s_open_file(path.c_str(), O_RDONLY, 0);
  // The file can vanish or be unreadable even though stat succeeded; that is treated like a
  // missing file, without a report.
  if (input == nullptr) return list(n_get_symbol("preference"));
  qn_sexp* forms = read_forms(input, "daviri parameter file");
  s_close(input);
  // One damaged form replaces the whole file by the defaults; the two are never mixed.
  if (get_type(forms) == SEXP_ERROR) {
    std::string why = "damaged: " + printed(forms, 0);
    report(why.c_str(), path);
    return default_param_forms();
  }
  return forms;
}

void init_init() {
  // param_env is the mark for both functions. If init_param_builtins has already run by itself,
  // this returns at once and the text layout and style cache are not started from here.
  if (param_env != nullptr) return;
  init_param_builtins();
  init_text_render();
  init_tr_html();
  init_style();
}

void init_param_builtins() {
  if (param_env != nullptr) return;
  param_env = new_env(nullptr);
  for (const param_builtin& b : kBuiltins)
    register_native(param_env, b.name, b.native, b.evaluated, nullptr, b.min_length, b.max_length);
  register_native(Env0, "indicate", &p_nothing, 0, nullptr, 3, 3);
  // Forms of resource id 4 get an environment of their own, built over param_env and Env0, rather
  // than param_env itself.
  qnisp_env* resource_env = new_env(new_env_pair(param_env, Env0));
  set_env(resource_env, LIT("param-env"), get_env(param_env));
  // The start-up script evaluates the parameter file's forms here.
  set_env(Env0, LIT("qv-param-env"), get_env(resource_env));
  set_qv_sp_resource(4, resource_env);
  // The old hook must be fetched before the new one is set. In the other order gc_setup would be
  // saved as its own predecessor and call itself without end; the param_env test above prevents
  // the same on a second call.
  g_previous_viewer_root = gc_get_root(gc_root::viewer);
  gc_set_root(gc_root::viewer, &gc_setup);
}
