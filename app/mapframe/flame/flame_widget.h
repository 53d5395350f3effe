// The map-frame widget: a composite around one drawing area that shows a
// frame's picture, reached through the frame switch so that the same
// widget works with a frame of this process or one kept by a view agent.
// The widget's state is one record, flame_work, which the gesture, event
// and settings code receive as their argument.
#pragma once

#include "app/mapframe/flame/flame_records.h"
#include "app/mapframe/flame_switch.h"
#include "toolkit/macro/vmacro.h"

#include <cstdint>
#include <memory>

class VDraw;
class VFocusView;
class VqzFlameStandard;
struct globe_depths;
struct move_set;
struct vqz_flame_t;

constexpr int kLockNumberFlameRedraw = 750;
constexpr int kLockNumberFlameInterface = 760;
constexpr int kLockNumberFlameOpacity = 770;
extern SEM* flame_redraw_lock;
extern SEM* flame_interface_lock;
extern SEM* flame_opacity_lock;

constexpr int kFlameDefaultWidth = 600;
constexpr int kFlameDefaultHeight = 400;
constexpr int kFlameFocusPadding = 4;
constexpr float kZoomStep = 1.3f;

// Button states of a gesture.
enum : std::int32_t {
  kButtonIdle = 0, kButtonPressed = 1, kButtonDragging = 2, kButtonZoomIn = 4, kButtonZoomOut = 8,
};

struct flame_point {
  std::int16_t x = 0, y = 0;
  bool operator==(const flame_point&) const = default;
};

struct flame_work {
  VqzFlameStandard* widget = nullptr;
  VqzFlameStatus settings;  // images and handler are kept below
  void* rows = nullptr;      // the layer rows
  std::int32_t row_count = 0;
  std::int32_t tree_direction = 0;
  VImage* eye_images[2] = {};
  VImage* info_images[2] = {};
  VImage* base_images[5] = {};
  flame_info_handler info_handler = nullptr;
  void* info_data = nullptr;
  VqzFlameSwitchStatus switch_settings;
  flame_switch sw;
  std::int32_t alive = 0;
  VFocusView* focus_view = nullptr;
  VDraw* area = nullptr;
  // Last plane sequence applied; -n while n is being applied.
  std::int32_t sequence = 0;
  std::int32_t sequence_before = 0;  // the last number applied while one is
  std::int32_t exclusive = 0;  // 1 while a preview holds the picture
  std::int32_t select_lock = 0;
  const char* select_lock_file = nullptr;
  std::int32_t select_lock_line = 0;
  std::int32_t redraw_request = 0;
  std::int32_t button_state = kButtonIdle;
  flame_point pointer;
  float zoom_value = 1.0f;
  // Steady-clock milliseconds of the first zoom click not yet committed.
  std::int64_t zoom_first_ms = 0;
  flame_point resting_point;
  std::uint32_t resting_time = 0;
  bool resting = false;
  flame_point reported_point{-1, -1};
  VImage* preview = nullptr;
  std::int32_t index_kind = 0;  // 0 none, 1 column and row arrays, 2 pixel pairs, 3 a globe turn
  std::int32_t* index_a = nullptr;
  std::int32_t* index_b = nullptr;
  std::size_t index_a_size = 0;  // values in index_a: a drag's next event refills it in place
  // The globe's depths of the drag going on: the same for all its events.
  std::shared_ptr<globe_depths> depths;
  void* current_param = nullptr;
  void* start_param = nullptr;
  const move_set* moving = nullptr;
  std::int32_t indicate_counters[19] = {};
  std::uint32_t handle = 0;  // for the rows' and the indicator's callbacks
  // Tasks still using the record (the pixel-map task): the record is freed
  // by the last one.
  std::int32_t users = 0;
  bool pixelmap_running = false;
};

class VqzFlame : public VMacro {
 public:
  long get_type() const override { return VT_QZ_FLAME; }
  VExError get_status(VObjectStatus*, std::uint32_t flags) override { return {VERR_NOT_SUPPORTED, flags, 0}; }
  VExError set_status(const VObjectStatus*, std::uint32_t flags) override {
    return {VERR_NOT_SUPPORTED, flags, 0};
  }
  void redraw(s_rect*) override {}
  VExError create_do(const VObjectStatus*, std::uint32_t, VObject*, void*) override { return {}; }
  VExError create_do_out_of_lock(const VObjectStatus*, std::uint32_t, VObject*, void*) override { return {}; }
  VExError destroy_do(VObject* host) override = 0;

  virtual VExError get_flame_status(VqzFlameStatus*, std::uint32_t flags) { return unsupported(flags); }
  virtual VExError set_flame_status(const VqzFlameStatus*, std::uint32_t flags) { return unsupported(flags); }
  virtual VExError get_coordinate_status(VqzFlameCoordinateStatus*, std::uint32_t flags) {
    return unsupported(flags);
  }
  virtual VExError set_coordinate_status(const VqzFlameCoordinateStatus*, std::uint32_t flags) {
    return unsupported(flags);
  }
  virtual VExError get_radar_status(VqzFlameRadarStatus*, std::uint32_t flags) { return unsupported(flags); }
  virtual VExError set_radar_status(VqzFlameRadarStatus*, std::uint32_t flags) { return unsupported(flags); }
  virtual VExError get_switch_status(VqzFlameSwitchStatus*, std::uint32_t flags) { return unsupported(flags); }
  virtual VExError set_switch_status(const VqzFlameSwitchStatus*, std::uint32_t flags) {
    return unsupported(flags);
  }
  virtual int drag(int, flame_point, flame_point) { return VERR_NOT_SUPPORTED; }

 private:
  static VExError unsupported(std::uint32_t flags) { return {VERR_NOT_SUPPORTED, flags, 0}; }
};

class VqzFlameStandard : public VqzFlame {
 public:
  VqzFlameStandard();
  ~VqzFlameStandard() override;
  long get_type() const override { return VT_QZ_FLAME; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError create_do_out_of_lock(const VObjectStatus* status, std::uint32_t flags, VObject* host,
                                 void* arg) override;
  VExError destroy_do(VObject* host) override;

  VExError get_flame_status(VqzFlameStatus* out, std::uint32_t flags) override;
  VExError set_flame_status(const VqzFlameStatus* in, std::uint32_t flags) override;
  VExError get_coordinate_status(VqzFlameCoordinateStatus* out, std::uint32_t flags) override;
  VExError set_coordinate_status(const VqzFlameCoordinateStatus* in, std::uint32_t flags) override;
  VExError get_radar_status(VqzFlameRadarStatus* out, std::uint32_t flags) override;
  VExError set_radar_status(VqzFlameRadarStatus* in, std::uint32_t flags) override;
  VExError get_switch_status(VqzFlameSwitchStatus* out, std::uint32_t flags) override;
  VExError set_switch_status(const VqzFlameSwitchStatus* in, std::uint32_t flags) override;

  // The widget event worker's handlers: layer rows, their base button and
  // the pointer's coordinates.
  virtual void _vfq_event_task_insert(vqz_flame_t* item);
  virtual void _vfq_event_task_point(vqz_flame_t* item);
  virtual void _vfq_event_task_change_base(vqz_flame_t* item);
  virtual void _eye_handler(VObject* button);
  virtual void _base_handler(VObject* button);
  // Command 208 copies the selected wrappers' texts to the clipboard and
  // answers 8; other commands answer 0.
  virtual int _flame_focus_handler(int command, int count, VObject** wrappers);
  virtual void _flame_focus_command_status();
  virtual void _flame_focus_obey_command(int command);

  static VObject* internal_new() { return new VqzFlameStandard; }
  flame_work* work() { return work_; }

 private:
  // A status operation's entry: the composite lock (kept) and a look at
  // the object under its own lock; false when destroyed (the composite
  // lock then released).
  bool enter();
  flame_work* work_;
};

// Module start: the switch module, the tick task's interpreter, the three
// locks and the widget event queue. Once.
void init_VqzFlameStandard();

// The switch mode: 1 or 2 with a frame attached, 0 idle, -1 destroyed.
int flame_status_check(flame_work* work);

// Gives the calling task a language interpreter of its own when it has
// none (event workers, the tick task).
void flame_ensure_interpreter();
