// The table of binary shortcuts: a few natives, found by their address.
#include "lang/eval/eval_shortcut.h"

#include "runtime/system/panic.h"

#include <cstdint>

namespace {

constexpr int kSlots = 64;  // a power of two, well above the shortcuts there are

struct slot {
  qn_native_func native;
  qn_binary_shortcut shortcut;
  qn_test_shortcut test;
  qn_integer_shortcut integer;
};
slot g_slots[kSlots];

int home_of(qn_native_func native) {
  auto address = reinterpret_cast<std::uintptr_t>(native);
  return static_cast<int>((address >> 4) ^ (address >> 10)) & (kSlots - 1);
}

slot& slot_for(qn_native_func native) {
  for (int i = home_of(native), probes = 0; probes < kSlots; i = (i + 1) & (kSlots - 1), ++probes) {
    if (g_slots[i].native == nullptr || g_slots[i].native == native) {
      g_slots[i].native = native;
      return g_slots[i];
    }
  }
  er_panic("set_binary_shortcut: table full");
}

const slot* find_slot(qn_native_func native) {
  for (int i = home_of(native);; i = (i + 1) & (kSlots - 1)) {
    if (g_slots[i].native == native) return &g_slots[i];
    if (g_slots[i].native == nullptr) return nullptr;
  }
}

}  // namespace

void set_binary_shortcut(qn_native_func native, qn_binary_shortcut shortcut) { slot_for(native).shortcut = shortcut; }

void set_test_shortcut(qn_native_func native, qn_test_shortcut test) { slot_for(native).test = test; }

void set_integer_shortcut(qn_native_func native, qn_integer_shortcut shortcut) {
  slot_for(native).integer = shortcut;
}

qn_binary_shortcut binary_shortcut_of(qn_native_func native) {
  const slot* s = find_slot(native);
  return s != nullptr ? s->shortcut : nullptr;
}

namespace {

// High byte of a function value's flags: 0 not looked up yet,
// kNoShortcutCached, otherwise 2 + the slot. Shortcuts are all set up with
// the core, before any function value is applied.

const slot* slot_of_function(qn_function* function) {
  int cached = function->flags >> 8;
  if (cached == 0) {
    const slot* found = find_slot(function->native);
    cached = found != nullptr ? 2 + static_cast<int>(found - g_slots) : kNoShortcutCached;
    function->flags = static_cast<std::uint16_t>((function->flags & 0xFF) | (cached << 8));
  }
  return cached == kNoShortcutCached ? nullptr : &g_slots[cached - 2];
}

}  // namespace

qn_binary_shortcut binary_shortcut_looked_up(qn_function* function) {
  const slot* s = slot_of_function(function);
  return s != nullptr ? s->shortcut : nullptr;
}

qn_test_shortcut test_shortcut_of(qn_function* function) {
  const slot* s = slot_of_function(function);
  return s != nullptr ? s->test : nullptr;
}

qn_integer_shortcut integer_shortcut_of(qn_function* function) {
  const slot* s = slot_of_function(function);
  return s != nullptr ? s->integer : nullptr;
}
