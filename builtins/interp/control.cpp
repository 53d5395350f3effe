// Naming, waiting for and closing interpreters, and GetQNIinfo.
#include "builtins/interp/registrars.h"
#include "builtins/registry/support.h"
#include "host/interp/interp.h"

namespace {

constexpr std::uint32_t kErrUndefinedIid = 0x80040501;

// Accepts an integer as it is and cuts a floating value toward zero, so 2.9 gives 2. For other
// types it returns false and leaves *out alone.
bool id_argument(qn_sexp* value, std::int64_t* out) {
  if (get_type(value) == SEXP_INTEGER) {
    *out = as_integer(value)->value;
    return true;
  }
  if (get_type(value) == SEXP_FLOATING) {
    *out = static_cast<std::int64_t>(as_floating(value)->value);
    return true;
  }
  return false;
}

qn_sexp* pair_of(const char* name, qn_sexp* value) { return List(n_get_symbol(name), value, kListEnd); }
qn_sexp* int_pair(const char* name, std::int64_t value) { return pair_of(name, get_integer(value, nullptr)); }

}  // namespace

QN_NATIVE(qn_CloseInterpreter) {
  std::int64_t id = 0;
  if (!id_argument(item(form, 1), &id)) return error_at(form, kErrTypeMismatch, "CloseInterpreter", nullptr);
  // An id of zero or less is passed over quietly and the result is nil, as it is after a real
  // close.
  if (id > 0) close_interpreter(static_cast<std::uint32_t>(id));
  return nullptr;
}

QN_NATIVE(qn_WaitInterpreter) {
  std::int64_t id = 0;
  if (!id_argument(item(form, 1), &id)) return error_at(form, kErrTypeMismatch, "WaitInterpreter", nullptr);
  // The test looks at the low 32 bits, the width an interpreter id has, so 2147483648 is refused
  // just as -1 is. An id of 0 passes, waits for nothing and returns nil.
  if (static_cast<std::int32_t>(id) < 0) return error_at(form, kErrInvalidParameter, "WaitInterpreter", nullptr);
  if (id > 0) wait_stop_interpreter(static_cast<std::uint32_t>(id));
  return nullptr;
}

QN_NATIVE(qn_GetIid) { return get_integer(get_my_iid(), nullptr); }

QN_NATIVE(qn_GetMainInterpreter) {
  int id = get_main_interpreter();
  // A negative id is how get_main_interpreter says that none is set. It becomes an error here so
  // that scripts don't receive it as an id.
  if (id < 0) return error_at(form, kErrNotFound, "GetMainInterpreter", str_value("undefined main interpreter"));
  return get_integer(id, nullptr);
}

// A negative id leaves the system without a main interpreter.
QN_NATIVE(qn_SetMainInterpreter) {
  std::int64_t id = 0;
  qn_sexp* argument = item(form, 1);
  if (!id_argument(argument, &id))
    return error_at(form, kErrTypeMismatch, "MainInterpreter", List(str_value("type missmatch"), argument, kListEnd));
  auto low = static_cast<std::int32_t>(id);
  // Negative values are folded into -1, the one value handed on for "no main interpreter", so -5
  // acts like -1. A nonzero result means the id was not accepted.
  if (set_main_interpreter(low < 0 ? -1 : low) != 0)
    return error_at(form, kErrNotFound, "MainInterpreter", str_value("undefined iid"));
  return nullptr;
}

// (GetQNIinfo iid): a snapshot of the interpreter (0: the caller's own).
QN_NATIVE(qn_GetQNIinfo) {
  qn_sexp* argument = item(form, 1);
  // Stricter than the other builtins here: id_argument is not used, so a floating id is a type
  // error.
  if (get_type(argument) != SEXP_INTEGER) return error_msg_at(form, kErrTypeMismatch, "GetQNIinfo", "type missmatch IID");
  qni_info info;
  // The values are copied into a local record first, and the list is then built from that copy and
  // not from the interpreter itself.
  if (get_qni_info(&info, static_cast<std::uint32_t>(as_integer(argument)->value)) != 0)
    return error_msg_at(form, kErrUndefinedIid, "GetQNIinfo", "undefined IID");
  GcScope scope("GetQNIinfo");
  // The result is a list headed by the symbol qni-info, followed by two-element lists such as (iid
  // 3). Scripts see these names, so renaming one changes what they can look up.
  qn_sexp* items[] = {
      n_get_symbol("qni-info"),
      int_pair("iid", info.id),
      int_pair("mode", info.state),
      int_pair("front-thread-id", info.reader_task),
      int_pair("relay-thread-id", info.evaluator_task),
      int_pair("connection-count", info.tick_count),
      int_pair("flags", info.flags),
      int_pair("open-timeout", info.permission_deadline),
      int_pair("ip", info.ip),
      int_pair("port", info.port),
      pair_of("hostname", n_get_string(info.host_name.c_str())),
      int_pair("connection-timeout", info.connection_timeout),
      int_pair("silent-timeout", info.silent_timeout),
      int_pair("delay-que-count", info.delay_count),
  };
  // The count comes from the array's size, so a new row needs no change here.
  return scope.keep(list_of(items, static_cast<int>(sizeof items / sizeof items[0])));
}

// Lengths count the function name: 2, 2 takes exactly one argument, and 1, 1 takes none.
void init_CloseInterpreter(qnisp_env* env) { register_native(env, "CloseInterpreter", &qn_CloseInterpreter, 1, nullptr, 2, 2); }
void init_WaitInterpreter(qnisp_env* env) { register_native(env, "WaitInterpreter", &qn_WaitInterpreter, 1, nullptr, 2, 2); }
void init_GetIid(qnisp_env* env) { register_native(env, "GetIid", &qn_GetIid, 1, nullptr, 1, 1); }
void init_GetMainInterpreter(qnisp_env* env) {
  register_native(env, "GetMainInterpreter", &qn_GetMainInterpreter, 1, nullptr, 1, 1);
}
void init_SetMainInterpreter(qnisp_env* env) {
  register_native(env, "SetMainInterpreter", &qn_SetMainInterpreter, 1, nullptr, 2, 2);
}
void init_GetQNIinfo(qnisp_env* env) { register_native(env, "GetQNIinfo", &qn_GetQNIinfo, 1, nullptr, 2, 2); }
