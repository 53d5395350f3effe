// PrintChain: chained printing. Standard output and standard error of
// this process can be chain streams forwarding what is written to them to
// the peer of an interpreter, as (PrintChain "o" raw) and (PrintChain "e"
// raw) forms; the peer's PrintChain prints them (or forwards them again).
#include "builtins/print/interp_link.h"
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"
#include "host/stream.h"
#include "host/stream_kind.h"

#include <vector>

namespace {

qn_sexp* access_error(qn_sexp* form) {
  return error_at(form, kErrAccessStream, "PrintChain", str_value("access stream"));
}

bool is_chain(stream* s) {
  const s_table* kind = s_get_kind(s);
  return kind != nullptr && kind->letter == 'c';
}

// ([PrintChain sync=entry]) chains both standard streams to the calling
// interpreter when the caller is its evaluator task; sync=exit flushes them.
qn_sexp* sync(qn_sym_field* attributes) {
  const l_char* how = get_sf_attribute(attributes, LIT("sync"));
  if (text_is(how, "entry")) {
    const print_interp_link* link = get_print_interp_link();
    int iid = link != nullptr && link->evaluator_iid != nullptr ? link->evaluator_iid() : -1;
    if (iid >= 0) {
      stream* out = s_open_chain(iid, 'o');
      stream* err = s_open_chain(iid, 'e');
      if (out != nullptr) s_stdout = out;
      if (err != nullptr) s_stderr = err;
    }
  } else if (text_is(how, "exit")) {
    s_flush(s_stdout);
    s_flush(s_stderr);
  }
  return nullptr;
}

// The text of a piece: 32-bit codes, most significant byte first; a last
// group of fewer than four bytes is dropped, and so are zero codes.
std::vector<l_char> decode_piece(const unsigned char* bytes, std::int32_t length) {
  std::vector<l_char> text;
  for (std::int32_t i = 0; i + 4 <= length; i += 4) {
    auto code = static_cast<std::uint32_t>(bytes[i]) << 24 | static_cast<std::uint32_t>(bytes[i + 1]) << 16 |
                static_cast<std::uint32_t>(bytes[i + 2]) << 8 | bytes[i + 3];
    if (code != 0) text.push_back(static_cast<l_char>(code));
  }
  text.push_back(0);
  return text;
}

}  // namespace

QN_NATIVE(qn_PrintChain) {
  int count = argument_count(form);
  if (count == 0) return sync(attributes);
  qn_sexp* channel = item(form, 1);
  qn_sexp* raw = item(form, 2);
  if (count != 2 || get_type(channel) != SEXP_STRING || get_type(raw) != SEXP_RAW)
    return error_at(form, kErrTypeMismatch, "PrintChain", str_value("type missmatch"));
  const l_char* name = as_string(channel)->text;
  stream* out = text_is(name, "o") ? s_stdout : text_is(name, "e") ? s_stderr : nullptr;
  if (!text_is(name, "o") && !text_is(name, "e"))
    return error_at(form, kErrInvalidParameter, "PrintChain", str_value("invalid parameter"));
  if (out == nullptr || s_exist(out) == 0) return access_error(form);
  std::int32_t length = as_raw(raw)->length;
  if (is_chain(out)) {
    if (length > 0 && s_write(out, as_raw(raw)->data, length) != length) return access_error(form);
  } else {
    std::vector<l_char> text = decode_piece(as_raw(raw)->data, length);
    if (s_printf(out, "%ls", text.data()) < 0) return access_error(form);
  }
  return get_integer(length, nullptr);
}

void init_PrintChain(qnisp_env* env) { register_native(env, "PrintChain", &qn_PrintChain, 1, nullptr, 1, 3); }
