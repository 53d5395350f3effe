// SetLogCondition, SetLogPath and GetLog: QN's hold on the log system.
#include "builtins/log/registrars.h"

#include "builtins/file/file_text.h"
#include "builtins/registry/support.h"
#include "host/calllock/call_lock.h"
#include "host/interp/interp.h"
#include "host/log/log_condition_parse.h"
#include "host/log/log_save.h"
#include "host/log/log_system.h"
#include "host/machine.h"
#include "runtime/system/report.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr std::uint32_t kErrSetLogPathType = 0x80030806;

bool head_is(qn_sexp* list, const char* name) {
  if (get_type(list) != SEXP_PAIR) return false;
  qn_sexp* head = as_pair(list)->car;
  return raw_type(head) == SEXP_SYMBOL && text_is(as_symbol(head)->name, name);
}

// Reset: the file is made empty (created 0600 when missing).
qn_sexp* reset_file(qn_sexp* item) {
  const l_char* file = get_symbol_field(as_pair(item)->car, LIT("file"));
  if (file == nullptr) return nullptr;
  std::string path = n_string(&utf8_cm, file);
  if (!log_save_path_allowed(path))
    return error_at(item, kErrLogCondition, "SetLogCondition",
                    List(n_get_string("log condition reset file"), item, kListEnd));
  std::string expanded = expand_log_path(path, nullptr, get_preference_path());
  int fd = ::open(expanded.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  return nullptr;
}

}  // namespace

QN_NATIVE(qn_SetLogCondition) {
  qn_sexp* body = qz_quote_trace(env, rest_after(form, 0), get_sf_attribute(attributes, LIT("type")));
  if (is_error(body)) return body;
  gc_set(body, &gc_qz_sexp);
  std::vector<log_condition> conditions;
  for (qn_sexp* cell = body; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* item = as_pair(cell)->car;
    if (head_is(item, "Condition")) {
      log_condition condition;
      if (qn_sexp* error = parse_log_condition(item, &condition)) {
        std::fputs("get_log_cond err\n", stderr);
        set_log_conditions({});
        return error;
      }
      conditions.push_back(std::move(condition));
    } else if (head_is(item, "Reset")) {
      if (qn_sexp* error = reset_file(item)) {
        set_log_conditions({});
        return error;
      }
    }
  }
  set_log_conditions(std::move(conditions));
  log_printf(LOG_MESSAGE, LOG_QN, nullptr, "Launch up the Log system");
  return nullptr;
}

QN_NATIVE(qn_SetLogPath) {
  qn_sexp* path = item(form, 1);
  qn_sexp* size = item(form, 2);
  qn_sexp* count = item(form, 3);
  if (get_type(path) != SEXP_STRING || get_type(size) != SEXP_INTEGER || get_type(count) != SEXP_INTEGER)
    return error_at(form, kErrSetLogPathType, "SetLogPath", nullptr);
  std::string text = n_string(&utf8_cm, as_string(path)->text);
  if (!log_save_path_allowed(text))
    return error_at(form, kErrLogCondition, "SetLogPath",
                    List(n_get_string("log path outside the preferences folder"), path, kListEnd));
  set_log_path(text, static_cast<std::int32_t>(as_integer(size)->value),
               static_cast<std::int32_t>(as_integer(count)->value));
  return nullptr;
}

QN_NATIVE(qn_GetLog) {
  // A caller of this process (no peer, or a peer of the machine itself) is
  // local; a network caller gets only entries whose wait action names it.
  qn_interpreter* self = get_my_qni();
  // Interpreters keep the peer's address in host order; wait actions keep
  // theirs in network order, as the dotted text reads.
  std::uint32_t peer = self != nullptr && self->peer_address != 0 ? htonl(self->peer_address) : 0;
  std::vector<log_entry> taken = take_waiting_log_entries(peer, peer == 0);
  qn_sexp* result = nullptr;
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    result = cons(log_entry_form(*it), result);
    gc_set(result, &gc_qz_sexp);
  }
  return result;
}

void init_SetLogPath(qnisp_env* env) { register_native(env, "SetLogPath", &qn_SetLogPath, 1, nullptr, 4, 4); }

void init_log_builtins(qnisp_env* env0, qnisp_env* env1) {
  // Log files shared between machines are written under call locks.
  init_call_lock();
  register_native(env0, "GetLog", &qn_GetLog, 1, nullptr, 1, 1);
  register_native(env1, "SetLogCondition", &qn_SetLogCondition, 0, nullptr, 1, kFormLengthUnlimited);
  init_log_relay(env1);
  init_log_agent(env1);
}
