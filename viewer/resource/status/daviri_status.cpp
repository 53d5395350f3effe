/*
 * Turns a frame's status record into a list and back. On the way out the flag bits decide which
 * fields are written, and each becomes a (NAME value) element. On the way in an element is looked
 * up by name, its value's type is checked, and a successful store sets the matching bits. Texts
 * and chain entries read from a list belong to the record until wf_free_status releases them.
 * Reading clears the record without freeing, so a used record has to go through wf_free_status
 * first.
 */
#include "viewer/resource/status/daviri_status.h"

#include "host/stream.h"
#include "lang/printer/print.h"
#include "runtime/lstring.h"
#include "runtime/memory/d_alloc.h"

#include <cstring>

namespace {

// A shorter text stops the loop because its terminating 0 differs from the letter there. The last
// test refuses longer texts: widths matches width for five characters, then has an s where the 0
// should be.
bool is_name(const l_char* text, const char* ascii) {
  for (; *ascii != 0; ++text, ++ascii) {
    if (*text != static_cast<l_char>(*ascii)) return false;
  }
  return *text == 0;
}

void free_text(l_char** text) {
  if (*text != nullptr) d_f_ree(*text);
  *text = nullptr;
}

l_char* copy_or_null(const l_char* text) { return text != nullptr ? ll_copy_str(text) : nullptr; }

// Writes a null text as an empty string, since list2indicate and list2layers demand a string in
// these places and would refuse the item otherwise.
qn_sexp* text_or_empty(const l_char* text) {
  static const l_char empty[1] = {0};
  return get_string(text != nullptr ? text : empty);
}

qn_sexp* element(const char* name, qn_sexp* value) { return list(n_get_symbol(name), value); }

// The n items of a list, false when it has fewer.
bool take_items(qn_sexp* list, qn_sexp** items, int n) {
  // Items past the n-th are ignored, so (1 2 3) read with n = 2 gives 1, 2 and true. On false the
  // array may be partly filled, so callers test the result before they read an item.
  for (int i = 0; i < n; ++i) {
    if (get_type(list) != SEXP_PAIR) return false;
    items[i] = as_pair(list)->car;
    list = as_pair(list)->cdr;
  }
  return true;
}

bool is_list(qn_sexp* value) {
  int type = get_type(value);
  return type == SEXP_PAIR || type == SEXP_NULL;
}

}  // namespace

void wf_init_status(daviri_status* status) { std::memset(static_cast<void*>(status), 0, sizeof *status); }

// Goes by the pointers, not the flags, so a chain left by a failed read is freed although its bit
// was never set. The found and resource pointers are not released here; chains built from lists
// leave them null.
void wf_free_status(daviri_status* status) {
  for (status_indicate* entry = status->indicate; entry != nullptr;) {
    // The link is read before the entry that holds it is freed.
    status_indicate* next = entry->next;
    free_url(&entry->url);
    free_text(&entry->unit);
    d_f_ree(entry);
    entry = next;
  }
  for (daviri_layer_status* layer = status->layers; layer != nullptr;) {
    daviri_layer_status* next = layer->next;
    free_text(&layer->entry_url);
    free_text(&layer->target_url);
    d_f_ree(layer);
    layer = next;
  }
  free_text(&status->unit);
  free_text(&status->reference);
  wf_init_status(status);
}

// cons puts each item in front, so the list grows backwards and reverse restores the chain's
// order. An item is (url flags hit (x y) unit), the five places list2indicate checks for.
qn_sexp* indicate2list(const status_indicate* first) {
  qn_sexp* items = nullptr;
  for (const status_indicate* entry = first; entry != nullptr; entry = entry->next) {
    qn_sexp* item = list(text_or_empty(get_url_str2(&entry->url)), n_get_integer(entry->flags, nullptr),
                         n_get_integer(entry->hit, nullptr),
                         list(get_floating(entry->point[0], nullptr), get_floating(entry->point[1], nullptr)),
                         text_or_empty(entry->unit));
    items = cons(item, items);
  }
  return reverse(items);
}

// An item is (id entry_url target_url flags), in chain order. The resource pointer is not written,
// so it does not survive a round trip.
qn_sexp* layers2list(const daviri_layer_status* first) {
  qn_sexp* items = nullptr;
  for (const daviri_layer_status* layer = first; layer != nullptr; layer = layer->next) {
    qn_sexp* item = list(n_get_integer(layer->id, nullptr), text_or_empty(layer->entry_url),
                         text_or_empty(layer->target_url), n_get_integer(layer->flags, nullptr));
    items = cons(item, items);
  }
  return reverse(items);
}

// With flags 0x6, width 640 and height 480 the result is (status (width 640) (height 480)); with
// no bits set it is (status) alone.
qn_sexp* qvstatus2list(const daviri_status* status) {
  const std::uint32_t f = status->flags;
  qn_sexp* items = nullptr;
  auto add = [&items](qn_sexp* item) { items = cons(item, items); };
  if (f & kStatusLayerCount) add(element("layer-nos", n_get_integer(status->layer_count, nullptr)));
  if (f & kStatusWidth) add(element("width", n_get_integer(status->width, nullptr)));
  if (f & kStatusHeight) add(element("height", n_get_integer(status->height, nullptr)));
  if (f & kStatusIndicate) add(element("indicate", indicate2list(status->indicate)));
  if (f & kStatusBaseLayer) add(element("current", n_get_integer(status->base_layer, nullptr)));
  if (f & kStatusLayers) add(element("layers", layers2list(status->layers)));
  // Either bit writes the element, while store_element sets both on reading, so a record with one
  // of them comes back with two.
  if (f & (kStatusResolution | kStatusResolution2)) {
    add(element("resolution", get_floating(status->resolution, status->unit)));
  }
  if (f & kStatusCentre) {
    add(element("center", list(get_floating(status->centre_x, status->unit), get_floating(status->centre_y, status->unit))));
  }
  if (f & kStatusAngle) add(element("rotate", get_floating(status->angle, status->unit)));
  if (f & kStatusProjection) add(element("map-type", n_get_integer(status->projection, nullptr)));
  if (f & kStatusPpRadius) add(element("pp-radius", get_floating(status->pp_radius, nullptr)));
  if (f & kStatusReference) add(element("reference", text_or_empty(status->reference)));
  return cons(n_get_symbol("status"), reverse(items));
}

// tail addresses the link the next entry goes into, first *out and then the last entry's next, so
// the order is kept without a reversal and the chain is well formed whenever the loop stops.
bool list2indicate(qn_sexp* list, status_indicate** out) {
  status_indicate** tail = out;
  *out = nullptr;
  for (; get_type(list) == SEXP_PAIR; list = as_pair(list)->cdr) {
    qn_sexp* items[5];
    qn_sexp* point[2];
    // The whole item is checked before anything is allocated, so a refusal never leaves a
    // half-filled entry in the chain.
    if (!take_items(as_pair(list)->car, items, 5) || get_type(items[0]) != SEXP_STRING ||
        get_type(items[1]) != SEXP_INTEGER || get_type(items[2]) != SEXP_INTEGER || !take_items(items[3], point, 2) ||
        get_type(point[0]) != SEXP_FLOATING || get_type(point[1]) != SEXP_FLOATING ||
        get_type(items[4]) != SEXP_STRING) {
      return false;
    }
    auto* entry = static_cast<status_indicate*>(d_calloc(1, sizeof(status_indicate)));
    get_url2(&entry->url, as_string(items[0])->text);
    entry->flags = static_cast<std::int32_t>(as_integer(items[1])->value);
    entry->hit = static_cast<std::int32_t>(as_integer(items[2])->value);
    entry->point[0] = as_floating(point[0])->value;
    entry->point[1] = as_floating(point[1])->value;
    entry->unit = ll_copy_str(as_string(items[4])->text);
    *tail = entry;
    tail = &entry->next;
  }
  return true;
}

// Builds the chain as list2indicate does, from items of four places; resource stays null from the
// zeroed allocation.
bool list2layers(qn_sexp* list, daviri_layer_status** out) {
  daviri_layer_status** tail = out;
  *out = nullptr;
  for (; get_type(list) == SEXP_PAIR; list = as_pair(list)->cdr) {
    qn_sexp* items[4];
    if (!take_items(as_pair(list)->car, items, 4) || get_type(items[0]) != SEXP_INTEGER ||
        get_type(items[1]) != SEXP_STRING || get_type(items[2]) != SEXP_STRING || get_type(items[3]) != SEXP_INTEGER) {
      return false;
    }
    auto* layer = static_cast<daviri_layer_status*>(d_calloc(1, sizeof(daviri_layer_status)));
    layer->id = static_cast<std::int32_t>(as_integer(items[0])->value);
    layer->entry_url = ll_copy_str(as_string(items[1])->text);
    layer->target_url = ll_copy_str(as_string(items[2])->text);
    layer->flags = static_cast<std::int32_t>(as_integer(items[3])->value);
    *tail = layer;
    tail = &layer->next;
  }
  return true;
}

namespace {

// Stores one element; false when its value has the wrong type. Unknown
// names are skipped.
bool store_element(const l_char* name, qn_sexp* value, daviri_status* status) {
  const int type = get_type(value);
  auto low32 = [value] { return static_cast<std::int32_t>(as_integer(value)->value); };
  struct IntegerField {
    const char* name;
    std::int32_t daviri_status::*field;
    std::uint32_t flag;
  };
  // The names whose value is a plain integer. A row ties a name to its field and its flag, so a
  // new integer element needs a flag bit, a row here and a line in qvstatus2list.
  static const IntegerField integers[] = {
      {"layer-nos", &daviri_status::layer_count, kStatusLayerCount},
      {"width", &daviri_status::width, kStatusWidth},
      {"height", &daviri_status::height, kStatusHeight},
      {"current", &daviri_status::base_layer, kStatusBaseLayer},
      {"map-type", &daviri_status::projection, kStatusProjection},
  };
  for (const IntegerField& f : integers) {
    if (!is_name(name, f.name)) continue;
    if (type != SEXP_INTEGER) return false;
    status->*f.field = low32();
    status->flags |= f.flag;
    return true;
  }
  if (is_name(name, "indicate")) {
    if (!is_list(value)) return false;
    // The chain is the record's at once, so a malformed element's
    // predecessors are freed with it.
    bool ok = list2indicate(value, &status->indicate);
    if (ok) status->flags |= kStatusIndicate;
    return ok;
  }
  if (is_name(name, "layers")) {
    if (!is_list(value)) return false;
    bool ok = list2layers(value, &status->layers);
    if (ok) status->flags |= kStatusLayers;
    return ok;
  }
  if (is_name(name, "resolution")) {
    if (type != SEXP_FLOATING) return false;
    status->resolution = static_cast<float>(as_floating(value)->value);
    // A repeated element replaces the unit, so the earlier copy is freed first. This is the one
    // element whose unit is kept; those of rotate, pp-radius and center are not read.
    free_text(&status->unit);
    status->unit = copy_or_null(as_floating(value)->unit);
    status->flags |= kStatusResolution | kStatusResolution2;
    return true;
  }
  if (is_name(name, "rotate") || is_name(name, "pp-radius")) {
    if (type != SEXP_FLOATING) return false;
    const bool rotate = is_name(name, "rotate");
    (rotate ? status->angle : status->pp_radius) = static_cast<float>(as_floating(value)->value);
    status->flags |= rotate ? kStatusAngle : kStatusPpRadius;
    return true;
  }
  if (is_name(name, "center")) {
    // The list form carries two floating values; anything else is refused.
    qn_sexp* xy[2];
    if (!take_items(value, xy, 2) || get_type(xy[0]) != SEXP_FLOATING || get_type(xy[1]) != SEXP_FLOATING) {
      return false;
    }
    status->centre_x = as_floating(xy[0])->value;
    status->centre_y = as_floating(xy[1])->value;
    status->flags |= kStatusCentre;
    return true;
  }
  if (is_name(name, "reference")) {
    if (type != SEXP_STRING) return false;
    free_text(&status->reference);
    status->reference = ll_copy_str(as_string(value)->text);
    status->flags |= kStatusReference;
    return true;
  }
  return true;
}

int invalid_list(qn_sexp* rest) {
  s_flush(s_stderr);
  s_printf(s_stderr, "\n\ninvalid list of qvstatus ");
  print_sexp(s_stderr, rest, 0);
  s_printf(s_stderr, "\n");
  s_flush(s_stderr);
  return -1;
}

}  // namespace

// Elements are stored as they are met, with no rollback: (status (width 640) (height 1.5)) leaves
// width 640 and its bit set, then fails at height with -1.
int list2qvstatus(qn_sexp* list, daviri_status* status) {
  wf_init_status(status);
  if (get_type(list) != SEXP_PAIR || get_type(as_pair(list)->car) != SEXP_SYMBOL ||
      !is_name(as_symbol(as_pair(list)->car)->name, "status")) {
    return invalid_list(list);
  }
  for (qn_sexp* rest = as_pair(list)->cdr; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    qn_sexp* item = as_pair(rest)->car;
    if (get_type(item) != SEXP_PAIR || get_type(as_pair(item)->car) != SEXP_SYMBOL) return invalid_list(rest);
    // An element without a value passes null on. The integer, floating and string names then
    // refuse it, while indicate and layers take it as the empty list.
    qn_sexp* value = get_type(as_pair(item)->cdr) == SEXP_PAIR ? as_pair(as_pair(item)->cdr)->car : nullptr;
    if (!store_element(as_symbol(as_pair(item)->car)->name, value, status)) return invalid_list(rest);
  }
  return 0;
}
