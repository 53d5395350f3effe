/*
 * Carries a chain of query threads between three shapes: a native linked list, a language value
 * and printed text. The constructors that convert something end in take_chain, which owns the
 * chain from then on and sets the error state. The getters go the other way and hand out copies or
 * new values, the text ones by printing what get_VdataQN builds. The two clipboard functions give
 * read_clipboard_as a conversion that wraps a clipboard entry in this class.
 */
#include "app/mapframe/query/vdata_qthread.h"

#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "toolkit/clipboard/clipboard.h"
#include "viewer/radar/query_thread.h"

const _VIM VIM_VdataQThread = {&VIM_VdataQN, 0};

namespace {

// Copies keep flags, title, URL, property and times; id and mask are 0.
query_thread* copy_plain(const query_thread* chain) {
  // tail addresses the link to fill next, so the order is kept and a null chain gives null without
  // a special case.
  query_thread* head = nullptr;
  query_thread** tail = &head;
  for (; chain != nullptr; chain = chain->next) {
    *tail = new query_thread;
    _copy_q_thread(*tail, chain);
    (*tail)->id = 0;
    (*tail)->mask = 0;
    (*tail)->next = nullptr;
    tail = &(*tail)->next;
  }
  return head;
}

int chain_length(const query_thread* chain) {
  int n = 0;
  for (; chain != nullptr; chain = chain->next) ++n;
  return n;
}

}  // namespace

// A list of two queries stays whole, because its cdr is a pair; a form starting with a symbol
// stops the walk, because its car is not one.
qn_sexp* VdataQThread::q_thread_regulation(qn_sexp* value) {
  // The walk follows the value's own nesting, so its length is that of
  // the value the reader made.
  while (get_type(value) == SEXP_PAIR && get_type(as_pair(value)->cdr) != SEXP_PAIR &&
         get_type(as_pair(value)->car) == SEXP_PAIR)
    value = as_pair(value)->car;
  return value;
}

// Takes ownership even when it refuses: 10000 threads are kept, while 10001 are all freed, leaving
// null data and error -1. Nothing is cut short.
void VdataQThread::take_chain(query_thread* chain) {
  if (chain != nullptr && chain_length(chain) > kThreadLimit) {
    free_query_thread(chain);
    chain = nullptr;
  }
  data = chain;
  size = 0;
  error = chain != nullptr ? 0 : -1;
}

VdataQThread::VdataQThread(const qn_sexp* value, int* error_out, bool init) : VdataQN() {
  if (!init) return;
  type = &VIM_VdataQThread;
  take_chain(sexp_to_q_thread(q_thread_regulation(const_cast<qn_sexp*>(value))));
  if (error_out != nullptr) *error_out = error;
}

VdataQThread::VdataQThread(const query_thread* threads, int* error_out, bool init) : VdataQN() {
  if (!init) return;
  type = &VIM_VdataQThread;
  take_chain(copy_plain(threads));
  if (error_out != nullptr) *error_out = error;
}

VdataQThread::VdataQThread(Vdata* source, int* error_out, bool init) : VdataQN() {
  if (!init) return;
  type = &VIM_VdataQThread;
  data = nullptr;
  error = -1;
  // Results 0 and 1 allow the cast to this class, and -1 goes by way of a language value. A null
  // source gets -2, which matches neither branch and leaves the error at -1.
  int r = source != nullptr ? cmp_VIM(source->type, &VIM_VdataQThread) : -2;
  if (r == 0 || r == 1) {
    int e = 0;
    take_chain(static_cast<VdataQThread*>(source)->get_VdataQThread(&e));
  } else if (r == -1 && source->get_size() <= kTextLimit) {
    GcScope scope("VdataQThread");
    int e = 0;
    auto* value = new VdataQN(source, &e);
    if (e < 0) {
      error = e;
    } else {
      qn_sexp* read = value->get_VdataQN(&e);
      // This local object frees its own chain when the block ends, so a copy is taken from it.
      VdataQThread threads(read, &e);
      take_chain(e >= 0 ? copy_plain(threads.threads()) : nullptr);
    }
    delete value;
  }
  if (error_out != nullptr) *error_out = error;
  if (error >= 0) error = 0;
}

VdataQThread::~VdataQThread() {
  // An object built with init false never got this type here, so its data is not freed as a chain.
  // The pointer is cleared because the base destructor runs next.
  if (type == &VIM_VdataQThread) free_query_thread(static_cast<query_thread*>(data));
  data = nullptr;
}

query_thread* VdataQThread::get_VdataQThread(int* error_out) {
  if (!getter_ok(error_out) || data == nullptr) {
    if (error_out != nullptr) *error_out = -1;
    return nullptr;
  }
  return copy_plain(threads());
}

qn_sexp* VdataQThread::get_VdataQN(int* error_out) {
  if (error_out != nullptr) *error_out = 0;
  return q_thread_to_sexp(threads(), 2);
}

char* VdataQThread::get_VdataString(int* error_out) {
  if (!getter_ok(error_out) || data == nullptr) return nullptr;
  GcScope scope("VdataQThread");
  VdataQN text(get_VdataQN(nullptr), error_out);
  return text.get_VdataString(error_out);
}

l_char* VdataQThread::get_VdataLString(int* error_out) {
  if (!getter_ok(error_out) || data == nullptr) return nullptr;
  GcScope scope("VdataQThread");
  VdataQN text(get_VdataQN(nullptr), error_out);
  return text.get_VdataLString(error_out);
}

Vdata* make_VdataQThread_from(Vdata* source, int* error) { return new VdataQThread(source, error); }

bool VdataQThread::clipboard_available(bool) {
  // The cache is refreshed from the system clipboard first, so that a
  // variation made from a text another program has replaced is not
  // served; an unchanged text finds the cached variation.
  return read_clipboard_as(&VIM_VdataQThread, &make_VdataQThread_from, false) != nullptr;
}

VdataQThread* VdataQThread::new_from_clipboard() {
  return static_cast<VdataQThread*>(read_clipboard_as(&VIM_VdataQThread, &make_VdataQThread_from, true));
}
