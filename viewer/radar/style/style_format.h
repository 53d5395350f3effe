// Formatting an object's information form with a style: the style's QN
// definitions evaluated into an environment, and the form evaluated in a
// child of it where the style may set the on-map resolution.
//
// Style documents come from servers: they are evaluated in the data
// environment (pure builtins only; files, processes, sessions and the top
// environments are out of reach) under an evaluation budget, so a style
// that loops or recurses ends with an error value.
#pragma once

#include "lang/values/value.h"

#include <string>

// A new environment of the definitions: each form evaluated in order; an
// error value is printed ("STYLE ERROR ...") and the next form evaluated
// all the same. The environment as a value.
qn_sexp* get_qn_env(qn_sexp* forms);

// Defines "entry-uri", "target-uri" (strings) and, unless the style
// already binds it, "onmap-resolution" (0 dot/m) in the environment.
void setup_onmap_env(qnisp_env* env, const std::string& entry_uri, const std::string& target_uri);
// The same with the URIs as l-strings (null: empty), as the URLs print.
void setup_onmap_env(qnisp_env* env, const l_char* entry_uri, const l_char* target_uri);

// The form evaluated in a child of the style environment (an environment
// value from get_qn_env); *resolution (when given) becomes the style's
// on-map resolution in dot/m, 0 when it set none that is a number. An
// error value when the evaluation failed.
qn_sexp* format_in_style(qn_sexp* style_env, const std::string& entry_uri, const std::string& target_uri,
                         qn_sexp* form, float* resolution);
qn_sexp* format_in_style(qn_sexp* style_env, const l_char* entry_uri, const l_char* target_uri, qn_sexp* form,
                         float* resolution);

// The printed form of a value on one line (for the diagnostics).
std::string style_printed(qn_sexp* value);
