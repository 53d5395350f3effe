// The vector resources' own builtins: "qv-status" of the type-3
// environment, and the tags "set-scheme" (the resource's information
// schemes) and "end" of vector documents.
#include "viewer/vector/vector_resource.h"

#include "lang/builtin/support.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/vector/vector_env.h"

#include <cstring>

namespace {

// kErrRequired reports a resource of the wrong type as well as a missing attribute.
constexpr std::uint32_t kErrRequired = 0x80040503u;
constexpr std::uint32_t kErrTypeMismatch = 0x80030806u;
constexpr std::uint32_t kErrInvalidCode = 0x8004070cu;

// "text/qn" 1 (also when absent), "text/xsl" 3; 0 for any other text.
int scheme_type_of(const l_char* value) {
  if (value == nullptr || l_strcmp(value, LIT("text/qn")) == 0) return 1;
  if (l_strcmp(value, LIT("text/xsl")) == 0) return 3;
  return 0;
}

// Builds a set-scheme error whose detail list names the offending attribute ahead of the message.
qn_sexp* attribute_error(qn_sexp* form, std::uint32_t code, const char* attribute, const char* message) {
  return error_at(form, code, "set-scheme",
                  list(n_get_string("attribute"), n_get_string(attribute), n_get_string(message)));
}

// Answers with a list headed by the symbol vector: the common status header followed by pairs that
// depend on the kind of data. A plain resource adds (type 1); a kVectorPp one adds type 2, its
// level count and its resolution.
QN_NATIVE(qv_draw_qz_status) {
  resource_entry* entry = nullptr;
  qn_sexp* header = get_resource_status_header(&entry, env, form, attributes);
  // The header may be an error, in which case it is the answer; this test has to come before entry
  // is read, as entry starts out null.
  if (get_type(header) == SEXP_ERROR) return header;
  if (entry->type != kResourceVector)
    return error_at(form, kErrRequired, "qv-status", list(n_get_string("invalid resource type")));
  const draw_qz& data = entry->vector;
  // Stays null for any other kind, so such a resource reports no type pair.
  qn_sexp* extra = nullptr;
  if (data.kind == kVectorPlain) {
    extra = list(list(n_get_symbol("type"), n_get_integer(1, nullptr)));
  } else if (data.kind == kVectorPp) {
    extra = list(list(n_get_symbol("type"), n_get_integer(2, nullptr)),
                 list(n_get_symbol("level"), n_get_integer(data.levels, nullptr)),
                 list(n_get_symbol("resolution"), get_floating(data.resolution, nullptr)));
  }
  return cons(n_get_symbol("vector"), append(header, extra));
}

// Checks everything before it changes the entry, so a form that fails leaves the schemes as they
// were. Both types are tested before the required attributes: a form with a bad card.type and no
// scheme reports card.type.
QN_NATIVE(dqz_set_scheme) {
  qn_sexp* error = nullptr;
  resource_entry* entry = get_resource_ptr(&error, env, form);
  if (entry == nullptr) return error;
  if (entry->type != kResourceVector)
    return error_at(form, kErrRequired, "set-scheme", list(n_get_string("not a vector resource")));
  const int card_type = scheme_type_of(get_sf_attribute(attributes, LIT("card.type")));
  if (card_type == 0) return attribute_error(form, kErrTypeMismatch, "card.type", "type missmatch");
  const int onmap_type = scheme_type_of(get_sf_attribute(attributes, LIT("onmap.type")));
  if (onmap_type == 0) return attribute_error(form, kErrTypeMismatch, "onmap.type", "type missmatch");
  const l_char* name = get_sf_attribute(attributes, LIT("scheme"));
  const l_char* card = get_sf_attribute(attributes, LIT("card"));
  const l_char* onmap = get_sf_attribute(attributes, LIT("onmap"));
  if (name == nullptr) return attribute_error(form, kErrRequired, "scheme", "is required");
  // With both missing, card is the one reported.
  if (card == nullptr || onmap == nullptr)
    return attribute_error(form, kErrRequired, card != nullptr ? "onmap" : "card", "is required");
  // card and onmap are resolved against the resource's own URL. Without a base both stay null, and
  // the scheme is still inserted under its name.
  const l_char* base = get_url_str2(&entry->entry_url);
  l_char* card_url = base != nullptr ? compose_url(base, card) : nullptr;
  l_char* onmap_url = base != nullptr ? compose_url(base, onmap) : nullptr;
  insert_scheme(&entry->vector.schemes, name, card_type, onmap_type, card_url, onmap_url);
  // The composed strings belong to this function and are freed right after the call, so
  // insert_scheme must not hold on to these pointers.
  if (card_url != nullptr) d_f_ree(card_url);
  if (onmap_url != nullptr) d_f_ree(onmap_url);
  return nullptr;
}

// The tag is accepted and has no effect.
QN_NATIVE(dqz_end) { return nullptr; }

// Looks up an object by the code given as the form's second element and returns its information
// form, or the formatted one on request. Arguments are checked before the resource is fetched, so
// a bad format is reported first.
QN_NATIVE(dqz_get_object_information) {
  const l_char* format = get_sf_attribute(attributes, LIT("format"));
  // An absent format means the same as "off"; text other than "on" and "off" is an error.
  const bool formatted = format != nullptr && l_strcmp(format, LIT("on")) == 0;
  if (format != nullptr && !formatted && l_strcmp(format, LIT("off")) != 0)
    return error_at(form, kErrTypeMismatch, "get-object-information", list(n_get_string("option type missmatch")));
  qn_sexp* code = get_type(form) == SEXP_PAIR && get_type(as_pair(form)->cdr) == SEXP_PAIR
                      ? as_pair(as_pair(form)->cdr)->car
                      : nullptr;
  // An error in the code's place is passed on unchanged instead of being reported as a type
  // mismatch.
  if (get_type(code) == SEXP_ERROR) return code;
  if (get_type(code) != SEXP_INTEGER)
    return error_at(form, kErrTypeMismatch, "get-object-information", list(n_get_string("type missmatch")));
  qn_sexp* error = nullptr;
  resource_entry* entry = get_resource_ptr(&error, env, form);
  if (entry == nullptr) return error;
  if (entry->type != kResourceVector)
    return error_at(form, kErrRequired, "get-object-information", list(n_get_string("not a vector resource")));
  const vector_object* object =
      search_obj(vector_store_of(entry), static_cast<std::uint32_t>(as_integer(code)->value));
  if (object == nullptr)
    return error_at(form, kErrInvalidCode, "get-object-information", list(n_get_string("invalid object code")));
  // An object that exists but has no information state yields null, whereas an unknown code above
  // is an error.
  if ((object->flags & 3u) == 0) return nullptr;
  // The formatted form comes from the information styles; until they made
  // one the form itself is the answer.
  if (formatted && object->formatted != nullptr) return object->formatted;
  return object->information;
}

}  // namespace

// qv-status goes into the resource environment, the three tags into the document one. The names
// are repeated as text in the error_at calls, so a renamed builtin needs both changed.
void init_vector_builtins() {
  register_native(vector_resource_env, "qv-status", &qv_draw_qz_status, 1, nullptr, 1, 1);
  register_native(vector_tag_env, "set-scheme", &dqz_set_scheme, 1, nullptr, 1, 1);
  register_native(vector_tag_env, "end", &dqz_end, 0, nullptr, 2, 2);
  register_native(vector_tag_env, "get-object-information", &dqz_get_object_information, 1, nullptr, 2, 2);
}
