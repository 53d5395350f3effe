/*
 * Writes the request expressions for tiles as text and sorts the parsed replies into data, too
 * large or failed. The heads "ok" and "large" that point_tile_body puts into its expression are
 * the ones classify_tile_reply looks for, so the two must change together.
 */
#include "viewer/frame/tiles/tile_reply.h"

#include "lang/values/value.h"

#include <cstdio>

namespace {

std::string number(float v) {
  char text[48];
  // Nine significant digits let a float be read back unchanged. 2 ends up as "2.0", while 0.5,
  // 1e+20 and the n in nan or inf need no suffix.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  std::string out = text;
  // A whole number stays a float for the peer.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Without the backslash a quote inside the path would end the string literal early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool string_is(qn_sexp* value, const char* text) {
  if (get_type(value) != SEXP_STRING) return false;
  const l_char* s = as_string(value)->text;
  // A value shorter than the text fails at its own terminator, so nothing beyond it is read.
  for (; *text != 0; ++s, ++text)
    if (*s != static_cast<l_char>(static_cast<unsigned char>(*text))) return false;
  return *s == 0;
}

}  // namespace

std::string point_tile_body(const std::string& path, const qz_rect& square, std::int32_t top_level,
                            std::int32_t level, std::int32_t limit) {
  std::string fetches = "(List";
  // Coarsest first: top level 3 and level 1 fetch 3, 2, 1.
  for (std::int32_t l = top_level; l >= level; --l)
    fetches += " ([Get format=\"binary\"] path " + std::to_string(l) + " sq)";
  fetches += ")";
  const std::string head = "(Sequence () (Define path " + quoted(path) + ") (Define sq (List (List " +
                           number(square.x0) + " " + number(square.y0) + ") (List " + number(square.x1) + " " +
                           number(square.y1) + ")))";
  if (limit < 0) return head + " (List \"ok\" " + fetches + "))";
  // The fetches are bound to a name so that the same result can be measured and then returned.
  return head + " (Define result " + fetches + ") (Define s (GetSize result)) (If (> " + std::to_string(limit) +
         " s) (Then (List \"ok\" result)) (Else (List \"large\" s))))";
}

std::string qn_tile_body(const std::string& path, const qz_rect& rect, char mode) {
  if (mode == 'c')
    return "(Get " + quoted(path) + " (List \"center\" " + number(0.5f * (rect.x0 + rect.x1)) + " " +
           number(0.5f * (rect.y0 + rect.y1)) + "))";
  return "(Get " + quoted(path) + " (List \"rectangle\" (List " + number(rect.x0) + " " + number(rect.y0) +
         ") (List " + number(rect.x1) + " " + number(rect.y1) + ")))";
}

tile_outcome classify_tile_reply(qn_sexp* reply, int kind, qn_sexp** payload, std::int64_t* size) {
  *payload = nullptr;
  *size = 0;
  if (reply == nullptr || get_type(reply) != SEXP_PAIR) return tile_outcome::failed;
  if (kind == 3) {
    *payload = reply;
    return tile_outcome::ok;
  }
  qn_sexp* head = as_pair(reply)->car;
  qn_sexp* rest = as_pair(reply)->cdr;
  qn_sexp* second = get_type(rest) == SEXP_PAIR ? as_pair(rest)->car : nullptr;
  // A lone "ok" with nothing after it falls through to failed.
  if (string_is(head, "ok") && get_type(rest) == SEXP_PAIR) {
    *payload = second;
    return tile_outcome::ok;
  }
  // ("large" SIZE) with a whole, positive size; anything else is no
  // answer the request can be tried again by.
  if (string_is(head, "large") && get_type(second) == SEXP_INTEGER && as_integer(second)->value > 0) {
    *size = as_integer(second)->value;
    return tile_outcome::too_large;
  }
  return tile_outcome::failed;
}
