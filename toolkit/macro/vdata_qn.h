// Clipboard data that carries a language value. It has no scrap type of
// its own: on the system clipboard it travels as its printed text.
#pragma once

#include "lang/values/value.h"
#include "toolkit/clipboard/vdata.h"

struct stream;

extern const _VIM VIM_VdataQN;

// A holder keeps one value alive for the collector while its data object
// lives.
struct vdata_qn_holder {
  vdata_qn_holder* next;
  qn_sexp* value;
};

class VdataQN : public VdataLString {
 public:
  VdataQN(const l_char* text, int* error = nullptr, bool init = true);
  VdataQN(const char* text, int* error = nullptr, bool init = true);
  VdataQN(qn_sexp* value, int* error = nullptr, bool init = true);
  VdataQN(Vdata* source, int* error = nullptr, bool init = true);
  ~VdataQN() override;
  // The value printed in XML form: bytes of the default encoding, or
  // internal codes; fresh copies.
  char* get_VdataString(int* error) override;
  l_char* get_VdataLString(int* error) override;
  // The held value itself.
  virtual qn_sexp* get_VdataQN(int* error);

  vdata_qn_holder* holder() const { return static_cast<vdata_qn_holder*>(data); }

 protected:
  VdataQN() = default;
  // Reads the first form of a text; the error word -1 when it does not read.
  void read_value(stream* input);
  void hold(qn_sexp* value);
};

// Holders alive now (tests).
int vdata_qn_holder_count();
// A conversion for read_clipboard_as.
Vdata* make_VdataQN_from(Vdata* source, int* error);
