// The builtin library's start-up: one ordered table of registrars, each
// binding its builtins into Env0 or Env1 (and private environments of its
// own), called in order by init_function.
#pragma once

#include "lang/values/env.h"

enum class builtin_home { env0, env1 };

struct builtin_registration {
  int order;             // position in the library's registration order
  const char* names;     // the public names the registrar binds, blank-separated
  builtin_home home;     // the environment it is called with
  void (*registrar)(qnisp_env* env);
};

// The rows in registration order (registration_table.cpp).
extern const builtin_registration kBuiltinRegistrations[];
extern const int kBuiltinRegistrationCount;

// Installs the library: records the shell arguments, binds the symbols
// Env0 and Env1, then calls every registrar of the table in order. Once
// per process, after the language core is up (init_qzlisp) and before any
// interpreter evaluates a form; later calls change nothing.
void init_function(qnisp_env* env0, qnisp_env* env1, int argc, char** argv);

// Binds "Env0" in env0 to env0's value and "Env1" in env1 to env1's.
void init_symbols(qnisp_env* env0, qnisp_env* env1);
