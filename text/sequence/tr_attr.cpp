// Attribute lists of characters (ascending by type, one node per type) and
// line attributes with their accumulate and apply steps.
#include "runtime/system/panic.h"
#include "text/sequence/tr_sequence.h"

// Copies, compares, searches and edits attribute lists, and merges line attributes by their flags.
// Searching and inserting stop at the first larger type, so they rely on the ascending order that
// the setters keep. Line attributes are gathered from lists into one accumulator, which can then
// be merged back into a list.
tr_attr* _tr_copy_attr(const tr_attr* list) {
  tr_attr* head = nullptr;
  tr_attr** tail = &head;
  for (; list != nullptr; list = list->next) {
    *tail = new tr_attr(*list);
    (*tail)->next = nullptr;
    tail = &(*tail)->next;
  }
  return head;
}

void _tr_free_attr(tr_attr* list) {
  while (list != nullptr) {
    tr_attr* next = list->next;
    delete list;
    list = next;
  }
}

// Orders lists by the first differing type or value; a list that ends first is the smaller. Values
// 5 and 7 of the same type give -1.
int _tr_cmp_attr(const tr_attr* a, const tr_attr* b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    if (a->type < b->type) return -1;
    if (a->type > b->type) return 1;
    if (a->type < 1 || a->type > 4) er_panic("_tr_cmp_attr");
    if (a->type == TR_ATTR_LINE) continue;  // line attributes never make lists differ
    if (a->value != b->value) return a->value < b->value ? -1 : 1;
  }
  if (a == nullptr && b == nullptr) return 0;
  return a == nullptr ? -1 : 1;
}

const tr_attr* _tr_find_attr(const tr_attr* list, std::uint16_t type) {
  for (; list != nullptr && list->type <= type; list = list->next) {
    if (list->type == type) return list;
  }
  return nullptr;
}

// Finds the node or links a zeroed one in its place: asking for 2 in a list of 1 and 3 puts it
// between them.
static tr_attr* node_of(tr_attr** list, std::uint16_t type) {
  tr_attr** at = list;
  while (*at != nullptr && (*at)->type < type) at = &(*at)->next;
  if (*at != nullptr && (*at)->type == type) return *at;
  auto* node = new tr_attr{};
  node->type = type;
  node->next = *at;
  *at = node;
  return node;
}

void _tr_set_attr_value(tr_attr** list, std::uint16_t type, std::int32_t value) { node_of(list, type)->value = value; }

void _tr_set_default_lattr(tr_line_attr* a) {
  a->flags = TR_LA_ALIGN | TR_LA_DIR | TR_LA_PITCH;
  a->alignment = TR_LINE_START;
  a->direction = TR_DIR_H_LTOR;
  a->pitch = 15;
}

void _tr_copy_line_attr(tr_line_attr* target, const tr_line_attr* source) {
  // Unknown flags stop here, before the target has changed.
  if ((source->flags & ~(TR_LA_ALIGN | TR_LA_DIR | TR_LA_PITCH)) != 0) er_panic("_tr_acc_line_attr");
  if (source->flags & TR_LA_ALIGN) target->alignment = source->alignment;
  if (source->flags & TR_LA_DIR) target->direction = source->direction;
  if (source->flags & TR_LA_PITCH) target->pitch = source->pitch;
  // Fields without a flag keep the target's value, so a source with only TR_LA_PITCH leaves
  // alignment and direction alone.
  target->flags |= source->flags;
}

void _tr_acc_line_attr(tr_line_attr* acc, const tr_attr* list) {
  const tr_attr* node = _tr_find_attr(list, TR_ATTR_LINE);
  if (node != nullptr) _tr_copy_line_attr(acc, &node->line);
}

void _tr_set_line_attr(tr_attr** list, const tr_line_attr* acc) {
  tr_attr** at = list;
  while (*at != nullptr && (*at)->type < TR_ATTR_LINE) at = &(*at)->next;
  if (*at != nullptr && (*at)->type == TR_ATTR_LINE) {
    _tr_copy_line_attr(&(*at)->line, acc);
    return;
  }
  auto* node = new tr_attr{};
  node->type = TR_ATTR_LINE;
  // With no node to merge into, the accumulator is taken whole, flags included.
  node->line = *acc;
  node->next = *at;
  *at = node;
}
