/*
 * Evaluates QN text for the binding tests and picks ids out of the printed results. A test body
 * goes through run(), builds its environment with inside_window() and passes it to run_qn(), whose
 * output number_after() then searches.
 */
#include "tests/toolkit/bindings/bindings_support.h"

#include "host/stream.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/views/align_view.h"

namespace bindings_test {

std::string run_qn(const std::string& text, qnisp_env* env) {
  GcScope scope("bindings test");
  if (env == nullptr) env = new_env(vobj_env);
  stream* out = s_open_string_write(&utf8_cm);
  eval_text(env, text.c_str(), "test.qn", out);
  const char* printed = s_get_string(out);
  // The text is copied before the stream that supplied it is closed.
  std::string result = printed != nullptr ? printed : "";
  s_close(out);
  while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
  return result;
}

qnisp_env* inside_window() {
  VWindow* w = toolkit_qt_test::new_window();
  VObject* column = toolkit_qt_test::create(&VVAlignView::internal_new, VT_VALIGN_VIEW, w);
  qnisp_env* env = new_env(vobj_env);
  env_note_escape(env);
  // The parent is bound as an object id, not as a pointer.
  set_env(env, to_l_string(std_cm, "__parent"), get_integer(vobj_id_of(column), nullptr));
  return env;
}

bool run(const std::function<void()>& body) {
  return toolkit_qt_test::run([&] {
    init_vobj_function();
    body();
  });
}

// Everything up to the first digit is skipped, a minus sign included: "(id 12)" with the key "(id"
// gives 12. A missing key and a key with no digit after it both give -1.
long number_after(const std::string& text, const std::string& key) {
  std::size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  at += key.size();
  while (at < text.size() && (text[at] < '0' || text[at] > '9')) ++at;
  long v = 0;
  bool any = false;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    v = v * 10 + (text[at++] - '0');
    any = true;
  }
  return any ? v : -1;
}

}  // namespace bindings_test
