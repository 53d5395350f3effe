// What the start-up script asks of the shell: the world map of the data
// server the launch names, and whether that server answers at all, so that
// the main window can say so instead of staying blank.
#include "app/shell/shell.h"
#include "app/shell/view_param.h"
#include "app/shell/about_setup.h"
#include "builtins/registry/support.h"
#include "host/stream.h"
#include "host/tcp.h"
#include "lang/printer/print.h"
#include "toolkit/bindings/vobj_env.h"

#include <cstring>

namespace {

constexpr int kServerCheckMs = 3000;

QN_NATIVE(s_world_map_url) { return n_get_string(world_map_url().c_str()); }

// Nil when the data server accepts a connection, else the text for the user.
QN_NATIVE(s_server_check) {
  const launch_request& r = shell_launch();
  int error = 0;
  TcpEndpoint* endpoint = tcp_connect(&error, r.server_host.c_str(), 0, static_cast<std::uint16_t>(r.server_port),
                                      nullptr, nullptr, kServerCheckMs);
  if (endpoint != nullptr) {
    delete endpoint;
    return nullptr;
  }
  std::string text = "The data server does not answer: " + world_map_url();
  std::fprintf(stderr, "%s\n", text.c_str());
  return n_get_string(text.c_str());
}

std::string printed(qn_sexp* value) {
  stream* out = s_open_string_write(&utf8_cm);
  print_sexp(out, value, 0);
  const char* text = s_get_string(out);
  std::string copy = text != nullptr ? text : "";
  s_close(out);
  return copy;
}

// The text in lines of at most `width` characters, broken at blanks (the
// printed error's own line breaks kept), at most `lines` of them: a long
// error never widens the window past the map's size.
std::string wrapped(const std::string& text, std::size_t width, int lines) {
  std::string out, line;
  int count = 0;
  auto flush = [&] {
    if (count < lines) out += (count > 0 ? "\n" : "") + line;
    else if (count == lines) out += " ...";
    ++count;
    line.clear();
  };
  std::string word;
  auto place = [&] {
    while (word.size() > width) {
      if (!line.empty()) flush();
      line = word.substr(0, width);
      word.erase(0, width);
      flush();
    }
    if (!line.empty() && line.size() + 1 + word.size() > width) flush();
    if (!word.empty()) line += (line.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      place();
      if (c == '\n' && !line.empty()) flush();
    } else {
      word.push_back(c);
    }
  }
  place();
  if (!line.empty()) flush();
  return out;
}

constexpr std::size_t kMessageWidth = 72;
constexpr int kMessageLines = 12;

// A static text creator evaluated where the caller's child forms are, so
// that it lands in the caller's container.
qn_sexp* message_here(qnisp_env* env, const std::string& text) {
  qn_sexp* head = n_get_symbol("VStaticText");
  set_attribute(head, LIT("name"), LIT("map-message"));
  set_attribute(head, LIT("min_size"), LIT("600,400"));
  std::string shown = wrapped(text, kMessageWidth, kMessageLines);
  set_attribute(head, LIT("descriptor"), to_l_string(&utf8_cm, shown.c_str()));
  return eval(env, list(head));
}

// (qv-map-part PROBLEM FORM): PROBLEM a text says why there is no map, and
// is shown instead; otherwise FORM makes the map part, and when it fails
// its error is shown. The window always gets something to show.
QN_NATIVE(s_map_part) {
  qn_sexp* problem = eval_kept(env, item(form, 1));
  if (get_type(problem) == SEXP_STRING) {
    const char* bytes = n_string(&utf8_cm, as_string(problem)->text);
    return message_here(env, bytes != nullptr ? bytes : "");
  }
  qn_sexp* made = eval_kept(env, item(form, 2));
  if (get_type(made) != SEXP_ERROR) return made;
  std::string text = "The map frame could not be made: " + printed(made);
  std::fprintf(stderr, "%s\n", text.c_str());
  return message_here(env, text);
}

// The forms of (preference FORM...) each evaluated in a child of Env0;
// the number that failed, each reported.
int evaluate_preferences(qn_sexp* preferences) {
  int failed = 0;
  for (qn_sexp* cell = cdr(preferences); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    GcScope step("qv-load-parameters form");
    qn_sexp* value = eval(new_env(Env0), as_pair(cell)->car);
    if (get_type(value) == SEXP_ERROR) {
      ++failed;
      std::fprintf(stderr, "daviri.param: a form failed: %s\n", printed(value).c_str());
    }
  }
  return failed;
}

// (qv-load-parameters): the parameter file evaluated; when any of its forms
// fails, the parameters go back to the defaults, which are evaluated
// instead. The file is never written here. Returns the forms used.
QN_NATIVE(s_load_parameters) {
  qn_sexp* forms = read_param_file();
  gc_set(forms, &gc_qz_sexp);
  if (evaluate_preferences(forms) == 0) return forms;
  std::fprintf(stderr, "daviri.param: the default parameters stand in for the file\n");
  reset_view_param();
  qn_sexp* defaults = default_param_forms();
  gc_set(defaults, &gc_qz_sexp);
  evaluate_preferences(defaults);
  return defaults;
}

}  // namespace

void init_shell_builtins() {
  register_native(Env0, "qv-load-parameters", &s_load_parameters, 1, nullptr, 1, 1);
  register_native(vobj_env, "qv-map-part", &s_map_part, 0, nullptr, 3, 3);
  register_native(Env0, "qv-world-map-url", &s_world_map_url, 1, nullptr, 1, 1);
  register_native(Env0, "qv-server-check", &s_server_check, 1, nullptr, 1, 1);
  init_about_setup();
}
