// Conversion of description-file records between file and host order, the
// pieces after their fixed parts, and the list as a whole file.
#include "store/rcache/rs_records.h"

#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"

#include <cstring>
#include <vector>

namespace {

// Copies through a local, so the offset need not be aligned; the caller must know that both bytes
// lie inside the record.
void swap16_at(recordlist* r, int at) {
  std::uint16_t v;
  std::memcpy(&v, r->data + at, 2);
  swap_field(&v);
  std::memcpy(r->data + at, &v, 2);
}
void swap32_at(recordlist* r, int at) {
  std::uint32_t v;
  std::memcpy(&v, r->data + at, 4);
  swap_field(&v);
  std::memcpy(r->data + at, &v, 4);
}
void swap32_run(recordlist* r, int at, int words) {
  for (int i = 0; i < words; ++i) swap32_at(r, at + 4 * i);
}
// A field that decides the layout of what follows is read in host order:
// after its swap on the way in, before it on the way out.
std::int32_t swap_read32(recordlist* r, int at, bool to_host) {
  if (!to_host) {
    const std::int32_t v = rs_i32(r, at);
    swap32_at(r, at);
    return v;
  }
  swap32_at(r, at);
  return rs_i32(r, at);
}
std::int16_t swap_read16(recordlist* r, int at, bool to_host) {
  if (!to_host) {
    const std::int16_t v = rs_i16(r, at);
    swap16_at(r, at);
    return v;
  }
  swap16_at(r, at);
  return rs_i16(r, at);
}

// The nine words at offsets 4 to 39 that four record types share; their own fields start at 40.
void swap_common(recordlist* r) { swap32_run(r, 4, 9); }

// One map parameter in its 60-byte file form; false for an unknown kind.
bool swap_map_parameter(recordlist* r, int at, bool to_host) {
  // The kind decides how many words follow the first two. Kind 4 has 13, which end at 8 + 52 = 60
  // and fill the whole form; bytes a smaller kind leaves over are not swapped.
  const std::int32_t kind = swap_read32(r, at, to_host);
  swap32_at(r, at + 4);
  switch (kind) {
    case 0: return true;
    case 1: swap32_run(r, at + 8, 2); return true;
    case 2:
    case 3: swap32_run(r, at + 8, 6); return true;
    case 4: swap32_run(r, at + 8, 13); return true;
    default: return false;
  }
}

// The fixed part after the header, field by field; false when a field
// that decides the layout holds a value no writer makes.
bool swap_fixed(recordlist* r, bool to_host) {
  switch (r->type) {
    case kRsEndMark: return true;
    case kRsStatus: swap32_at(r, 12); return true;
    case kRsCoordinate: swap_common(r); swap32_run(r, 40, 3); return true;
    case kRsLuster:
      swap_common(r);
      swap32_at(r, 40);
      swap32_run(r, 48, 2 * kRsMaxLevels + 1);
      return true;
    case kRsVector: {
      swap_common(r);
      swap32_at(r, 40);
      // The count must be in host order here, because it sizes the run at 64 below: 2 levels swap
      // 4 words, bytes 64 to 79. It is range-checked before that run, so a damaged count cannot
      // reach past the level table.
      const std::int16_t levels = swap_read16(r, 44, to_host);
      swap16_at(r, 46);
      swap32_run(r, 48, 4);
      swap32_run(r, 320, 2);
      swap16_at(r, 328);
      swap16_at(r, 330);
      if (levels < 0 || levels > kRsMaxLevels) return false;
      swap32_run(r, 64, 2 * levels);
      return true;
    }
    case kRsMap: {
      swap_common(r);
      const bool forward = swap_map_parameter(r, kRsForwardAt, to_host);
      // The second call stands left of && so that both parameters are swapped even when the first
      // has an unknown kind.
      return swap_map_parameter(r, kRsReverseAt, to_host) && forward;
    }
    case kRsBib: swap32_at(r, 4); return true;
    case kRsNote: swap32_run(r, 4, 3); return true;
    case kRsClip: {
      swap16_at(r, 4);
      // The four words at offset 8 are converted only when the field at 6 is 1; otherwise they
      // keep their byte order.
      if (swap_read16(r, 6, to_host) == 1) swap32_run(r, 8, 4);
      return true;
    }
    case kRsLink:
      swap16_at(r, 4);
      swap16_at(r, 6);
      swap32_run(r, 8, 7);
      return true;
    case kRsScheme:
      swap16_at(r, 4);
      swap16_at(r, 6);
      return true;
    case kRsTriangle: swap32_run(r, 4, 17); return true;
    case kRsMapPoint: swap32_run(r, 4, 4); return true;
    default: return false;
  }
}

// The record's variable part is whole 32-bit units.
bool variable_units(const recordlist* r, int fixed, int* units) {
  // With a fixed part of 40, a length of 48 gives 2 units, while 50 or 36 is refused.
  if (r->length < fixed) return false;
  const int rest = r->length - fixed;
  if (rest % 4 != 0) return false;
  *units = rest / 4;
  return true;
}

// Works from the struct's type and length, which are in host order already, while the data is
// still in file order. A failure can leave the record half converted, so its list must then be
// dropped.
int convert_to_host(recordlist* r, int fixed) {
  swap16_at(r, 0);
  swap16_at(r, 2);
  int units = 0;
  if (!variable_units(r, fixed, &units)) return -1;
  if (!swap_fixed(r, true)) return -1;
  swap32_run(r, fixed, units);
  return 0;
}

// Mirrors convert_to_host: the layout fields are still in host order when swap_fixed reads them. A
// record of bad length is returned untouched, but one with a bad layout field has been partly
// swapped.
int convert_to_net(recordlist* r, int fixed) {
  int units = 0;
  if (!variable_units(r, fixed, &units)) return -1;
  swap32_run(r, fixed, units);
  const bool ok = swap_fixed(r, false);
  swap16_at(r, 0);
  swap16_at(r, 2);
  return ok ? 0 : -1;
}

// ---- Pieces of a converted record ----

const std::uint32_t* word_at(const unsigned char* at) {
  return reinterpret_cast<const std::uint32_t*>(at);
}

// One text piece from the cursor: up to and including its zero word, which
// must lie inside the record.
bool chain_string_to_host(recordlist* r) {
  const unsigned char* end = r->data + r->length;
  const unsigned char* at = r->cursor;
  while (at + 4 <= end) {
    if (*word_at(at) == 0) {
      // The piece points into the record's own bytes, hence the final 0, where append_words passes
      // 1 for a separate block. The zero word counts as part of it: two characters make a 12-byte
      // piece.
      set_recordlist_chain(r, r->cursor, static_cast<int>(at + 4 - r->cursor), 0);
      r->cursor = const_cast<unsigned char*>(at + 4);
      return true;
    }
    at += 4;
  }
  return false;
}

bool chain_strings(recordlist* r, int count) {
  for (int i = 0; i < count; ++i)
    if (!chain_string_to_host(r)) return false;
  return true;
}

// An empty variable part passes with no pieces; a tail without a zero word fails.
bool chain_string_all(recordlist* r) {
  while (r->cursor < r->data + r->length)
    if (!chain_string_to_host(r)) return false;
  return true;
}

// The class-id piece: n, then n more words (the ids and the trailing word).
bool chain_cid_to_host(recordlist* r) {
  const unsigned char* end = r->data + r->length;
  if (r->cursor + 4 > end) return false;
  const std::uint32_t n = *word_at(r->cursor);
  // Dividing the room left, instead of multiplying n, keeps a huge n from overflowing. With 20
  // bytes left, n may be 1 to 4, and 4 uses them all. The check above guarantees at least one
  // word, so the subtraction cannot wrap.
  if (n < 1 || n > static_cast<std::uint32_t>(end - r->cursor) / 4 - 1) return false;
  const int bytes = static_cast<int>(4 * (n + 1));
  set_recordlist_chain(r, r->cursor, bytes, 0);
  r->cursor += bytes;
  return true;
}

bool describe_pieces_of(recordlist* r, int fixed) {
  // The cursor starts behind the fixed part, and each chain call moves it past the piece it took,
  // so the calls must follow the order of the pieces in the file.
  r->cursor = r->data + fixed;
  switch (r->type) {
    case kRsEndMark:
    case kRsStatus: return r->length == fixed;
    case kRsCoordinate: return chain_strings(r, 9) && chain_cid_to_host(r) && chain_string_all(r);
    default: return chain_string_all(r);
  }
}

// The pieces lie in the record's bytes already: they are marked joined, so
// that a list read back can be written again as it stands.
bool describe_pieces(recordlist* r, int fixed) {
  const bool ok = describe_pieces_of(r, fixed);
  r->fixed_length = static_cast<std::uint32_t>(fixed);
  r->joined = r->last;
  return ok;
}

// The lambdas capture nothing, so that they convert to plain function pointers; the size therefore
// has to be a constant.
#define RS_ROW(fixed)                                                               \
  rs_convert_row {                                                                  \
    [](recordlist* r) { return convert_to_host(r, (fixed)); },                      \
        [](recordlist* r) { return convert_to_net(r, (fixed)); }, (fixed) \
  }

}  // namespace

// Indexed by type minus kRsFirstType, so the rows must stay in type order without gaps. The null
// rows hold the places of types that row_of refuses in a list.
const rs_convert_row rs_convert[kRsLastType - kRsFirstType + 1] = {
    RS_ROW(4),                    // 1280 end mark
    {nullptr, nullptr, 0},        // 1281 cache header (index file only)
    {nullptr, nullptr, 0},        // 1282 entry (index file only)
    RS_ROW(kRsStatusSize),        // 1283
    RS_ROW(kRsCoordinateSize),    // 1284
    RS_ROW(kRsLusterSize),        // 1285
    RS_ROW(kRsVectorSize),        // 1286
    RS_ROW(kRsMapSize),           // 1287
    RS_ROW(kRsBibSize),           // 1288
    RS_ROW(kRsNoteSize),          // 1289
    RS_ROW(kRsClipSize),          // 1290
    RS_ROW(kRsLinkSize),          // 1291
    RS_ROW(kRsSchemeSize),        // 1292
    RS_ROW(kRsTriangleSize),      // 1293
    RS_ROW(kRsMapPointSize),      // 1294
};

namespace {
// Bounds the type before indexing, since it may come straight from a file.
const rs_convert_row* row_of(int type) {
  if (type < kRsFirstType || type > kRsLastType) return nullptr;
  const rs_convert_row* row = &rs_convert[type - kRsFirstType];
  return row->to_host != nullptr ? row : nullptr;
}
}  // namespace

int change_endian_rs_to_host(recordlist* first) {
  int result = 0;
  for (recordlist* r = first; r != nullptr; r = r->next) {
    // The pieces are described only after the swap, because the search for zero words and the
    // class-id count read host order. A bad record does not stop the loop, but one is enough to
    // fail the whole list.
    const rs_convert_row* row = row_of(r->type);
    if (row == nullptr || row->to_host(r) != 0 || !describe_pieces(r, row->fixed_size)) result = -1;
  }
  return result;
}

int change_endian_rs_to_net(recordlist* first) {
  int result = 0;
  for (recordlist* r = first; r != nullptr; r = r->next) {
    const rs_convert_row* row = row_of(r->type);
    if (row == nullptr || row->to_net(r) != 0) result = -1;
  }
  return result;
}

recordlist* new_rs_record(rs_record_type type, int fixed_size) {
  recordlist* record = new_recordlist(type, fixed_size);
  // Everything behind the first four bytes is zeroed, so fields a caller leaves unset reach the
  // file as 0. The size must be at least 4, or the count would wrap.
  std::memset(record->data + 4, 0, static_cast<std::size_t>(fixed_size - 4));
  return record;
}

// Returns the added record, to be passed as `last` next time; a null `last` starts a list. The
// walk to the tail keeps records that already follow `last`.
recordlist* rs_append(recordlist* last, recordlist* record) {
  if (last != nullptr) {
    while (last->next != nullptr) last = last->next;
    last->next = record;
  }
  return record;
}

namespace {
void append_words(recordlist* record, const std::vector<std::uint32_t>& words) {
  const int bytes = static_cast<int>(words.size() * 4);
  // The words are copied to a block of their own because the caller's vector ends before the
  // record is written.
  auto* copy = static_cast<unsigned char*>(d_alloc(bytes));
  std::memcpy(copy, words.data(), static_cast<std::size_t>(bytes));
  set_recordlist_chain(record, copy, bytes, 1);
}
}  // namespace

void rs_save_text(recordlist* record, const l_char* text) {
  if (text == nullptr) {
    // Null takes two words and empty text only the zero word, so rs_piece_text can tell them apart
    // by length and mark.
    append_words(record, {kRsNullText, 0});
    return;
  }
  std::vector<std::uint32_t> words;
  for (const l_char* c = text; *c != 0; ++c) words.push_back(static_cast<std::uint32_t>(*c));
  words.push_back(0);
  append_words(record, words);
}

// The text must hold no zero code, since reading back ends a piece at the first one.
void rs_save_text(recordlist* record, const char32_t* text, std::size_t length) {
  std::vector<std::uint32_t> words(text, text + length);
  words.push_back(0);
  append_words(record, words);
}

void rs_save_cid(recordlist* record, const std::int32_t* ids, int count) {
  std::vector<std::uint32_t> words;
  // The stored count includes the trailing word: ids 7 and 9 are written as 3, 7, 9, 0, and
  // rs_piece_cid takes the 1 off again.
  words.push_back(static_cast<std::uint32_t>(count + 1));
  for (int i = 0; i < count; ++i) words.push_back(static_cast<std::uint32_t>(ids[i]));
  // The trailing word no reader interprets, written explicitly.
  words.push_back(0);
  append_words(record, words);
}

// The result points into the piece, so it is usable only as long as the piece's bytes are.
const l_char* rs_piece_text(const recordlist_chain* piece) {
  const auto* words = reinterpret_cast<const std::uint32_t*>(piece->bytes);
  if (piece->length == 8 && words[0] == kRsNullText) return nullptr;
  return reinterpret_cast<const l_char*>(piece->bytes);
}

const std::int32_t* rs_piece_cid(const recordlist_chain* piece, int* count) {
  const auto* words = reinterpret_cast<const std::int32_t*>(piece->bytes);
  *count = words[0] - 1;
  return words + 1;
}

recordlist* rs_status_record() {
  recordlist* record = new_rs_record(kRsStatus, kRsStatusSize);
  // Four bytes take in the terminator; offsets 8 to 11 stay zero from new_rs_record.
  std::memcpy(record->data + 4, "0.5", 4);
  rs_set_u32(record, 12, 1);
  return record;
}

// Expects a host-order record. The length is tested before the fields are read, so a short record
// gives false.
bool rs_is_status(const recordlist* record) {
  return record != nullptr && record->type == kRsStatus && record->length >= kRsStatusSize &&
         std::memcmp(record->data + 4, "0.5", 4) == 0 && rs_u32(record, 12) == 1;
}

bool rs_list_bytes(recordlist* first, std::string* bytes) {
  // Runs before the swap, which converts only the bytes within each record's length.
  if (setup_recordlist(first) != 0) return false;
  // Swaps the records in place, so afterwards the list is in file order and its fields can no
  // longer be read with the host-order getters.
  if (change_endian_rs_to_net(first) != 0) return false;
  bytes->clear();
  for (recordlist* r = first; r != nullptr; r = r->next)
    bytes->append(reinterpret_cast<const char*>(r->data), r->length);
  return true;
}

recordlist* rs_read_list(const std::string& path) {
  int error = 0;
  recordlist* first = read_recordlist(&error, path.c_str());
  // The records before a read error are not used: a part of a resource
  // would rebuild into a plausible but incomplete entry.
  if (first == nullptr || error != 0 || change_endian_rs_to_host(first) != 0) {
    free_recordlist(first);
    return nullptr;
  }
  return first;
}

// Cuts the bytes into records by their length fields, then converts them as rs_read_list does. The
// data is copied, so the list outlives `bytes`, and the caller frees it.
recordlist* rs_list_from_bytes(const std::string& bytes) {
  recordlist* first = nullptr;
  recordlist* last = nullptr;
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t position = 0;
  bool damaged = false;
  while (position < bytes.size()) {
    const std::size_t left = bytes.size() - position;
    const std::uint16_t length = left >= 4 ? get_be16(at + position + 2) : 0;
    // A length below 4 could not cover its own header, and 0 would never advance the loop. A
    // length of 12 with 10 bytes left marks a cut file.
    if (left < 4 || length < 4 || length > left) {
      damaged = true;
      break;
    }
    auto* data = static_cast<unsigned char*>(d_alloc(length));
    std::memcpy(data, at + position, length);
    // Zeroed memory leaves `next` null, so the list is properly ended even when the loop breaks
    // off early.
    auto* record = static_cast<recordlist*>(d_calloc(1, sizeof(recordlist)));
    // The struct gets host-order values while the data keeps file order, which is the state
    // convert_to_host expects.
    record->type = get_be16(at + position);
    record->length = length;
    record->offset = static_cast<std::uint32_t>(position);
    record->data = data;
    if (last != nullptr) {
      last->next = record;
    } else {
      first = record;
    }
    last = record;
    position += length;
  }
  // All or nothing: empty input or a single bad record gives null, and the records built so far
  // are freed.
  if (damaged || first == nullptr || change_endian_rs_to_host(first) != 0) {
    free_recordlist(first);
    return nullptr;
  }
  return first;
}
