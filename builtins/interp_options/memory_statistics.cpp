// MemoryStatistics: the debug allocator's sites with bytes in use, each as
// (mark file line bytes); the mark "*" flags a site holding more than every
// site listed before it, and max="..." keeps only those.
#include "builtins/interp_options/registrars.h"

#include "builtins/file/file_text.h"
#include "builtins/registry/support.h"
#include "runtime/memory/d_alloc.h"

QN_NATIVE(qn_MemoryStatistics) {
  bool only_maxima = get_sf_attribute(attributes, LIT("max")) != nullptr;
  qn_sexp* reversed = nullptr;
  std::int64_t highest = -1;
  for (mem_site* site = get_mem_debug_list(nullptr); site != nullptr; site = get_mem_debug_list(site)) {
    if (site->live_bytes <= 0) continue;
    bool maximum = site->live_bytes > highest;
    if (maximum) highest = site->live_bytes;
    if (only_maxima && !maximum) continue;
    reversed = cons(List(str_value(maximum ? "*" : ""), bytes_value(site->file != nullptr ? site->file : ""),
                         n_get_integer(site->line, nullptr), n_get_integer(site->live_bytes, nullptr), kListEnd),
                    reversed);
  }
  return reverse(reversed);
}

void init_MemoryStatistics(qnisp_env* env) {
  register_native(env, "MemoryStatistics", &qn_MemoryStatistics, 1, nullptr, 1, 1);
}
