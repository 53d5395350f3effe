/*
 * Turns the tags of a vector document into polygons and marks, held in one store per resource and
 * looked up by code. init_draw_qz binds tags to handlers; a handler finds its entry through
 * vector_entry, reads its attributes and numbers, then works on the store that vector_store_of
 * makes on first use. A null result means success, anything else is an error or the answer of a
 * hook. A box that changes must be followed by reindex_object with the box as it was before.
 * Information forms stored on objects are reached by the collector through gc_vector_values, and
 * drop_vector_store ends a store.
 */
#include "viewer/vector/vector_resource.h"

#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/vector/pdb_lock.h"
#include "viewer/resource/vector/vector_env.h"
#include "viewer/vector/mark.h"
#include "viewer/vector/trailer_polygons.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

void (*vector_dirty_hook)(resource_entry* entry, const qz_rect& rect) = nullptr;

namespace {

// The stores live as long as their resources, which the registry keeps
// until they are dropped; the table itself is never destroyed, so that the
// stores of resources still registered at exit stay reachable.
std::map<const resource_entry*, vector_store*>& stores() {
  static auto* table = new std::map<const resource_entry*, vector_store*>;
  return *table;
}

// The items after the head.
qn_sexp* rest_of(qn_sexp* form) { return get_type(form) == SEXP_PAIR ? as_pair(form)->cdr : nullptr; }

// Copies the text as UTF-8 bytes. Null text and a failed conversion both give an empty string, so
// a caller that must tell an absent attribute from an empty one has to test the pointer first, as
// code_attribute does.
std::string text_of(const l_char* text) {
  if (text == nullptr) return std::string();
  const char* bytes = n_string(&utf8_cm, text);
  return bytes != nullptr ? std::string(bytes) : std::string();
}

// The message is wrapped in a list of one item. Handlers that also report the attribute's name or
// the object's code build a two-item list and call error_at themselves.
qn_sexp* tag_error(qn_sexp* form, std::uint32_t code, const char* name, const char* message) {
  return error_at(form, code, name, list(n_get_string(message)));
}

// A "%i" attribute: decimal, 0x hexadecimal or 0 octal; false when absent
// or not a number.
bool code_attribute(qn_sym_field* attributes, const char* name, std::uint32_t* code) {
  const l_char* value = get_sf_attribute(attributes, LIT(name));
  if (value == nullptr) return false;
  const std::string text = text_of(value);
  char* end = nullptr;
  // Base 0 reads "0x1F" as 31 and "010" as 8. Reading into 64 bits lets codes above 0x7fffffff
  // through unclamped, and the cast below keeps the low 32 bits, so "-1" becomes 0xffffffff.
  const long long v = std::strtoll(text.c_str(), &end, 0);
  // strtoll leaves end at the start when it found no digits. Text after a number is not refused:
  // "12a" reads as 12.
  if (end == text.c_str()) return false;
  *code = static_cast<std::uint32_t>(v);
  return true;
}

// Accepts integers and floating values and leaves *out alone for other types. The result is a
// float, so integers beyond 2^24 may be rounded.
bool number_of(qn_sexp* v, float* out) {
  if (get_type(v) == SEXP_INTEGER) {
    *out = static_cast<float>(static_cast<double>(as_integer(v)->value));
    return true;
  }
  if (get_type(v) == SEXP_FLOATING) {
    *out = static_cast<float>(as_floating(v)->value);
    return true;
  }
  return false;
}

// Null means the tag must stop and return *error, which either get_resource_ptr or the type check
// has filled. The name only labels the error of the type check.
resource_entry* vector_entry(qn_sexp** error, qnisp_env* env, qn_sexp* form, const char* name) {
  resource_entry* entry = get_resource_ptr(error, env, form);
  if (entry == nullptr) return nullptr;
  if (entry->type != kResourceVector) {
    *error = tag_error(form, kErrInvalidParameter, name, "not a vector resource");
    return nullptr;
  }
  return entry;
}

QN_NATIVE(dqz_p2d_trailer) {
  qn_sexp* error = nullptr;
  resource_entry* entry = vector_entry(&error, env, form, "p2d-trailer");
  if (entry == nullptr) return error;
  qn_sexp* value = item(form, 1);
  // The type is checked before the lock is taken, so this early return has nothing to release.
  if (get_type(value) != SEXP_RAW) return tag_error(form, kErrTypeMismatch, "p2d-trailer", "type missmatch");
  trailer_parse parse;
  lock_pdb_lock(entry, 0);
  const bool inflated = parse_trailer_stream(vector_store_of(entry), as_raw(value)->data,
                                             static_cast<std::size_t>(as_raw(value)->length), &parse);
  // The dirty rectangle is in the local parse, so it outlives the lock, and the hook runs with the
  // lock released.
  unlock_pdb_lock(entry);
  // A stream that does not inflate is ignored.
  if (inflated && vector_dirty_hook != nullptr && !rect_is_empty(parse.dirty)) vector_dirty_hook(entry, parse.dirty);
  return nullptr;
}

QN_NATIVE(dqz_polygon2d) {
  qn_sexp* error = nullptr;
  resource_entry* entry = vector_entry(&error, env, form, "polygon2d");
  if (entry == nullptr) return error;
  std::uint32_t code = 0;
  if (!code_attribute(attributes, "code", &code)) return tag_error(form, 0x8004070cu, "polygon2d", "id is required");
  // Absent, empty and "open" all give an open polygon; any other text gives a closed one.
  const std::string type = text_of(get_sf_attribute(attributes, LIT("type")));
  lock_pdb_lock(entry, 0);
  vector_store* store = vector_store_of(entry);
  // An existing object is reused with the points it has; only a new code makes a new object.
  // Repeating the tag therefore changes just the kind.
  vector_object* object = search_obj(store, code);
  if (object == nullptr) object = new_object(store, kObjectPolygon, code);
  // A mark of that code keeps its own fields.
  if (object->type == kObjectPolygon) object->kind = type.empty() || type == "open" ? kPolygonOpen : kPolygonClosed;
  // Bit 1 stands for polygon data here and in svg_path; information sets bit 2 and mark sets bit
  // 4.
  store->data_flags |= 1u;
  unlock_pdb_lock(entry);
  return nullptr;
}

// (line-color (r g b w)) or (line-color r g b w): fractions 0 to 1.
qn_sexp* set_color(qnisp_env* env, qn_sexp* form, qn_sym_field* attributes, bool line) {
  qn_sexp* error = nullptr;
  resource_entry* entry = vector_entry(&error, env, form, line ? "line-color" : "padding-color");
  if (entry == nullptr) return error;
  std::uint32_t code = 0;
  // The result is ignored on purpose of the default: without a readable "id" the colour goes to
  // the object of code 0.
  code_attribute(attributes, "id", &code);
  vector_object* object = search_obj(vector_store_of(entry), code);
  // No object is created for a colour, so whatever makes the object must come earlier in the
  // document. The object's type is not checked; a mark takes a colour as a polygon does.
  if (object == nullptr) return tag_error(form, 0x8004070cu, "dqz_polygon2d(2)", "no object");
  // One argument that is a pair is taken as the colour list itself; otherwise the arguments are
  // the list. Both (line-color (1 0 0 0)) and (line-color 1 0 0 0) end up as the four cells 1 0 0
  // 0.
  qn_sexp* colours = item(form, 2) == nullptr && get_type(item(form, 1)) == SEXP_PAIR ? item(form, 1) : rest_of(form);
  float c[4];
  int n = 0;
  for (qn_sexp* cell = colours; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr, ++n) {
    // Stops before c[4] would be written. With five numbers n stays 4, and the test for a fifth
    // item after the loop refuses the form.
    if (n == 4) break;
    qn_sexp* v = as_pair(cell)->car;
    // An argument that evaluated to an error is passed on unchanged, so the first cause is
    // reported and not a type mismatch.
    if (is_error(v)) return v;
    if (!number_of(v, &c[n])) return tag_error(form, kErrTypeMismatch, "set-color-palette", "palette parameter type missmatch");
  }
  if (n != 4 || item(colours, 4) != nullptr)
    return tag_error(form, kErrFormLength, "set-color-palette", "palette parameter length (color)");
  object_color colour{cell_of_fractions(c[0], c[1], c[2]), 1.0f, 0.0f};
  (line ? object->line_color : object->padding_color) = colour;
  return nullptr;
}

QN_NATIVE(dqz_line_color) { return set_color(env, form, attributes, true); }
QN_NATIVE(dqz_padding_color) { return set_color(env, form, attributes, false); }

// Arguments are read and checked, and the picture's URL composed, before the lock is taken; past
// that point there is no early return. A second mark with the same code replaces the fields of the
// first.
QN_NATIVE(dqz_mark) {
  qn_sexp* error = nullptr;
  resource_entry* entry = vector_entry(&error, env, form, "mark");
  if (entry == nullptr) return error;
  std::uint32_t code = 0;
  bool has_code = code_attribute(attributes, "code", &code);
  // "name" is only a fallback and must itself read as a number. A missing code is reported further
  // down, after errors in the attributes and the position.
  if (!has_code) has_code = code_attribute(attributes, "name", &code);
  std::int32_t halign = 1, valign = 1;
  // Each tuple pairs an attribute with the variable it fills and the function that reads its word.
  // An absent attribute leaves the default 1, and a negative reading is an error.
  for (auto [name, slot, of] : {std::tuple{"halign", &halign, &mark_halign_of}, std::tuple{"valign", &valign, &mark_valign_of}}) {
    const l_char* value = get_sf_attribute(attributes, LIT(name));
    if (value == nullptr) continue;
    const int v = of(text_of(value).c_str());
    if (v < 0)
      return error_at(form, kErrInvalidParameter, "mark", list(n_get_string("invalid parameter of the attribute"), n_get_string(name)));
    *slot = v;
  }
  std::uint32_t transparent = kNoColor;
  if (const l_char* value = get_sf_attribute(attributes, LIT("transparent"))) {
    if (!parse_hex_cell(text_of(value).c_str(), &transparent))
      return error_at(form, kErrInvalidParameter, "mark", list(n_get_string("invalid parameter of the attribute"), n_get_string("transparent")));
  }
  // Takes (mark (10 20)) and (mark 10 20) alike, by the same rule as the colour list in set_color.
  qn_sexp* position = item(form, 2) == nullptr && get_type(item(form, 1)) == SEXP_PAIR ? item(form, 1) : rest_of(form);
  float x = 0, y = 0;
  qn_sexp* px = item(position, 0);
  qn_sexp* py = item(position, 1);
  if (is_error(px)) return px;
  if (is_error(py)) return py;
  if (!number_of(px, &x) || !number_of(py, &y) || item(position, 2) != nullptr)
    return tag_error(form, kErrTypeMismatch, "mark", "type missmatch");
  if (!has_code) return tag_error(form, 0x8004070cu, "mark", "id is required");
  // The picture's URL against the resource's own.
  std::string url;
  if (const l_char* img = get_sf_attribute(attributes, LIT("img"))) {
    // The target URL once the loader set it, else the entry's own (both
    // texts belong to the task's release ring).
    const l_char* base = get_url_str2(&entry->target_url);
    if (base == nullptr || base[0] == 0) base = get_url_str2(&entry->entry_url);
    // Without a base, or when composing gives null, the attribute's text is used as it stands. The
    // composed text is copied into url before it is freed.
    l_char* composed = base != nullptr ? compose_url(base, img) : nullptr;
    url = text_of(composed != nullptr ? composed : img);
    if (composed != nullptr) d_f_ree(composed);
  }
  lock_pdb_lock(entry, 0);
  const bool tiled = entry->vector.kind == kVectorTil;
  // The mapping must come before the lookup, since the store of a tiled resource is searched by
  // the mapped code.
  if (tiled && vector_tile_code_hook != nullptr) code = vector_tile_code_hook(entry, code);
  vector_store* store = vector_store_of(entry);
  vector_object* object = search_obj(store, code);
  if (object == nullptr) object = new_object(store, kObjectMark, code);
  // If a polygon already has this code it stays untouched, and the tag still returns null.
  if (object->type == kObjectMark) {
    // Saved before the box is overwritten, because reindex_object needs the former box as well as
    // the new one.
    const qz_rect old = object->box;
    // image_url is owned by the object and comes from strdup, so it is released with free; null is
    // fine for both the old and the new value.
    std::free(object->image_url);
    object->image_url = url.empty() ? nullptr : strdup(url.c_str());
    object->transparent = transparent;
    object->align = mark_align(halign, valign);
    object->mark_x = x;
    object->mark_y = y;
    // The box is the anchor point alone, with no width or height; the picture's size is not part
    // of it.
    object->box = {x, y, x, y};
    reindex_object(store, object, old);
    store->data_flags |= 4u;
  }
  unlock_pdb_lock(entry);
  return nullptr;
}

// "lod": "L" or "LOW-HIGH"; absent gives 0 to 0. False for other text.
bool lod_attribute(qn_sym_field* attributes, std::int32_t* low, std::int32_t* high) {
  *low = *high = 0;
  const l_char* value = get_sf_attribute(attributes, LIT("lod"));
  if (value == nullptr) return true;
  const std::string text = text_of(value);
  char* end = nullptr;
  // "3" gives 3 to 3. In "2-5" the first number stops at the dash and the second reads 5. A sign
  // belongs to its number, so "-3--1" gives -3 to -1.
  const long a = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  long b = a;
  if (*end == '-') {
    const char* second = end + 1;
    b = std::strtol(second, &end, 10);
    if (end == second) return false;
  }
  // Refuses trailing text and reversed ranges such as "5-2". With a <= b required, testing a from
  // below and b from above keeps both within -128 to 127.
  if (*end != '\0' || a < -128 || b > 127 || a > b) return false;
  *low = static_cast<std::int32_t>(a);
  *high = static_cast<std::int32_t>(b);
  return true;
}

// Adds one numbered point to a polygon that must already exist. Unlike mark and polygon2d, it
// makes no object for an unknown code.
QN_NATIVE(dqz_point) {
  qn_sexp* error = nullptr;
  resource_entry* entry = vector_entry(&error, env, form, "point");
  if (entry == nullptr) return error;
  std::uint32_t code = 0, no = 0;
  if (!code_attribute(attributes, "code", &code))
    return tag_error(form, 0x8004070cu, "point", "attribute \"code\" is required");
  if (!code_attribute(attributes, "no", &no)) return tag_error(form, 0x8004070cu, "point", "attribute \"no\" is required");
  std::int32_t low = 0, high = 0;
  if (!lod_attribute(attributes, &low, &high))
    return error_at(form, kErrInvalidParameter, "point", list(n_get_string("invalid parameter of the attribute"), n_get_string("lod")));
  qn_sexp* position = item(form, 2) == nullptr && get_type(item(form, 1)) == SEXP_PAIR ? item(form, 1) : rest_of(form);
  float x = 0, y = 0;
  qn_sexp* px = item(position, 0);
  qn_sexp* py = item(position, 1);
  if (is_error(px)) return px;
  if (is_error(py)) return py;
  // x != x holds only for NaN, which is refused because it compares false with everything and
  // would upset the box the point is merged into.
  if (!number_of(px, &x) || !number_of(py, &y) || item(position, 2) != nullptr || x != x || y != y)
    return tag_error(form, kErrTypeMismatch, "point", "type missmatch");
  lock_pdb_lock(entry, 0);
  vector_store* store = vector_store_of(entry);
  vector_object* object = search_obj(store, code);
  // Errors found under the lock are put here and not returned at once, so that every path reaches
  // the unlock.
  qn_sexp* result = nullptr;
  if (object == nullptr) {
    result = error_at(form, 0x8004070cu, "point", list(n_get_string("no exist code"), n_get_integer(static_cast<std::int32_t>(code), nullptr)));
  } else if (object->type != kObjectPolygon) {
    result = error_at(form, kErrUnknownUnitEnv, "point", list(n_get_string("invalid type object code"), n_get_integer(static_cast<std::int32_t>(code), nullptr)));
  } else {
    // grow_box changes the box in place, so the old one is copied first for the reindexing.
    const qz_rect old = object->box;
    insert_point(object, no, x, y, low, high, nullptr, nullptr);
    // The object keeps its level range; each point has its own.
    grow_box(&object->box, x, y);
    reindex_object(store, object, old);
  }
  unlock_pdb_lock(entry);
  return result;
}

struct svg_command {
  char letter;
  float x, y;
};

// The commands of a "d" text, read three blank-separated tokens at a
// time: a letter (the token's first character), x and y. Reading stops at
// a command whose numbers do not read; at most `max` commands.
std::vector<svg_command> get_svg_d(const std::string& d, std::size_t max) {
  std::vector<svg_command> out;
  std::istringstream in(d);
  std::string letter, xs, ys;
  while (out.size() < max && in >> letter >> xs >> ys) {
    char* end = nullptr;
    const float x = std::strtof(xs.c_str(), &end);
    if (end == xs.c_str()) break;
    const float y = std::strtof(ys.c_str(), &end);
    // strtof also accepts the word "nan", hence the test of both numbers against themselves.
    if (end == ys.c_str() || x != x || y != y) break;
    out.push_back({letter[0], x, y});
  }
  return out;
}

// One "path" element: moveto and lineto commands into polygons of
// consecutive codes from "id". Other commands are skipped.
qn_sexp* svg_path(resource_entry* entry, qn_sexp* element, qn_sym_field* attributes) {
  std::uint32_t code = 0;
  if (!code_attribute(attributes, "id", &code)) return tag_error(element, 0x8004070cu, "svg/path", "id is required");
  const l_char* d = get_sf_attribute(attributes, LIT("d"));
  if (d == nullptr) return tag_error(element, 0x8004070cu, "svg/path", "d is required");
  // A peer's text sizes nothing beyond what it sent: a command takes at
  // least six bytes of it.
  const std::string text = text_of(d);
  // The last command needs no blank after it, so n commands take at least 6n - 1 bytes. Two take
  // 11, and 11 / 5 + 1 allows 3, so the limit does not cut off a command that is there.
  std::vector<svg_command> all = get_svg_d(text, text.size() / 5 + 1);
  std::vector<svg_command> commands;
  // Filtering first means that commands[i + 1] below is the next moveto or lineto, with no skipped
  // letter in between.
  for (const svg_command& c : all)
    if (c.letter == 'M' || c.letter == 'L') commands.push_back(c);
  lock_pdb_lock(entry, 0);
  vector_store* store = vector_store_of(entry);
  vector_object* open = nullptr;
  qz_rect open_old = kEmptyRect;
  svg_command start{};
  std::uint32_t index = 0;
  // Reindexes a polygon once, after its last point, instead of per point. It has to run before
  // another moveto replaces open and open_old, and once more after the loop; with nothing open it
  // does nothing.
  auto close_open = [&] {
    if (open != nullptr) reindex_object(store, open, open_old);
    open = nullptr;
  };
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const svg_command& c = commands[i];
    const bool last = i + 1 == commands.size();
    if (c.letter == 'M') {
      close_open();
      vector_object* object = search_obj(store, code);
      if (object == nullptr) object = new_object(store, kObjectPolygon, code);
      // The code advances for each moveto, even when a mark holds it, so later polygons keep their
      // numbers. With id 7, the third moveto is code 9 in either case.
      ++code;
      if (object->type != kObjectPolygon) continue;  // a mark of that code stays
      open = object;
      open_old = object->box;
      open->kind = kPolygonClosed;
      insert_point(open, 0, c.x, c.y, 0, 0, nullptr, nullptr);
      grow_box(&open->box, c.x, c.y);
      start = c;
      index = 1;
      continue;
    }
    // No polygon is open before the first moveto or after one whose code belongs to a mark, and
    // the lineto commands there are dropped.
    if (open == nullptr) continue;
    // A lineto back to the start just before another moveto closes the polygon without a repeated
    // point. In "M 0 0 L 4 0 L 4 4 L 0 0 M 9 9" the first polygon gets points 0, 1 and 2 and is
    // closed.
    if (!last && commands[i + 1].letter == 'M' && c.x == start.x && c.y == start.y) {
      open->kind = kPolygonClosed;
      continue;
    }
    if (!last) open->kind = kPolygonOpen;
    insert_point(open, index++, c.x, c.y, 0, 0, nullptr, nullptr);
    grow_box(&open->box, c.x, c.y);
  }
  close_open();
  store->data_flags |= 1u;
  unlock_pdb_lock(entry);
  return nullptr;
}

// (svg ([path id=N d="M x y L x y ..."]) ...): each path element in turn;
// the first error ends the walk and is the result.
QN_NATIVE(dqz_svg) {
  qn_sexp* error = nullptr;
  resource_entry* entry = vector_entry(&error, env, form, "svg");
  if (entry == nullptr) return error;
  // Not evaluated: the reader may still hold parts of the form unread.
  for (qn_sexp* cell = realize_sexp(rest_of(form)); get_type(cell) == SEXP_PAIR; cell = realize_sexp(as_pair(cell)->cdr)) {
    qn_sexp* element = realize_sexp(as_pair(cell)->car);
    if (get_type(element) != SEXP_PAIR) continue;
    qn_sexp* head_value = realize_sexp(as_pair(element)->car);
    if (is_error(head_value)) return head_value;
    // Items that are not pairs, or whose head is not the symbol "path", are passed over without an
    // error.
    if (get_type(head_value) != SEXP_SYMBOL) continue;
    qn_symbol* head = as_symbol(head_value);
    if (text_of(head->name) != "path") continue;
    // The attributes are those on the path element's own head symbol, not those of the svg tag.
    // Paths stored before a failing one stay in the store.
    qn_sexp* result = svg_path(entry, element, head->fields);
    if (is_error(result)) return result;
  }
  return nullptr;
}

// The information of an object that comes with the data: the click
// information files it on the object (scheme, card, on-map form) for every
// frame and layer showing the resource. Without that service the form is
// kept on its object as it stands, ready, with its scheme.
QN_NATIVE(dqz_information) {
  qn_sexp* error = nullptr;
  resource_entry* entry = vector_entry(&error, env, form, "information");
  if (entry == nullptr) return error;
  std::uint32_t code = 0;
  // Without a readable "code" the form goes to code 0.
  code_attribute(attributes, "code", &code);
  lock_pdb_lock(entry, 0);
  if (entry->vector.kind == kVectorTil && vector_tile_code_hook != nullptr) code = vector_tile_code_hook(entry, code);
  vector_store* store = vector_store_of(entry);
  store->data_flags |= 2u;
  if (vector_information_hook == nullptr) {
    mark_object_values(store);
    if (vector_object* object = search_obj(store, code)) {
      object->information = form;
      // Replaces the low two bits with 1 and keeps the rest: flags 7 become 5.
      object->flags = (object->flags & ~3u) | 1u;
    }
  }
  unlock_pdb_lock(entry);
  // The hook is called after the unlock and gets the code as already mapped for tiles.
  if (vector_information_hook != nullptr) return vector_information_hook(entry, code, form);
  return nullptr;
}

// The collector keeps the objects' information forms. A store none of
// whose objects holds one is not walked again until a value is stored.
void gc_vector_values(resource_entry* entry) {
  // Looks the entry up with find, so a collection does not create a store for an entry that has
  // none.
  auto it = stores().find(entry);
  if (it == stores().end() || !it->second->holds_values) return;
  bool any = false;
  for (auto& [code, object] : it->second->codes) {
    if (object->information == nullptr && object->formatted == nullptr && object->onmap == nullptr) continue;
    any = true;
    gc_qz_sexp(object->information);
    gc_qz_sexp(object->formatted);
    gc_qz_sexp(object->onmap);
  }
  // Cleared when the walk met no form, which lets the next collection return early.
  it->second->holds_values = any;
}

}  // namespace

qn_sexp* (*vector_information_hook)(resource_entry* entry, std::uint32_t code, qn_sexp* form) = nullptr;
std::uint32_t (*vector_tile_code_hook)(resource_entry* entry, std::uint32_t code) = nullptr;
void (*vector_card_hook)(daviri_flame* frame, resource_entry* entry, vector_object* object) = nullptr;

vector_store* vector_store_of(resource_entry* entry) {
  // The reference points into the table, so the new store is filed by assigning to it. The key is
  // the entry's address: a store left behind would be found by a later entry at the same address.
  vector_store*& store = stores()[entry];
  if (store == nullptr) {
    store = new vector_store;
    init_vector_store(store, entry->minrect);
  }
  return store;
}

void drop_vector_store(resource_entry* entry) {
  auto it = stores().find(entry);
  if (it == stores().end()) return;
  // On false the store stays in the table with its tree, and another call can finish the job. Only
  // on true are the tree, the store and the table's item removed, in that order.
  if (free_object_list(it->second)) {
    clear_rect_tree(&it->second->tree);
    delete it->second;
    stores().erase(it);
  }
}

void init_draw_qz() {
  static bool done = false;
  if (done) return;
  done = true;
  // Comes first because the registrations below bind into vector_tag_env.
  init_vector_env();
  GcScope scope("init_draw_qz");
  register_native(vector_tag_env, "p2d-trailer", &dqz_p2d_trailer, 1, nullptr, 2, 2);
  register_native(vector_tag_env, "polygon2d", &dqz_polygon2d, 1, nullptr, 1, 1);
  // The last two numbers bound the form's length with its head counted: 2 for a colour given as
  // one list, 5 for four separate numbers.
  register_native(vector_tag_env, "line-color", &dqz_line_color, 1, nullptr, 2, 5);
  register_native(vector_tag_env, "padding-color", &dqz_padding_color, 1, nullptr, 2, 5);
  register_native(vector_tag_env, "mark", &dqz_mark, 1, Env0, 2, 3);
  register_native(vector_tag_env, "information", &dqz_information, 0, nullptr, 1, 255);
  register_native(vector_tag_env, "point", &dqz_point, 1, Env0, 2, 3);
  // The 0 goes with handlers that take the form unevaluated, as dqz_svg needs to walk its elements
  // itself.
  register_native(vector_tag_env, "svg", &dqz_svg, 0, nullptr, 1, 65535);
  init_vector_builtins();
  // Filed under the type that vector_entry demands, so the forms these tags store belong to
  // entries this function serves.
  gc_qv_type_values[kResourceVector] = &gc_vector_values;
}
