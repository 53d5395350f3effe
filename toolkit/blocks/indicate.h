// The level indicator: up to 19 gauges side by side, each an image button
// showing the picture of its current level (cut from one strip), each
// optionally followed by a text label. The levels are given at creation
// and changed through the meter.
#pragma once

#include "toolkit/image/vimage.h"
#include "toolkit/macro/vmacro.h"
#include "toolkit/s_rect.h"

#include <cstdint>
#include <string>

class VexDraw;

constexpr int kIndicateGauges = 19;
constexpr int kIndicateLastGauge = kIndicateGauges - 1;

// One gauge's description: level k's picture is the element rectangle
// moved k x pitch pixels to the right within the image.
struct VqzIndicateImage {
  VImage* image = nullptr;  // a reference of its own, or none
  std::string name;         // empty: no label
  bool has_name = false;
  std::int32_t levels = 0;
  s_rect element;
  std::int32_t pitch = 0;
};

struct VqzIndicateStatus {
  VqzIndicateImage gauge[kIndicateGauges];
  // Releases every gauge's image reference.
  void release();
};

// Levels per gauge; the mask has bit i to set gauge i, bit i + 19 to add.
struct VqzIndicateMeter {
  std::int32_t level[kIndicateGauges] = {};
};
constexpr std::uint64_t vqz_meter_set_bit(int gauge) { return std::uint64_t{1} << gauge; }
constexpr std::uint64_t vqz_meter_add_bit(int gauge) { return std::uint64_t{1} << (gauge + kIndicateGauges); }

// The creation data: both records are required.
struct VqzIndicateCreate {
  const VqzIndicateStatus* status = nullptr;
  std::uint32_t status_mask = 0;
  const VqzIndicateMeter* meter = nullptr;
  std::uint64_t meter_mask = 0;
};

// The level rule: the set values first, then the added ones, each step
// limited to 0 .. count - 1 (0 for no levels). The mask of the gauges
// whose level changed.
std::uint32_t vqz_apply_levels(std::int32_t levels[kIndicateGauges], const std::int32_t counts[kIndicateGauges],
                               const VqzIndicateMeter& meter, std::uint64_t mask);

// An attribute name "indicate.ary" RANGE "." PROPERTY, where RANGE is a
// gauge number or two joined by "-" in either order (both ends above 18
// taken as 18, a missing number as 0). False for any other name.
enum class VqzIndicateProperty { Raw, Name, Levels, Pitch, Elr, Set, Delta };
bool vqz_parse_indicate_attribute(const std::string& name, int* first, int* last, VqzIndicateProperty* property);

class VqzIndicate : public VMacro {
 public:
  long get_type() const override { return VT_QZ_INDICATE; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override { return VMacro::get_status(out, flags); }
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override { return VMacro::set_status(in, flags); }
  void redraw(s_rect*) override {}
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError create_do_out_of_lock(const VObjectStatus* status, std::uint32_t flags, VObject* host,
                                 void* arg) override;
  VExError destroy_do(VObject* host) override;
  void destroy_do_out_of_lock(VObject*) override {}

  // Level counts and label texts of the gauges in the mask.
  virtual VExError get_indicate_status(VqzIndicateStatus* out, std::uint32_t mask);
  // Not supported: -1008, nothing changes.
  virtual VExError set_indicate_status(const VqzIndicateStatus* in, std::uint32_t mask);
  virtual VExError get_indicate_meter(VqzIndicateMeter* out, std::uint64_t mask);
  virtual VExError set_indicate_meter(const VqzIndicateMeter* in, std::uint64_t mask);

  VexDraw* level_widget(int gauge) const { return gauges_[gauge].widget; }
  static VObject* internal_new() { return new VqzIndicate; }

 private:
  struct Gauge {
    std::int32_t level = 0;
    std::int32_t count = 0;
    VexDraw* widget = nullptr;
    VObject* label = nullptr;
  };
  void show_levels(std::uint32_t changed);
  Gauge gauges_[kIndicateGauges];
  VObject* row_ = nullptr;
};
