// The resource-type script: the type constants and "resource.qn", the
// script-level loader of one resource and the table of file types per
// category, evaluated once at start-up.
#include "viewer/resource/registry/registry.h"

#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"

#include <cstdio>
#include <cstdlib>

// The text of resource.qn (generated beside the build).
extern const char resource_script[];
extern const std::int32_t resource_script_length;

namespace {

void bind_constant(const char* name, int value) {
  set_env(Env0, to_l_string(std_cm, name), get_integer(value, nullptr));
}

}  // namespace

void loading_resource_qn() {
  bind_constant("rt-coordinate", kResourceCoordinate);
  bind_constant("rt-map", kResourceMap);
  bind_constant("rt-vector", kResourceVector);
  bind_constant("rt-luster.r64", kResourceLuster);
  GcScope scope("loading_resource_qn");
  stream* input = s_open_string_read(resource_script, &utf8_cm, resource_script_length, 0);
  qn_pair* position = as_pair(cons(n_init_parse(input, "resource.qn", "resource.qn"), nullptr));
  while (get_type(position->car) == SEXP_PAIR) {
    qn_sexp* cell = position->car;
    qn_sexp* result = eval(Env1, as_pair(cell)->car);
    position->car = as_pair(cell)->cdr;
    if (get_type(result) == SEXP_ERROR) {
      // The built-in script is part of the program: a failure is a build
      // fault, and the viewer cannot run without its types.
      stream* err = s_open_string_write(&utf8_cm);
      print_sexp(err, result, 0);
      const char* text = s_get_string(err);
      std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
      std::exit(1);
    }
  }
}
