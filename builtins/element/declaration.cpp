// The document declaration <?xml ...?> and <?qn ...?>: acts only on the
// reader task of the interpreter whose own input it was read from. It
// switches that reader's encoding, and its stdout and stderr attributes
// redirect the standard output and error of the forms that interpreter
// evaluates (what PrintStd and the like print): "chain" to a new chain
// stream, whose text goes to the interpreter's peer as PrintChain
// requests, any other value to the stream the declaration came from,
// which also takes the interpreter's output and error slots. The
// process's standard streams are never touched, so a peer's declaration
// changes only what its own interpreter's forms print, and the
// redirection ends with that interpreter.
//
// The interpreter's replies never go to the chain stream: it forwards what
// is written on it to this very interpreter, which would write it to its
// output again, round and round.
#include "builtins/element/declaration.h"

#include "builtins/element/registrars.h"
#include "builtins/registry/support.h"
#include "host/interp/interp.h"
#include "lang/reader/lex.h"
#include "lang/reader/read_context.h"
#include "runtime/scheduler/task.h"

namespace {

code_manager* named_cm(const l_char* name) {
  code_manager* cm = name != nullptr ? search_cm(n_string(std_cm, name)) : nullptr;
  return cm != nullptr ? cm : std_cm;
}

// Puts `fresh` in one of the interpreter's output slots; the stream it
// replaces is closed unless something else still uses it.
void replace_stream(qn_interpreter* qni, stream** slot, stream* other_slot, stream* fresh) {
  if (fresh == nullptr) return;
  lock_qni_out(qni);
  stream* old = *slot;
  *slot = fresh;
  unlock_qni_out(qni);
  if (old == nullptr || old == fresh || old == qni->input || old == other_slot) return;
  if (old == s_stdin || old == s_stdout || old == s_stderr) return;
  s_close_queue(old);
}

stream* redirection(qn_interpreter* qni, const l_char* value) { return text_is(value, "chain") ? nullptr : qni->input; }

// Sets the interpreter's standard output or error ('o' or 'e'); a chain
// stream it had before for that channel is closed.
void redirect_standard(qn_interpreter* qni, int channel, const l_char* value) {
  stream** slot = channel == 'o' ? &qni->std_out : &qni->std_err;
  stream* other = channel == 'o' ? qni->std_err : qni->std_out;
  stream* fresh = text_is(value, "chain") ? s_open_chain(static_cast<int>(qni->id), channel) : qni->input;
  if (fresh == nullptr) return;
  stream* old = *slot;
  *slot = fresh;
  if (old != nullptr && old != fresh && old != other && old != qni->input && old != qni->output &&
      old != qni->error)
    s_close_queue(old);
}

}  // namespace

void _q_xml_encoding(qn_sexp* form, const l_char* encoding_name) {
  qz_file* context = form != nullptr ? form->source : nullptr;
  if (context == nullptr) return;
  set_reader_cm(context, named_cm(encoding_name));
}

void set_encoding_st(stream* s, const l_char* encoding_name) {
  if (s != nullptr) s_set_cm(s, named_cm(encoding_name));
}

QN_NATIVE(qn_q_xml) {
  qn_interpreter* qni = get_my_qni();
  if (qni == nullptr || qni->reader_task != get_tid()) return nullptr;
  qz_file* context = form->source;
  if (context == nullptr || context != qni->reader_context || context->input == nullptr ||
      context->input != qni->input)
    return nullptr;
  for (qn_sym_field* f = attributes; f != nullptr; f = f->next)
    if (text_is(f->name, "encoding")) _q_xml_encoding(form, f->value);
  if (const l_char* out = get_sf_attribute(attributes, LIT("stdout"))) {
    replace_stream(qni, &qni->output, qni->error, redirection(qni, out));
    redirect_standard(qni, 'o', out);
  }
  if (const l_char* err = get_sf_attribute(attributes, LIT("stderr"))) {
    replace_stream(qni, &qni->error, qni->output, redirection(qni, err));
    redirect_standard(qni, 'e', err);
  }
  return nullptr;
}

// One native function under two names.
void init_q_xml(qnisp_env* env) {
  register_native(env, "?xml", &qn_q_xml, 1, nullptr, 1, 1);
  register_native(env, "?qn", &qn_q_xml, 1, nullptr, 1, 1);
}
