// Query-thread lists in tests: a radar stand-in behind a map-frame
// object that hands out ids and raises the condition event as a radar
// does (a full copy for an insertion or update, the flags and mask for a
// flag change, the bare id for a deletion), optionally holding the events
// back until the test lets them go; and the rows' texts as strings.
#pragma once

#include "app/mapframe/flame/flame_widget.h"
#include "app/mapframe/query/query_list.h"
#include "viewer/radar/radar.h"

#include <functional>
#include <string>
#include <vector>

namespace query_test {

class RadarFrame : public VqzFlame {
 public:
  VExError destroy_do(VObject*) override { return {}; }
  VExError get_radar_status(VqzFlameRadarStatus* out, std::uint32_t flags) override;
  VExError set_radar_status(VqzFlameRadarStatus* in, std::uint32_t flags) override;

  // The radar's threads (ids given), in order.
  std::vector<query_thread> threads;
  // "insert 0", "set 12 mask 1 flags 0", "set 12", "delete 12",
  // "condition on", "condition off".
  std::vector<std::string> calls;
  std::int32_t next_id = 100;
  bool hold_events = false;
  // Raises the held events.
  void release_events();
  bool has_handler() const { return callback_ != nullptr; }
  // Adds a thread as the radar does itself (the list hears of it).
  void add(const query_thread& t);
  int count(const std::string& head) const;

 private:
  void raise(const query_thread& change);
  std::vector<query_thread> held_;
  void (*callback_)(query_thread*, void*) = nullptr;
  void* data_ = nullptr;
};

// Runs the body as a Qt task with the toolkit, the bindings, the
// map-frame and query-list creators and the clipboard started.
bool run(const std::function<void()>& body);
// A new list in a new window, with eye pictures (16 x 8: the left half
// picture 0, the right half picture 1) unless asked not to.
VqzQueryIndicate* make_list(bool eyes = true, VObject** window = nullptr);
// A URL thread or a property thread (title may be empty: none).
query_thread url_thread(const std::string& url, const std::string& title = "", std::int32_t id = 0);
query_thread property_thread(const std::string& property, const std::string& title = "", std::int32_t id = 0);
// Sets (kQindSetThreads) one chain made of copies of the threads.
void insert(VqzQueryIndicate* list, const std::vector<query_thread>& threads);
// The rows' ids in list order.
std::vector<std::int32_t> ids(VqzQueryIndicate* list);
// The labels of a row, top to bottom, left to right.
std::vector<std::string> texts(const qind_thread* row);
qind_thread* row_at(VqzQueryIndicate* list, int index);
std::string utf8(const l_char* text);

}  // namespace query_test
