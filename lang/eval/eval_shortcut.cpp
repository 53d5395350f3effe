// The table of binary shortcuts: a few natives, found by their address.
#include "lang/eval/eval_shortcut.h"

#include "runtime/system/panic.h"

#include <cstdint>

// An open-addressed hash table. The setters claim or reuse a native's slot and fill one field
// each, so one entry can carry several kinds of shortcut. Lookups follow the same probe path from
// home_of, and shortcut_slot_first_look packs the index it finds into the function value's flags
// for the inline readers.
qn_shortcut_slot g_shortcut_slots[kShortcutSlots];

namespace {

constexpr int kSlots = kShortcutSlots;
using slot = qn_shortcut_slot;
qn_shortcut_slot* const g_slots = g_shortcut_slots;

// Address 0x12340 gives 0x1234 ^ 0x48 = 0x127C, and the mask 63 leaves slot 60.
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
  // An empty slot proves absence because slots are never cleared; the walk needs one to end for an
  // unregistered native.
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

// Shortcuts are all set up with the core, before any function value is
// applied, so an answer once kept holds.
const qn_shortcut_slot* shortcut_slot_first_look(qn_function* function) {
  const slot* found = find_slot(function->native);
  // Slot 5 is kept as 7, so flags get 0x0700 beside the untouched low byte; the highest, 2 + 63 =
  // 65, still fits.
  int cached = found != nullptr ? 2 + static_cast<int>(found - g_slots) : kNoShortcutCached;
  function->flags = static_cast<std::uint16_t>((function->flags & 0xFF) | (cached << 8));
  return found;
}
