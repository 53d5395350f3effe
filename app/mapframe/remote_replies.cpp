// Turning the agent's replies into the answers of switch operations. What
// arrives is a peer's value: every shape is checked before it is used, and
// a wrong shape gives the operation's neutral answer.
#include "app/mapframe/remote_protocol.h"

#include "lang/builtin/support.h"

#include <cstdio>
#include <cstring>

namespace {

bool word_is(const l_char* text, const char* ascii) {
  if (text == nullptr) return false;
  for (; *ascii != 0; ++text, ++ascii)
    if (*text != static_cast<l_char>(static_cast<unsigned char>(*ascii))) return false;
  return *text == 0;
}

bool headed_by(qn_sexp* value, const char* name) {
  return get_type(value) == SEXP_PAIR && get_type(as_pair(value)->car) == SEXP_SYMBOL &&
         word_is(as_symbol(as_pair(value)->car)->name, name);
}

// The element of the list headed by the name, or null.
qn_sexp* find_headed(qn_sexp* list, const char* name) {
  // A peer's list is walked with a bound: no reply needs more elements.
  int budget = 4096;
  for (qn_sexp* cell = list; get_type(cell) == SEXP_PAIR && budget-- > 0; cell = as_pair(cell)->cdr)
    if (headed_by(as_pair(cell)->car, name)) return as_pair(cell)->car;
  return nullptr;
}

bool integer_of(qn_sexp* value, std::int32_t* out) {
  if (get_type(value) != SEXP_INTEGER) return false;
  *out = static_cast<std::int32_t>(as_integer(value)->value);
  return true;
}

// Reads `count` integer values of the item (NAME V1 ...) into out; false
// when a value is not an integer (those before it are kept).
bool read_values(qn_sexp* item, std::int32_t* out, int count) {
  qn_sexp* cell = as_pair(item)->cdr;
  for (int i = 0; i < count; ++i) {
    if (get_type(cell) != SEXP_PAIR || !integer_of(as_pair(cell)->car, &out[i])) return false;
    cell = as_pair(cell)->cdr;
  }
  return true;
}

struct loading_item {
  const char* name;
  int count;
  std::int32_t* values;  // or null for a flag bit
  std::uint8_t* flags;
  std::uint8_t bit;
};

// false when a value that is not an integer stopped the reading.
bool read_group(qn_sexp* group, const loading_item* items, int n) {
  if (group == nullptr) return true;
  for (int i = 0; i < n; ++i) {
    qn_sexp* item = find_headed(as_pair(group)->cdr, items[i].name);
    if (item == nullptr) continue;
    if (items[i].values != nullptr) {
      if (!read_values(item, items[i].values, items[i].count)) return false;
    } else {
      std::int32_t v = 0;
      if (!read_values(item, &v, 1)) return false;
      if ((v & 1) != 0) *items[i].flags |= items[i].bit;
      else *items[i].flags &= static_cast<std::uint8_t>(~items[i].bit);
    }
  }
  return true;
}

}  // namespace

std::int32_t reply_integer(qn_sexp* reply, std::int32_t fallback) {
  std::int32_t v = 0;
  return integer_of(reply, &v) ? v : fallback;
}

namespace {

// Why a plane reply does not fit (null when it does).
const char* plane_misfit(qn_sexp* reply, int max_width, int max_height) {
  // (SEQ (X0 Y0 X1 Y1) KIND BYTES): the rectangle inside (0 0 max_width
  // max_height) and not reversed, and raw bytes exactly four per cell,
  // before anything decodes.
  qn_sexp* rect = get_el(reply, 1);
  qn_sexp* kind = get_el(reply, 2);
  qn_sexp* bytes = get_el(reply, 3);
  std::int32_t c[4];
  for (int i = 0; i < 4; ++i)
    if (!integer_of(get_el(rect, i), &c[i])) return "no rectangle";
  const std::int64_t w = std::int64_t{c[2]} - c[0];
  const std::int64_t h = std::int64_t{c[3]} - c[1];
  if (w < 0 || h < 0) return "reversed rectangle";
  if (c[0] < 0 || c[1] < 0 || c[2] > max_width || c[3] > max_height) return "rectangle outside the image";
  if (get_type(kind) == SEXP_STRING && word_is(as_string(kind)->text, "raw") &&
      (get_type(bytes) != SEXP_RAW || as_raw(bytes)->length != w * h * 4))
    return "raw data not four bytes per cell";
  return nullptr;
}

}  // namespace

bool plane_fits(qn_sexp* reply, int max_width, int max_height) {
  return plane_misfit(reply, max_width, max_height) == nullptr;
}

std::int32_t read_redraw_reply(qn_sexp* reply, daviri_plane* plane, int max_width, int max_height) {
  std::int32_t seq = 0;
  if (get_type(reply) == SEXP_PAIR && integer_of(as_pair(reply)->car, &seq) && seq != 0) {
    const char* misfit = plane_misfit(reply, max_width, max_height);
    if (misfit == nullptr) {
      const std::int32_t id = list2qzp(reply, plane);
      if (id != 0) return id;
      misfit = "data do not decode to the rectangle";
    }
    // A peer's bad plane is refused, and said so where the viewer's
    // diagnostics go.
    std::fprintf(stderr, "flame switch: plane %d refused: %s\n", seq, misfit);
  }
  *plane = daviri_plane{};
  plane->kind = kPlanePixels;
  return 0;
}

int read_insert_reply(qn_sexp* reply, query_thread* chain) {
  std::int32_t n = 0;
  if (get_type(reply) != SEXP_PAIR || !integer_of(as_pair(reply)->car, &n) || n < 0) return -1;
  qn_sexp* cell = as_pair(reply)->cdr;
  for (query_thread* t = chain; t != nullptr && get_type(cell) == SEXP_PAIR; t = t->next, cell = as_pair(cell)->cdr) {
    std::int32_t id = 0;
    if (!integer_of(as_pair(cell)->car, &id)) break;
    t->id = id;
  }
  return n;
}

void read_loading_list(qn_sexp* reply, switch_loading_status* o) {
  const loading_item rc[] = {
      {"status", 1, &o->counters[18], nullptr, 0},
      {"search-loading", 1, nullptr, &o->radar_flags, 0x80},
      {"layer-management", 1, nullptr, &o->radar_flags, 0x40},
      {"change-base-coord", 1, nullptr, &o->radar_flags, 0x20},
      {"beam", 1, &o->beam, nullptr, 0},
      {"loading-res", 7, &o->counters[0], nullptr, 0},
      {"ready_res", 7, &o->counters[7], nullptr, 0},
      {"load-to-beam", 1, &o->counters[14], nullptr, 0},
      {"beam-to-resource", 1, &o->counters[15], nullptr, 0},
      {"retrieve1", 1, &o->counters[16], nullptr, 0},
      {"retrieve2", 1, &o->counters[17], nullptr, 0},
  };
  const loading_item wf[] = {
      {"draw", 1, nullptr, &o->frame_flags, 0x80},
      {"exit", 1, nullptr, &o->frame_flags, 0x40},
      {"load-structure", 1, nullptr, &o->frame_flags, 0x20},
      {"dirty", 1, nullptr, &o->frame_flags, 0x10},
      {"data-request", 1, &o->data_requests, nullptr, 0},
      {"indicate-request", 1, &o->indicate_requests, nullptr, 0},
      {"indicate", 1, &o->indicate_count, nullptr, 0},
      {"raw-image-request", 1, &o->image_requests, nullptr, 0},
  };
  if (!read_group(find_headed(reply, "rc"), rc, static_cast<int>(std::size(rc)))) return;
  read_group(find_headed(reply, "wf"), wf, static_cast<int>(std::size(wf)));
}
