// The forwarding of GetUserInfo requests to the upstream interpreter (see
// remote/user_info.cpp).
#pragma once

#include "lang/values/value.h"

#include <cstdint>

struct qn_interpreter;

constexpr std::uint32_t kErrUserInfoChain = 0x80040d10;
constexpr std::uint32_t kErrUserInfoReturnType = 0x80011404;

// True with the reply in *reply when a GetUserInfo request of the
// interpreter's peer is forwarded (the main interpreter is a connection and
// the fourth argument a string); false when the request is evaluated as
// any other.
bool _get_user_info(qn_interpreter* qni, qn_sexp* request, qn_sexp** reply);
