// Reading the conditions of SetLogCondition: (Condition (Action ...) test
// ...) items, their tests in the forms (F = v), (v * = F), (lo <= F < hi)
// and the rest, and the attributes of their Action heads.
#pragma once

#include "host/log/log_condition.h"

struct qn_sexp;

constexpr std::uint32_t kErrLogCondition = 0x80040503;

// Null on success, else the error value (positioned at the offending item).
qn_sexp* parse_log_condition(qn_sexp* item, log_condition* out);
qn_sexp* parse_log_test(qn_sexp* test, log_condition* into);
qn_sexp* parse_log_action(qn_sexp* action_symbol, qn_sexp* item, log_action* out);

// A save path must stay inside the preferences folder: it is relative
// (resolved there) or begins with \{preference}, and has no ".." part.
bool log_save_path_allowed(const std::string& path);
