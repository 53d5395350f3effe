// The record a drawing area gives its mouse handler, and the translation
// of Qt's buttons and keys into it.
#pragma once

#include <Qt>

#include <cstdint>

struct VMouseEvent {
  std::uint8_t kind = 0;  // 0 press, 1 release, 2 move, 3 enter, 4 leave, 5 double click
  std::uint32_t time = 0;  // ticks (1/60 s)
  std::int16_t x = 0;  // relative to the area's left edge; outside while a press is followed
  std::int16_t y = 0;
  std::int16_t button = 0;  // 0 none, 1 plain, 2 with control, 4 with command; kept until the release
  std::int16_t modifiers = 0;
};

enum : std::uint8_t {
  V_MOUSE_PRESS = 0, V_MOUSE_RELEASE = 1, V_MOUSE_MOVE = 2, V_MOUSE_ENTER = 3, V_MOUSE_LEAVE = 4,
  V_MOUSE_DOUBLE_CLICK = 5,
};

// Shift 1, caps lock 2, option (Alt) 4, control (Meta) 8, command (Ctrl) 16.
// Qt does not report caps lock in its modifier set, so caps_lock is asked
// for separately.
std::int16_t mac_ev_to_modifiers(Qt::KeyboardModifiers modifiers, bool caps_lock = false);
// The button a press reports: 2 for the right button or a left press with
// Meta (the control-click), 4 for a left press with Ctrl (command-click),
// else 1.
std::int16_t v_press_button(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
// Milliseconds of an event's time stamp in ticks.
std::uint32_t v_ticks_of_ms(std::uint64_t ms);
