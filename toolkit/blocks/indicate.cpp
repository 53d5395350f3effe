/*
 * Builds a row of picture gauges and keeps the shown pictures in step with their levels. Creation
 * checks the caller's record, makes the row, cuts each strip into one picture per level and adds
 * the optional labels, then applies the first meter. Later meter changes take the same path:
 * vqz_apply_levels works out the new levels and show_levels passes them to the widgets as their
 * values. The composite lock is taken before the object's own lock and released after it. The
 * attribute name parser stands apart and touches no gauge.
 */
#include "toolkit/blocks/indicate.h"

#include "toolkit/blocks/vex_draw.h"
#include "toolkit/views/align_view.h"
#include "toolkit/views/static_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// Clearing each pointer makes a second call harmless; names and level counts stay as they are.
void VqzIndicateStatus::release() {
  for (VqzIndicateImage& g : gauge) {
    if (g.image != nullptr) v_image_unref(g.image);
    g.image = nullptr;
  }
}

namespace {

// Takes 64 bits so that a level plus an added amount arrives here without wrapping. With count 5,
// -2 gives 0 and 9 gives 4.
std::int32_t limited(std::int64_t level, std::int32_t count) {
  if (level < 0) return 0;
  if (level >= count) return count > 0 ? count - 1 : 0;
  return static_cast<std::int32_t>(level);
}

// Expects digits only, which the parser checks first; three digits at most reach atoi, so it
// cannot overflow.
int gauge_number(const std::string& digits) {
  if (digits.empty()) return 0;
  // Long runs of digits are above 18 whatever they say.
  if (digits.size() > 3) return kIndicateLastGauge;
  return std::min(std::atoi(digits.c_str()), kIndicateLastGauge);
}

std::vector<l_char> codes_of(const std::string& text) {
  std::vector<l_char> v(text.begin(), text.end());
  // The descriptor is read up to a zero code, so the text must end in one.
  v.push_back(0);
  return v;
}

// Makes a child of the row from the indicator's own creation status. Failure shows only as a null
// result, since the error is dropped here.
VObject* child_of(VObject::Factory factory, long type, VObject* parent, const VObjectStatus* status,
                  std::uint32_t flags) {
  VObjectStatus st = *status;
  st.parent = parent;
  st.spacing = {0, 0};
  st.padding = {0, 0};
  st.alignh = V_ALIGN_LEFT;
  st.alignv = V_ALIGN_LEFT;  // top
  VExError error;
  // Value, text, handlers, size and position belong to the indicator as a whole and are not handed
  // down; the remaining flags are, with parent, spacing, padding and alignment forced to the
  // values set above.
  std::uint32_t wanted = (flags & ~(VSF_PARENT | VSF_CHILDREN | VSF_VALUE | VSF_ATTR | VSF_DESC | VSF_VALUE_EH |
                                    VSF_DESC_EH | VSF_DESTROY_H | VSF_SIZE | VSF_MIN_SIZE | VSF_POSITION)) |
                         VSF_PARENT | VSF_SPACING | VSF_PADDING | VSF_ALIGN;
  return VObject::create_tmp(factory, type, &st, wanted, &error, nullptr);
}

}  // namespace

std::uint32_t vqz_apply_levels(std::int32_t levels[kIndicateGauges], const std::int32_t counts[kIndicateGauges],
                               const VqzIndicateMeter& meter, std::uint64_t mask) {
  std::int32_t before[kIndicateGauges];
  std::copy(levels, levels + kIndicateGauges, before);
  for (int i = 0; i < kIndicateGauges; ++i)
    if (mask & vqz_meter_set_bit(i)) levels[i] = limited(meter.level[i], counts[i]);
  // Runs after all the set steps, so a gauge with both bits uses its meter entry twice: with count
  // 5 and entry 3 it is set to 3, then 3 + 3 is limited to 4.
  for (int i = 0; i < kIndicateGauges; ++i)
    if (mask & vqz_meter_add_bit(i)) levels[i] = limited(std::int64_t{levels[i]} + meter.level[i], counts[i]);
  std::uint32_t changed = 0;
  // Compared with the levels on entry, so a set and an add that cancel out, or a limit that holds
  // the level in place, report no change.
  for (int i = 0; i < kIndicateGauges; ++i)
    if (levels[i] != before[i]) changed |= 1u << i;
  return changed;
}

// "indicate.ary3-1.name" gives first 1, last 3 and Name; "indicate.ary-5.set" gives 0 to 5. The
// outputs are written only on success.
bool vqz_parse_indicate_attribute(const std::string& name, int* first, int* last, VqzIndicateProperty* property) {
  static const std::string prefix = "indicate.ary";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  // The prefix holds a dot of its own, so the search starts behind it.
  std::size_t dot = name.find('.', prefix.size());
  if (dot == std::string::npos) return false;
  std::string range = name.substr(prefix.size(), dot - prefix.size());
  std::size_t minus = range.find('-');
  std::string a = range.substr(0, minus);
  std::string b = minus == std::string::npos ? a : range.substr(minus + 1);
  // A second "-" ends up in the last part and is refused here, as in "1-2-3".
  for (const std::string* part : {&a, &b})
    if (!std::all_of(part->begin(), part->end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  int lo = gauge_number(a), hi = gauge_number(b);
  if (lo > hi) std::swap(lo, hi);  // written high-first
  static const std::pair<const char*, VqzIndicateProperty> properties[] = {
      {"raw", VqzIndicateProperty::Raw},     {"name", VqzIndicateProperty::Name}, {"levels", VqzIndicateProperty::Levels},
      {"pitch", VqzIndicateProperty::Pitch}, {"elr", VqzIndicateProperty::Elr},   {"set", VqzIndicateProperty::Set},
      {"delta", VqzIndicateProperty::Delta}};
  std::string rest = name.substr(dot + 1);
  for (const auto& [text, p] : properties) {
    if (rest == text) {
      *first = lo;
      *last = hi;
      *property = p;
      return true;
    }
  }
  return false;
}

VExError VqzIndicate::create_do(const VObjectStatus*, std::uint32_t flags, VObject*, void* arg) {
  for (Gauge& g : gauges_) g = {};
  row_ = nullptr;
  auto* record = static_cast<const VqzIndicateCreate*>(arg);
  // create_do_out_of_lock reads both records without testing them again and relies on this check.
  if (record == nullptr || record->status == nullptr || record->meter == nullptr)
    return {VERR_INVALID_MODE, flags, 1};
  return {};
}

VExError VqzIndicate::create_do_out_of_lock(const VObjectStatus* status, std::uint32_t flags, VObject*, void* arg) {
  auto* record = static_cast<const VqzIndicateCreate*>(arg);
  VObjectStatus st = *status;
  st.parent = this;
  st.spacing = {0, 0};
  VExError error;
  row_ = VObject::create_tmp(&VHAlignView::internal_new, VT_HALIGN_VIEW, &st,
                             (flags & ~(VSF_VALUE_EH | VSF_DESC_EH | VSF_DESTROY_H | VSF_CHILDREN)) | VSF_PARENT |
                                 VSF_SPACING,
                             &error, nullptr);
  if (row_ == nullptr) return error;
  for (int i = 0; i < kIndicateGauges; ++i) {
    const VqzIndicateImage& e = record->status->gauge[i];
    // A gauge left out keeps a null widget and count 0, so its level can only be 0.
    if (!(record->status_mask & (1u << i)) || e.image == nullptr) continue;
    // At least one picture is cut even for a count of 0 or less, which keeps pictures[0] below
    // valid.
    int count = std::max(e.levels, 1);
    std::vector<VImage*> pictures;
    for (int k = 0; k < count; ++k) {
      s_rect cell = e.element;
      int shift = k * e.pitch;
      // With left 0, right 20 and pitch 20, level 2 is cut from 40 to 60. The limits keep the
      // result within 16 bits.
      cell.left = static_cast<std::int16_t>(std::clamp(cell.left + shift, -32768, 32767));
      cell.right = static_cast<std::int16_t>(std::clamp(cell.right + shift, -32768, 32767));
      // A strip smaller than its grid gives clipped (or empty) cells.
      VImage* picture = v_get_image_element(e.image, &cell);
      // An empty picture fills the place of a failed cut, so that index k still means level k.
      pictures.push_back(picture != nullptr ? picture : v_image_new(0, 0, 32));
    }
    auto* widget = static_cast<VexDraw*>(child_of(&VexDraw::internal_new, VT_EX_DRAW, row_, status, flags));
    if (widget != nullptr) {
      widget->set_images(count, pictures.data(), {pictures[0]->width, pictures[0]->height});
      gauges_[i].widget = widget;
      gauges_[i].count = count;
    }
    // Gives up this function's own references, also when no widget could be made.
    for (VImage* p : pictures) v_image_unref(p);
    if (widget != nullptr && e.has_name) {
      VObject* label = child_of(&VStaticText::internal_new, VT_STATIC_TEXT, row_, status, flags);
      if (label != nullptr) {
        std::vector<l_char> text = codes_of(e.name);
        VObjectStatus d;
        d.descriptor = text.data();
        label->set_status(&d, VSF_DESC);
        gauges_[i].label = label;
      }
    }
  }
  // The counts are known only now. Levels start at 0 from create_do, so an add bit at creation
  // counts up from 0.
  std::int32_t levels[kIndicateGauges], counts[kIndicateGauges];
  for (int i = 0; i < kIndicateGauges; ++i) levels[i] = gauges_[i].level, counts[i] = gauges_[i].count;
  vqz_apply_levels(levels, counts, *record->meter, record->meter_mask);
  for (int i = 0; i < kIndicateGauges; ++i) gauges_[i].level = levels[i];
  // All 19 bits are passed because a gauge that stays at 0 is not in the changed mask but still
  // needs its value sent.
  show_levels((1u << kIndicateGauges) - 1);
  return {};
}

VExError VqzIndicate::destroy_do(VObject*) {
  // Only the pointers are dropped here; the null widgets make show_levels skip every gauge from
  // then on.
  for (Gauge& g : gauges_) g.widget = nullptr, g.label = nullptr;
  row_ = nullptr;
  return {};
}

void VqzIndicate::show_levels(std::uint32_t changed) {
  for (int i = 0; i < kIndicateGauges; ++i) {
    if (!(changed & (1u << i)) || gauges_[i].widget == nullptr) continue;
    VObjectStatus st;
    st.value = gauges_[i].level;
    gauges_[i].widget->set_status(&st, VSF_VALUE);
  }
}

// Images, element rectangles and pitches are not handed back: they stay at their defaults in the
// result.
VExError VqzIndicate::get_indicate_status(VqzIndicateStatus* out, std::uint32_t mask) {
  vm_lock();
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    vm_unlock();
    return {VERR_DESTROYED, 0, 1};
  }
  // Drops the image references the caller's record still holds, so it must be a properly
  // initialised one. Gauges outside the mask are reset as well.
  out->release();
  for (VqzIndicateImage& g : out->gauge) g = {};
  for (int i = 0; i < kIndicateGauges; ++i) {
    if (!(mask & (1u << i))) continue;
    out->gauge[i].levels = gauges_[i].count;
    if (gauges_[i].label != nullptr) {
      VObjectStatus st;
      if (gauges_[i].label->get_status(&st, VSF_DESC).code == 0 && st.descriptor != nullptr) {
        // Each code is narrowed to one char, so only codes that fit a char survive the trip.
        for (const l_char* c = st.descriptor; *c != 0; ++c) out->gauge[i].name.push_back(static_cast<char>(*c));
        out->gauge[i].has_name = true;
      }
    }
  }
  unlock(this);
  vm_unlock();
  return {};
}

VExError VqzIndicate::set_indicate_status(const VqzIndicateStatus*, std::uint32_t) {
  if (!alive()) return {VERR_DESTROYED, 0, 1};
  return {VERR_INVALID_MODE, 0, 1};
}

VExError VqzIndicate::get_indicate_meter(VqzIndicateMeter* out, std::uint64_t mask) {
  vm_lock();
  VOBJ_LOCK(this);
  VExError r{};
  if (!alive()) r = {VERR_DESTROYED, 0, 1};
  else
    for (int i = 0; i < kIndicateGauges; ++i)
      if (mask & vqz_meter_set_bit(i)) out->level[i] = gauges_[i].level;
  unlock(this);
  vm_unlock();
  return r;
}

VExError VqzIndicate::set_indicate_meter(const VqzIndicateMeter* in, std::uint64_t mask) {
  vm_lock();
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    vm_unlock();
    return {VERR_DESTROYED, 0, 1};
  }
  // The children's set_status must not run under this object's lock: only
  // the composite lock is kept for them.
  unlock(this);
  // The new levels are worked out on copies and stored before the widgets hear of them, all still
  // under the composite lock.
  std::int32_t levels[kIndicateGauges], counts[kIndicateGauges];
  for (int i = 0; i < kIndicateGauges; ++i) levels[i] = gauges_[i].level, counts[i] = gauges_[i].count;
  std::uint32_t changed = vqz_apply_levels(levels, counts, *in, mask);
  for (int i = 0; i < kIndicateGauges; ++i) gauges_[i].level = levels[i];
  show_levels(changed);
  vm_unlock();
  return {};
}
