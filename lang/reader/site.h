// The site: the name and address under which this runtime identifies
// itself. Fixed on first use from the local host name (address 127.0.0.1),
// changed by SetLocalHostName. Every reader context copies the name when
// it is made, so error values name the site where their text was read.
//
// The name and address are guarded by lex_lock; a new name is resolved
// before the lock is taken, so readers of the site never wait for a name
// look-up.
#pragma once

#include "lang/values/value.h"
#include "runtime/lstring.h"
#include "runtime/net/host_addr.h"

#include <cstdint>

struct qnisp_env;

// The site name; the text belongs to the runtime and stays valid until the
// site is changed (callers that keep it copy it, or use copy_qnlisp_site).
const l_char* get_qnlisp_site();
// A copy of the site name from the debug allocator (the caller frees it).
l_char* copy_qnlisp_site();
// The 20-byte site address.
void get_qnlisp_site_ip(host_addr* address);
// Resolves the name; when it resolves the site becomes that name with the
// name's first address: 0. Otherwise the site is unchanged: -1.
int set_qnlisp_site(const l_char* name);

// How a site name is resolved: null, or the new entry's first address
// through `address`. Replaceable for tests; the resolver task by default.
using site_resolver = bool (*)(const char* name, host_addr* address);
void set_site_resolver(site_resolver resolver);

// The builtin (SetLocalHostName name).
qn_sexp* qn_SetLocalHostName(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                             std::intptr_t user_data);
// Binds SetLocalHostName in the environment (arguments evaluated, 2 to 2).
void init_SetLocalHostName(qnisp_env* env);
