// What the standard controls share: the host pane check of creation, the
// status split between the control and the object, and the common end of
// a control.
#pragma once

#include "toolkit/vobject.h"

class QWidget;

// The host's pane; stops the program when the host has none.
QWidget* v_control_host_pane(VObject* host);

// Size, position, enabling and visibility to the control, every flag but
// the two layout actions to the object, merged. Called with the object
// locked and alive.
VExError v_control_set_status(VObject* obj, QWidget* control, const VObjectStatus* in, std::uint32_t flags);

// Takes a control whose creation was refused out of its parent and leaves
// it dead; the refusal as the creation's result.
VExError v_control_refuse_creation(VObject* obj, std::uint32_t flags);

// Locks the object; false (and unlocked) when it is destroyed.
bool v_control_lock_alive(VObject* obj);

inline constexpr VExError kVDestroyed{VERR_DESTROYED, 0, 0};
