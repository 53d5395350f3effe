// The status frame every object over a Qt pane repeats: position, size and
// enabling read from the pane and the rest from the object, the merge of
// the pane's part with what the object stored, and the detach from the
// host on destruction.
#pragma once

#include "toolkit/vobject.h"

class QWidget;

// Position, size and enabling from the pane (when there is one), the rest
// from the object, merged. Called with the object locked and alive.
VExError v_pane_get_status(VObject* obj, QWidget* pane, VObjectStatus* out, std::uint32_t flags);

// The same under the object's lock; a destroyed object answers
// VERR_DESTROYED.
VExError v_pane_get_status_locked(VObject* obj, QWidget* pane, VObjectStatus* out, std::uint32_t flags);

// The result of a set-status: an error the object's own store gave wins
// (merged with the pane's part); otherwise the flags both parts took.
VExError v_merge_stored_status(const VExError& pane_part, const VExError& stored, std::uint32_t also_taken = 0);

// The host forgets the object, the pane goes (later, by the Qt loop) and
// the host repaints.
VExError v_pane_detach(VObject* obj, VObject* host);
