// Forms in the resource cache: a form file holds one form printed with
// print flags 0 in the code "Internal" (each character as its four bytes
// in host order); a printed-form piece of a description file holds the
// same text as characters. Both read back through the language reader,
// taking the first form.
#pragma once

#include "lang/values/value.h"

#include <string>

// The bytes of a form file for the value.
std::string rs_form_file_bytes(qn_sexp* value);
// The first form of a form file's bytes, or null when there is none, it
// is an error value or a list ending in one (a broken-off read), or the
// bytes outside its raw blocks are not whole characters (a cut file).
qn_sexp* rs_form_from_file_bytes(const std::string& bytes);

// The value printed as a zero-terminated text, owned by the caller
// (release with d_f_ree).
l_char* rs_form_text(qn_sexp* value);
// The first form of a printed text; null for an empty text, a null text,
// or a form that reads as an error.
qn_sexp* rs_form_from_text(const l_char* text);
