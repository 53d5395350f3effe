// The descriptors of the bit and numeric element types.
#pragma once

#include "matrix/types/mx_type.h"

// These two are objects defined in bit.cpp; the vector's base slot points to the scalar.
extern const mx_type mx_type_bit;
extern const mx_type mx_type_bit_v;
// From here on the names are references, so taking the address of one gives the descriptor it is
// bound to, as register_element_types does when filling its table.
extern const mx_type& mx_type_int8;
extern const mx_type& mx_type_int8_v;
extern const mx_type& mx_type_int16;
extern const mx_type& mx_type_int16_v;
extern const mx_type& mx_type_int32;
extern const mx_type& mx_type_int32_v;
extern const mx_type& mx_type_int64;
extern const mx_type& mx_type_int64_v;
extern const mx_type& mx_type_uint8;
extern const mx_type& mx_type_uint8_v;
extern const mx_type& mx_type_uint16;
extern const mx_type& mx_type_uint16_v;
extern const mx_type& mx_type_uint32;
extern const mx_type& mx_type_uint32_v;
extern const mx_type& mx_type_uint64;
extern const mx_type& mx_type_uint64_v;
extern const mx_type& mx_type_float;
extern const mx_type& mx_type_float_v;
extern const mx_type& mx_type_double;
extern const mx_type& mx_type_double_v;
