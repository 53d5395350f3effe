// The head attribute Order of Define, Lambda and DefineDefault: only the
// first attribute of the head is looked at.
#pragma once

#include "lang/values/value.h"

enum class call_order { applicative, normal, not_order_name, bad_value };

// No attribute: applicative. A first attribute named "Order" with the
// value "Applicative" or "Normal": that order. Otherwise which test failed.
call_order read_call_order(const qn_sym_field* attributes);
