/*
 * Passes questions about frames on to the callbacks in one installed table, and answers null, 0 or
 * nothing while no table is set.
 */
#include "viewer/resource/status/frame_list.h"

namespace {
// The table is kept by pointer, not copied, so it must stay alive while it is installed.
const frame_answers* g_answers = nullptr;
}  // namespace

void set_frame_answers(const frame_answers* answers) { g_answers = answers; }

qv_frame* frame_by_id(std::int32_t id) { return g_answers != nullptr ? g_answers->by_id(id) : nullptr; }

qv_frame* frame_next(qv_frame* frame, std::uint32_t bits) {
  return g_answers != nullptr ? g_answers->next(frame, bits) : nullptr;
}

std::int32_t frame_layer(qv_frame* frame, int i) { return g_answers != nullptr ? g_answers->layer(frame, i) : 0; }

resource_entry* frame_layer_resource(qv_frame* frame, std::int32_t layer) {
  return g_answers != nullptr ? g_answers->resource(frame, layer) : nullptr;
}

qv_frame* frame_showing(qv_frame* frame, resource_entry* entry) {
  return g_answers != nullptr ? g_answers->search(frame, entry) : nullptr;
}

// Only this callback may be null in an installed table; the others are called untested.
void request_frame_structure(int mask) {
  if (g_answers != nullptr && g_answers->structure != nullptr) g_answers->structure(mask);
}
