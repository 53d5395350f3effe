// The slots through which other subsystems join a collection, and the
// interned marking sites.
#include "lang/heap/gc_hooks.h"

#include "lang/heap/gc_site.h"

#include <string>
#include <unordered_set>

namespace {

// Static storage starts these slots null, and run_root skips a null one. The enum value is the
// index, unchecked: with six roots, http_agents is slot 5 and count (6) is past the end.
gc_hook g_roots[static_cast<int>(gc_root::count)];
gc_hook g_finalisers[static_cast<int>(gc_finaliser::count)];
void (*g_reader_marker)(qz_file*) = nullptr;
void (*g_unit_env_marker)(uenv*) = nullptr;

}  // namespace

void gc_set_root(gc_root which, gc_hook hook) { g_roots[static_cast<int>(which)] = hook; }
gc_hook gc_get_root(gc_root which) { return g_roots[static_cast<int>(which)]; }

// A later call replaces the earlier hook; null empties the slot.
void gc_set_finaliser(gc_finaliser which, gc_hook hook) { g_finalisers[static_cast<int>(which)] = hook; }
gc_hook gc_get_finaliser(gc_finaliser which) { return g_finalisers[static_cast<int>(which)]; }

void gc_set_reader_marker(void (*mark)(qz_file*)) { g_reader_marker = mark; }
void gc_set_unit_env_marker(void (*mark)(uenv*)) { g_unit_env_marker = mark; }

void gc_mark_reader_context(qz_file* context) {
  if (context != nullptr && g_reader_marker != nullptr) g_reader_marker(context);
}

// When scan_env calls this the mark stack is draining, so gc_qz_ calls made by the marker only
// push.
void gc_mark_unit_env(uenv* unit_env) {
  if (unit_env != nullptr && g_unit_env_marker != nullptr) g_unit_env_marker(unit_env);
}

const char* gc_intern_site(const char* text) {
  static auto* sites = new std::unordered_set<std::string>();
  // Set nodes stay put on rehash and none is erased, so the pointer stays valid; equal texts share
  // it.
  return sites->emplace(text != nullptr ? text : "").first->c_str();
}
