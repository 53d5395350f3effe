// Clipboard data that carries query threads, below the language values:
// on the system clipboard it travels as the printed query form, and any
// text that reads as a query form can be pasted as query threads.
#pragma once

#include "toolkit/macro/vdata_qn.h"

struct query_thread;

extern const _VIM VIM_VdataQThread;

class VdataQThread : public VdataQN {
 public:
  // Text from other programs larger than this, or giving more threads,
  // is not read as query threads: a paste of it would build that many
  // rows at once.
  static constexpr std::int32_t kTextLimit = 4 << 20;  // bytes or characters
  static constexpr int kThreadLimit = 10000;

  VdataQThread(const qn_sexp* value, int* error = nullptr, bool init = true);
  VdataQThread(const query_thread* threads, int* error = nullptr, bool init = true);
  VdataQThread(Vdata* source, int* error = nullptr, bool init = true);
  ~VdataQThread() override;

  // Copies without ids and changed-flag masks; the caller frees them with
  // free_query_thread. Null (error reported) when there are none.
  virtual query_thread* get_VdataQThread(int* error);
  // The query form with ids (each copy's id is 0), a new value.
  qn_sexp* get_VdataQN(int* error) override;
  char* get_VdataString(int* error) override;
  l_char* get_VdataLString(int* error) override;

  // Whether the clipboard's text gives query threads; the threads made
  // are cached as a variation of the text entry.
  static bool clipboard_available(bool take_lock = true);
  // The cached variation taken out of the cache (the caller owns it), or
  // null.
  static VdataQThread* new_from_clipboard();
  // ((query ...)) reads as (query ...): one-element lists around a list
  // are removed.
  static qn_sexp* q_thread_regulation(qn_sexp* value);

  const query_thread* threads() const { return static_cast<const query_thread*>(data); }

 private:
  void take_chain(query_thread* chain);
};

// A conversion for read_clipboard_as.
Vdata* make_VdataQThread_from(Vdata* source, int* error);
