// The update step of the HTMLdb builtins: "force" brings the page into
// the browser, "immidiate" does so only when the browser shows the page
// that the entry or url names, "regist" only registers.
#pragma once

#include "lang/values/value.h"

#include <string>

constexpr std::uint32_t kErrHtmlDbOption = 0x80040503;

// Nil, or the "invalid option" error at the form. `entry` or `url` (empty:
// none) names the page.
qn_sexp* exec_option(const l_char* mode, qn_sexp* entry, const std::string& url, qn_sexp* form);
