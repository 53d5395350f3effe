/*
 * Keeps the runtime's single site name and address, and lets a program replace them. The getters
 * first make sure a site exists, taking it from the local host name if none was set, and then read
 * it under lex_lock. A change resolves the new name through a replaceable function before locking,
 * then swaps name and address together, so a failed look-up leaves both alone. SetLocalHostName
 * wraps that change and turns failure into an error value.
 */
#include "lang/reader/site.h"

#include "lang/values/env.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/net/netutils.h"
#include "runtime/net/resolver.h"

namespace {

l_char* g_site = nullptr;  // ___qnlisp_site (debug allocator)
host_addr g_site_ip{};     // ___qnlisp_site_ip

// An entry without addresses counts as a failure. The address is copied out before the entry is
// released.
bool resolve_by_resolver(const char* name, host_addr* address) {
  host_entry* entry = r_gethostbyname(name);
  if (entry == nullptr) return false;
  const bool found = entry->addr_count > 0;
  if (found) *address = entry->addrs[0];
  host_entry_release(entry);
  return found;
}

site_resolver g_resolver = &resolve_by_resolver;

// Fixes the site from the local host name when it has none yet. The name
// is looked up before lex_lock is taken.
void fix_site() {
  init_lex_lock();
  if (g_site != nullptr) return;
  char name[100];
  get_localhostname(name);
  l_char* candidate = nl_copy_str(std_cm, name);
  i_lock_task(lex_lock);
  // Tested again under the lock: two tasks may both have found no site and prepared a candidate.
  // The first installs its own, the second frees its copy below.
  if (g_site == nullptr) {
    g_site = candidate;
    candidate = nullptr;
    g_site_ip = ha_from_ipv4(get_localhostip());
  }
  i_unlock_task(lex_lock, "fix_site");
  if (candidate != nullptr) d_f_ree(candidate);
}

}  // namespace

const l_char* get_qnlisp_site() {
  fix_site();
  i_lock_task(lex_lock);
  const l_char* site = g_site;
  i_unlock_task(lex_lock, "get_qnlisp_site");
  return site;
}

l_char* copy_qnlisp_site() {
  fix_site();
  i_lock_task(lex_lock);
  l_char* copy = ll_copy_str(g_site);
  i_unlock_task(lex_lock, "copy_qnlisp_site");
  return copy;
}

void get_qnlisp_site_ip(host_addr* address) {
  fix_site();
  i_lock_task(lex_lock);
  *address = g_site_ip;
  i_unlock_task(lex_lock, "get_qnlisp_site_ip");
}

// If this runs before the first use, g_site is already filled and fix_site never looks up the
// local host name.
int set_qnlisp_site(const l_char* name) {
  init_lex_lock();
  host_addr address{};
  if (name == nullptr || !g_resolver(n_string(std_cm, name), &address)) return -1;
  l_char* copy = ll_copy_str(name);
  i_lock_task(lex_lock);
  l_char* old = g_site;
  g_site = copy;
  g_site_ip = address;
  i_unlock_task(lex_lock, "set_qnlisp_site");
  // Pointers handed out earlier by get_qnlisp_site end here; init_parse uses copy_qnlisp_site
  // instead.
  if (old != nullptr) d_f_ree(old);
  return 0;
}

// Null restores the default resolver.
void set_site_resolver(site_resolver resolver) { g_resolver = resolver != nullptr ? resolver : &resolve_by_resolver; }

qn_sexp* qn_SetLocalHostName(qnisp_env*, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  qn_sexp* name = get_el(form, 1);
  std::uint32_t code = 0;
  const char* message = nullptr;
  if (get_type(name) != SEXP_STRING) {
    code = kErrTypeMismatch;
    message = "type missmatch";
  } else if (set_qnlisp_site(as_string(name)->text) != 0) {
    code = kErrInvalidParameter;
    message = "cannot set";
  } else {
    return nullptr;
  }
  // The heap lock keeps the collector away between the two allocations.
  lock_mem();
  qn_sexp* error = error_at(form, code, "SetLocalHostName", n_get_string(message));
  unlock_mem();
  return error;
}

void init_SetLocalHostName(qnisp_env* env) {
  set_env(env, _l_string_2(std_cm, "SetLocalHostName"), get_func_prim(&qn_SetLocalHostName, 1, nullptr, 2, 2));
}
