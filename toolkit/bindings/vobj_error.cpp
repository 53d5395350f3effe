// Toolkit results as language error values, and the small text readers
// every creator shares.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "runtime/system/panic.h"

namespace {

struct flag_name {
  std::uint32_t bit;
  const char* name;
};

// Every named flag from the lowest bit up; the minimum size is listed
// under its own name like the others.
constexpr flag_name kFlagNames[] = {
    {VSF_PARENT, "VSF_PARENT"},       {VSF_CHILDREN, "VSF_CHILDREN"}, {VSF_ID, "VSF_ID"},
    {VSF_ATTR, "VSF_ATTR"},           {VSF_VALUE, "VSF_VALUE"},       {VSF_WS, "VSF_WS"},
    {VSF_FSIZE, "VSF_FSIZE"},         {VSF_DESC, "VSF_DESC"},         {VSF_VERTD, "VSF_VERTD"},
    {VSF_VISIBLE, "VSF_VISIBLE"},     {VSF_ENABLED, "VSF_ENABLED"},   {VSF_HOMOGEN, "VSF_HOMOGEN"},
    {VSF_SPACING, "VSF_SPACING"},     {VSF_ALIGN, "VSF_ALIGN"},       {VSF_PADDING, "VSF_PADDING"},
    {VSF_CURSOR, "VSF_CURSOR"},       {VSF_VALUE_EH, "VSF_VALUE_EH"}, {VSF_DESC_EH, "VSF_DESC_EH"},
    {VSF_DESTROY_H, "VSF_DESTROY_H"}, {VSF_MIN_SIZE, "VSF_MIN_SIZE"}, {VSF_SIZE, "VSF_SIZE"},
    {VSF_POSITION, "VSF_POSITION"},   {VSF_CALC_MIN, "VSF_CALC_MIN"}, {VSF_LAYOUT, "VSF_LAYOUT"},
};

}  // namespace

// Walks the table from the lowest bit up and puts each name in front of the list, which is what
// turns the order round: bits PARENT and CHILDREN give (label "VSF_CHILDREN" "VSF_PARENT"). Each
// named bit is cleared once listed, so what is left in flags at the end has no name here.
qn_sexp* get_ex_flags_pos(std::uint32_t flags, const char* label) {
  qn_sexp* list = nullptr;
  for (const flag_name& f : kFlagNames)
    if ((flags & f.bit) != 0) {
      list = cons(str_value(f.name), list);
      flags &= ~f.bit;
    }
  if (flags != 0) list = cons(str_value("some-unknown-flags"), list);
  return cons(str_value(label), list);
}

qn_sexp* vobj_get_error(const VExError& result, qn_sexp* form) {
  if (result.code == 0) return nullptr;
  std::string name = "VObject Func";
  // The form may be nil or start with something other than a symbol, so its type is tested before
  // as_pair reads it; otherwise the default name stays.
  if (get_type(form) == SEXP_PAIR && raw_type(as_pair(form)->car) == SEXP_SYMBOL)
    name = vobj_bytes(symbol_name(as_pair(form)->car));
  const char* message = v_error_text(result.code);
  if (message == nullptr) er_panic("UNDEF V_ER\n");
  qn_sexp* detail = List(str_value(message), get_ex_flags_pos(result.flags, "non execute flags"),
                         get_ex_flags_pos(result.detail, "error flag"), kListEnd);
  return error_at(form, kErrVobjToolkit, name.c_str(), detail);
}

qn_sexp* vobj_type_error(qn_sexp* where, const char* name) {
  return error_at(where, kErrTypeMismatch, name, str_value("type missmatch"));
}

std::int32_t vobj_atoi(const l_char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  bool negative = false;
  // Takes one sign at most and steps past it: "+-5" stops at the second sign and gives 0.
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Holding value at 2^31 keeps the next step, at most 2^31 * 10 + 9, well inside 64 bits
    // however many digits follow. "-2147483648" reaches exactly this value and is negated to the
    // lowest 32-bit number.
    if (value > 0x7fffffffLL) value = 0x80000000LL;  // clamp: the 32-bit result wraps no further
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// Writes exactly one byte per code, so a position in the result is the same position in the text.
// Null gives the empty string, which callers can scan without a test.
std::string vobj_bytes(const l_char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) out.push_back(*text > 0 && *text < 128 ? static_cast<char>(*text) : '?');
  return out;
}

const l_char* vobj_lit(const char* text) { return to_l_string(std_cm, text); }

const l_char* vobj_attr(const qn_sym_field* attributes, const char* name) {
  return get_sf_attribute(attributes, vobj_lit(name));
}
