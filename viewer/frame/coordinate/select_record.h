// What a selection hands the resources is the frame's select record; the
// vector row reads the clicked object from its click-information record
// and hands back what it painted as the record's overlay.
#pragma once

#include "viewer/frame/gesture/selection.h"
#include "viewer/frame/info/click_info.h"
#include "viewer/vector/object_color.h"
#include "viewer/vector/polygon.h"

struct c_link;

// The clicked object of the record, or null.
inline vector_object* selected_object(const select_record* select) {
  return select->info != nullptr ? select->info->object : nullptr;
}
inline c_link* selected_link(const select_record* select) { return static_cast<c_link*>(select->child_link); }
inline object_color highlight_of(const select_record* select) {
  return object_color{select->highlight.cell, select->highlight.weight,
                      static_cast<float>(select->highlight.complement)};
}
// Moves a painted overlay into the record's (its cells copied into the
// frame's allocation); false when nothing was painted.
bool hand_over_overlay(select_record* select, select_overlay* painted);
