// Frame switches in tests: the frames and radar started once with the
// switch module, twin frames drawn by the same painter, and an agent that
// answers the remote forms in this process with frames of its own.
#pragma once

#include "app/mapframe/flame_switch.h"
#include "tests/viewer/frame/frame_test_support.h"

#include <string>

namespace switch_test {

// The frames, the radar, the switch module and the agent's builtins.
void start();
// A body run as a task inside a collector check point.
bool in_task(const std::function<void()>& body);

// Width and height of the twin frames.
constexpr int kWidth = 60, kHeight = 40;
// Sets the size and a counting event callback through the switch.
void size_switch(flame_switch* sw);
// The layer every twin frame shows: a painter of colour by position.
std::int32_t add_twin_layer(daviri_flame* frame, resource_entry* resource);
void paint_by_position(resource_entry* resource);
// A plane coordinate resource that lives as long as the test binary: the
// frames' zombie tick frees closed frames' layers later, when a test's own
// resources would be gone.
frame_test::Coordinate& lasting_coordinate(const char* url);

// The in-process agent: forms are evaluated in the agent's environment as
// the view agent evaluates them; each request is counted by its head.
void use_in_process_agent();
int agent_requests(const std::string& head);
void reset_agent_requests();
// Event callbacks seen by a switch (kind per call).
std::vector<int>& seen_events();

}  // namespace switch_test
