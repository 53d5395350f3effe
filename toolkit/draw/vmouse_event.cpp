/*
 * Turns Qt buttons, modifier keys and millisecond stamps into the numbers a VMouseEvent carries.
 */
#include "toolkit/draw/vmouse_event.h"

std::int16_t mac_ev_to_modifiers(Qt::KeyboardModifiers modifiers, bool caps_lock) {
  std::int16_t result = 0;
  if (modifiers & Qt::ShiftModifier) result += 1;
  if (caps_lock) result += 2;
  if (modifiers & Qt::AltModifier) result += 4;
  if (modifiers & Qt::MetaModifier) result += 8;
  if (modifiers & Qt::ControlModifier) result += 16;
  return result;
}

std::int16_t v_press_button(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  if (button == Qt::RightButton) return 2;
  // Meta is tested before Ctrl, so both together give 2.
  if (modifiers & Qt::MetaModifier) return 2;
  if (modifiers & Qt::ControlModifier) return 4;
  return 1;
}

// Multiplying before dividing keeps the precision: 1500 ms gives 90, 16 ms gives 0.
std::uint32_t v_ticks_of_ms(std::uint64_t ms) { return static_cast<std::uint32_t>(ms * 60 / 1000); }
