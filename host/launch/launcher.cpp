/*
 * Keeps the replacement as a plain pointer, so it must stay alive while installed.
 */
#include "host/launch/launcher.h"

namespace {

process_launcher* g_replacement = nullptr;

}  // namespace

process_launcher& launcher() { return g_replacement != nullptr ? *g_replacement : system_launcher(); }

void set_launcher(process_launcher* replacement) { g_replacement = replacement; }
