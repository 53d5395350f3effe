/*
 * Maps a head's first attribute to an evaluation order, testing its name before its value, so an
 * Order further down gives not_order_name.
 */
#include "builtins/define/order.h"

#include "builtins/registry/support.h"

call_order read_call_order(const qn_sym_field* attributes) {
  if (attributes == nullptr) return call_order::applicative;
  if (!text_is(attributes->name, "Order")) return call_order::not_order_name;
  if (text_is(attributes->value, "Applicative")) return call_order::applicative;
  if (text_is(attributes->value, "Normal")) return call_order::normal;
  return call_order::bad_value;
}
