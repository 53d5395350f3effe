// Dim codes, the 403-bucket node table, the library-wide node ring and its
// quota, node look-ups by mode, the walk to the deepest ok node, the node,
// channel and save locks, and the release of nodes.
#include "lang/heap/gc.h"
#include "matrix/core/matrix.h"
#include "platform/clock.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/panic.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

matrix_node nd_root;
std::int32_t nd_cnt = 0;
std::int32_t total_ncache_size = 100;

void matrix_ring_touch(matrix* m);

void init_node_ring() {
  nd_root.ring_next = nd_root.ring_prev = &nd_root;
  nd_cnt = 0;
}

// ---- Dim codes ----

namespace {

dim_code* dim_code_from_list(qn_sexp* list, bool narrow) {
  int n = list_length(list);
  if (n < 2 || n > 64) return nullptr;
  auto* code = static_cast<dim_code*>(d_alloc(n * 8));
  int i = 0;
  for (qn_sexp* cell = list; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr, ++i) {
    qn_sexp* v = as_pair(cell)->car;
    std::int64_t x = get_type(v) == SEXP_INTEGER ? as_integer(v)->value : 0;
    code[i] = narrow ? static_cast<std::int32_t>(x) : x;
  }
  return code;
}

// The mask that aligns a coordinate of dimension i at the level: low s
// bits cleared. The table's comparison forms it from a 32-bit shift, so a
// span of 32 bits or more compares as equal.
inline std::int64_t align32(const matrix* m, std::int64_t level, int i, std::int64_t x) {
  std::int64_t s = m->block_bits[i] + level * m->divide_bits[i];
  if (s >= 32 || s < 0) return 0;
  return x & ~((std::int64_t{1} << s) - 1);
}

inline std::int64_t align64(const matrix* m, std::int64_t level, int i, std::int64_t x) {
  std::int64_t s = m->block_bits[i] + level * m->divide_bits[i];
  if (s >= 64 || s < 0) return 0;
  return x & ~((std::int64_t{1} << s) - 1);
}

}  // namespace

dim_code* get_dim_code_from_sexp(qn_sexp* list) { return dim_code_from_list(list, false); }
dim_code* get_dim_code_from_sexp_int(qn_sexp* list) { return dim_code_from_list(list, true); }

dim_code* new_dim_code(const matrix* m) {
  return static_cast<dim_code*>(d_calloc(m->dimension_count + 1, 8));
}

qn_sexp* get_sexp_from_dim_code(const matrix* m, const dim_code* code) {
  GcScope scope("get_sexp_from_dim_code");
  qn_sexp* list = nullptr;
  for (int i = m->dimension_count - 1; i >= 0; --i)
    list = cons(get_integer(align64(m, code[0], i, code[1 + i]), nullptr), list);
  return scope.keep(cons(get_integer(code[0], nullptr), list));
}

dim_code* copy_dim_code(const matrix* m, const dim_code* code) {
  if (code == nullptr) return nullptr;
  auto* copy = static_cast<dim_code*>(d_alloc((m->dimension_count + 1) * 8));
  std::memcpy(copy, code, static_cast<std::size_t>(m->dimension_count + 1) * 8);
  return copy;
}

void free_dim_code(dim_code* code) {
  if (code != nullptr) d_f_ree(code);
}

int _cmp_dim_code(const matrix* m, const dim_code* a, const dim_code* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
  for (int i = 0; i < m->dimension_count; ++i) {
    std::int64_t x = align32(m, a[0], i, a[1 + i]), y = align32(m, a[0], i, b[1 + i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool dim_code_fits(const matrix* m, const dim_code* code, int list_elements) {
  if (code == nullptr) return false;
  if (list_elements >= 0 && list_elements != m->dimension_count + 1) return false;
  return code[0] >= 0 && code[0] < m->total_levels;
}

int node_level_class(const matrix* m, std::int64_t level) {
  if (level == m->total_levels - 1) return 0;
  if (level == 0) return 2;
  return 1;
}

// ---- Index arithmetic ----

std::int64_t get_seq_from_ix(const std::int32_t* index, const std::int32_t* sizes, int count) {
  std::int64_t seq = 0;
  for (int i = count - 1; i >= 0; --i) seq = seq * sizes[i] + index[i];
  return seq;
}

int inc_ix(std::int32_t* index, const std::int32_t* start, const std::int32_t* steps, const std::int32_t* limits,
           int count) {
  for (int i = 0; i < count; ++i) {
    index[i] += steps[i];
    if (index[i] < limits[i]) return 0;
    index[i] = start != nullptr ? start[i] : 0;
  }
  return 1;
}

void* get_vdata_from_sexp(qn_sexp* value) {
  switch (get_type(value)) {
    case SEXP_POINTER: return as_pointer(value)->target;
    case SEXP_RAW: return as_raw(value)->data;
    default: return nullptr;
  }
}

// ---- The table and the ring ----

namespace {

// A look-up's key: the code, its level, the level's alignment and the key
// mix, worked out once per look-up.
//
// The key mix of a node: its level and aligned coordinates mixed so that
// the nodes of a level spread over all 403 buckets (a plain sum of the
// aligned coordinates puts every node of a diagonal of blocks in one
// bucket: a raster of 40 x 25 nodes used 64 buckets): the sum of the level
// and the aligned coordinates each times its own odd 64-bit multiplier,
// whose high half gives the bucket (its top bits, by a multiplication
// instead of a division) and the tag (its low 16 bits). The coordinates
// are aligned as the comparison aligns them, so nodes that compare equal
// have one mix. The node keeps its mix: a chain walk compares mixes and
// reads a node's dim code only when they match.
//
// The comparison's alignment clears the low s bits (s = the dimension's
// block bits plus the level times its divide bits); a span of 32 bits or
// more (or a negative one) compares every coordinate as equal, which a
// mask of 0 gives.
struct node_key {
  std::int64_t level;
  std::uint64_t mix;
  const dim_code* code;
  const node_key_shape* shape;
};

// One odd multiplier for the level and one for each dimension: the terms
// are independent, so their products are worked out side by side.
constexpr std::uint64_t mix_multiplier(int i) {
  std::uint64_t z = 0x9E3779B97F4A7C15u * static_cast<std::uint64_t>(i + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return (z ^ (z >> 31)) | 1;
}
struct mix_multipliers {
  std::uint64_t k[kMaxDimensions + 1];
  constexpr mix_multipliers() : k{} {
    for (int i = 0; i <= kMaxDimensions; ++i) k[i] = mix_multiplier(i);
  }
};
constexpr mix_multipliers kMix{};

[[gnu::noinline]] void make_key_shape(matrix* m, std::int64_t level) {
  if (m->dimension_count > kMaxDimensions) er_panic("make_key_shape");
  node_key_shape& shape = m->key_shape;
  for (int i = 0; i < m->dimension_count; ++i) {
    std::int64_t s = m->block_bits[i] + level * m->divide_bits[i];
    bool spans = s >= 32 || s < 0;
    shape.mask[i] = spans ? 0 : ~((std::int64_t{1} << s) - 1);
  }
  int channel_slots = m->channel_count > 0 ? m->channel_count : 1;
  shape.channels_offset = static_cast<std::int64_t>(channel_slots * sizeof(matrix_node_channel)) +
                          static_cast<std::int64_t>((m->dimension_count + 1) * sizeof(dim_code));
  shape.level_plus_one = level + 1;
}

// The shape is made again only when the level differs from the last
// look-up's: a draw reads the nodes of one level.
// D: the matrix's dimension count when known here (the loops unroll), 0
// when read from the matrix.
template <int D>
[[gnu::always_inline]] inline int dims_of(const matrix* m) {
  return D > 0 ? D : m->dimension_count;
}

// The key of a code whose level has the matrix's shape made.
template <int D>
[[gnu::always_inline]] inline void fill_node_key(node_key& key, const matrix* m, const dim_code* code) {
  const node_key_shape& shape = m->key_shape;
  key.level = code[0];
  key.code = code;
  key.shape = &shape;
  std::uint64_t sum = static_cast<std::uint64_t>(code[0]) * kMix.k[0];
  for (int i = 0; i < dims_of<D>(m); ++i)
    sum += static_cast<std::uint64_t>(code[1 + i] & shape.mask[i]) * kMix.k[1 + i];
  key.mix = sum;
}

template <int D>
[[gnu::always_inline]] inline void make_node_key(node_key& key, matrix* m, const dim_code* code) {
  if (m->key_shape.level_plus_one != code[0] + 1) make_key_shape(m, code[0]);
  fill_node_key<D>(key, m, code);
}

inline std::uint32_t bucket_of_mix(std::uint64_t mix) {
  return static_cast<std::uint32_t>(((mix >> 32) * static_cast<std::uint64_t>(kNodeBuckets)) >> 32);
}

inline std::uint16_t tag_of_mix(std::uint64_t mix) { return static_cast<std::uint16_t>((mix >> 32) | 1); }

// Bit i set: slot i of the index holds the tag.
[[gnu::always_inline]] inline unsigned slots_tagged(const bucket_index& index, std::uint16_t tag) {
#if defined(__SSE2__)
  const __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index.tags));
  const __m128i same = _mm_cmpeq_epi16(tags, _mm_set1_epi16(static_cast<short>(tag)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(same, _mm_setzero_si128())));
#else
  unsigned matching = 0;
  for (int i = 0; i < kBucketSlots; ++i) matching |= static_cast<unsigned>(index.tags[i] == tag) << i;
  return matching;  // the tags past the slots are 0, which no tag is
#endif
}

void ring_unlink(matrix_node* node) {
  if (node->ring_next == nullptr) return;
  node->ring_prev->ring_next = node->ring_next;
  node->ring_next->ring_prev = node->ring_prev;
  node->ring_next = node->ring_prev = nullptr;
  --nd_cnt;
}

// The ring's order is the order of the nodes' use stamps, most recent
// first: a look-up stamps its node (touch_node) and the ring is sorted by
// the stamps when it is walked (ring_in_use_order), which gives the walk
// the order a move to the front at every look-up would have given.
std::uint64_t g_use_clock = 0;

[[gnu::always_inline]] inline void touch_node(matrix_node* node) { node->use_stamp = ++g_use_clock; }

void ring_in_use_order() {
  static std::vector<matrix_node*> nodes;  // kept: a walk runs at least once a second
  nodes.clear();
  bool ordered = true;
  for (matrix_node* n = nd_root.ring_next; n != &nd_root; n = n->ring_next) {
    if (!nodes.empty() && nodes.back()->use_stamp < n->use_stamp) ordered = false;
    nodes.push_back(n);
  }
  if (ordered) return;
  std::sort(nodes.begin(), nodes.end(),
            [](const matrix_node* a, const matrix_node* b) { return a->use_stamp > b->use_stamp; });
  matrix_node* prev = &nd_root;
  for (matrix_node* n : nodes) {
    prev->ring_next = n;
    n->ring_prev = prev;
    prev = n;
  }
  prev->ring_next = &nd_root;
  nd_root.ring_prev = prev;
}

// To the front of the ring (into it when not in it), and stamped. The
// locked look-ups move their node, so a ring only they have touched (all
// look-ups past the quota, when every look-up walks it) is in order
// already and the walk sorts nothing.
void ring_front(matrix_node* node) {
  if (node->ring_next != nullptr) {
    if (node->ring_prev != &nd_root) {
      node->ring_prev->ring_next = node->ring_next;
      node->ring_next->ring_prev = node->ring_prev;
      node->ring_next = nd_root.ring_next;
      node->ring_prev = &nd_root;
      nd_root.ring_next->ring_prev = node;
      nd_root.ring_next = node;
    }
  } else {
    node->ring_next = nd_root.ring_next;
    node->ring_prev = &nd_root;
    nd_root.ring_next->ring_prev = node;
    nd_root.ring_next = node;
    ++nd_cnt;
  }
  touch_node(node);
}

// A node's code and channels lie before its record, in the one block the
// node is made in (_get_matrix_node): their addresses follow from the
// node's with no load to wait for, which shortens the look-up's chain of
// dependent reads by two.
template <int D = 0>
[[gnu::always_inline]] inline const dim_code* code_before(const matrix* m, const matrix_node* node) {
  return reinterpret_cast<const dim_code*>(node) - (dims_of<D>(m) + 1);
}
// The same from the shape's offset, with no count to read.
[[gnu::always_inline]] inline matrix_node_channel* channels_before(const node_key_shape& shape, matrix_node* node) {
  return reinterpret_cast<matrix_node_channel*>(reinterpret_cast<char*>(node) - shape.channels_offset);
}

// Whether a table node's code names the key's node: the comparison's
// equality (the stored code is aligned already, but a span of 32 bits or
// more still compares as equal, so it is masked too).
template <int D>
[[gnu::always_inline]] inline bool same_node(const matrix* m, const dim_code* stored, const node_key& key) {
  if (stored[0] != key.level) return false;
  for (int i = 0; i < dims_of<D>(m); ++i)
    if (((stored[1 + i] ^ key.code[1 + i]) & key.shape->mask[i]) != 0) return false;
  return true;
}

// Inlined: the common read's cost is mostly this walk.
template <int D>
[[gnu::always_inline]] inline matrix_node* find_node(matrix* m, const node_key& key) {
  const std::uint32_t b = bucket_of_mix(key.mix);
  // The slots whose tag matches, found at once: which slot holds a node is
  // random, and a loop stopping at it would guess wrong about once a
  // look-up.
  const bucket_index& index = m->bucket_slots[b];
  for (unsigned matching = slots_tagged(index, tag_of_mix(key.mix)); matching != 0; matching &= matching - 1) {
    matrix_node* n = index.nodes[__builtin_ctz(matching)];
    if (same_node<D>(m, code_before<D>(m, n), key)) return n;
  }
  if (m->bucket_sizes[b] <= kBucketSlots) return nullptr;
  for (matrix_node* n = m->node_hash[b]; n != nullptr; n = n->bucket_next)
    if (n->key_mix == key.mix && same_node<D>(m, code_before<D>(m, n), key)) return n;
  return nullptr;
}

template <int D>
[[gnu::always_inline]] inline matrix_node* look_up(matrix* m, const dim_code* code, node_key& key) {
  make_node_key<D>(key, m, code);
  return find_node<D>(m, key);
}

// The node the code names, or null; key is left with the code's key. The
// common dimension counts run unrolled.
[[gnu::always_inline]] inline matrix_node* look_up_node(matrix* m, const dim_code* code, node_key& key) {
  switch (m->dimension_count) {
    case 1: return look_up<1>(m, code, key);
    case 2: return look_up<2>(m, code, key);
    case 3: return look_up<3>(m, code, key);
    default: return look_up<0>(m, code, key);
  }
}

void slot_set(bucket_index& index, int i, matrix_node* node) {
  index.tags[i] = node != nullptr ? tag_of_mix(node->key_mix) : 0;
  index.nodes[i] = node;
}

void bucket_link(matrix* m, matrix_node* node) {
  std::uint32_t b = bucket_of_mix(node->key_mix);
  node->bucket_next = m->node_hash[b];
  m->node_hash[b] = node;
  ++m->bucket_sizes[b];
  bucket_index& index = m->bucket_slots[b];
  for (int i = 0; i < kBucketSlots; ++i)
    if (index.nodes[i] == nullptr) {
      slot_set(index, i, node);
      return;
    }
}

// Takes the node out of its bucket (link: the chain's link to it).
void bucket_unlink(matrix* m, matrix_node** link, matrix_node* node) {
  std::uint32_t b = bucket_of_mix(node->key_mix);
  *link = node->bucket_next;
  --m->bucket_sizes[b];
  bucket_index& index = m->bucket_slots[b];
  for (int i = 0; i < kBucketSlots; ++i)
    if (index.nodes[i] == node) slot_set(index, i, nullptr);
  // Back to a chain the slots can hold whole: they hold all of it again.
  if (m->bucket_sizes[b] == kBucketSlots) {
    int i = 0;
    for (matrix_node* n = m->node_hash[b]; n != nullptr; n = n->bucket_next) slot_set(index, i++, n);
  }
}

}  // namespace

void node_sleep(matrix_node* node) {
  ++node->sleepers;
  i_sleep_task(node, matrix_lock);
  i_lock_task(matrix_lock);
  --node->sleepers;
}

void node_wake(matrix_node* node) {
  if (node->sleepers > 0) wakeup_task(node);
}

void node_set_state(matrix_node* node, int state) {
  node->state = state;
  node_wake(node);
}

namespace {

std::uint32_t g_last_dirty_scan = 0;
// Its first tick: the ticks of that second are those less than
// kTicksPerSecond past it (a tick count and its seconds are read from one
// clock).
std::uint32_t g_last_dirty_scan_tick = 0;

}  // namespace

void _insert_node_ring(matrix_node* node) {
  ring_front(node);
  std::int32_t ok = 0;
  std::uint32_t now = matrix_now();
  // The walk finds work only when the ring holds more nodes than the quota
  // (nodes to release behind it) or when a dirty node may have come of age
  // for its save, which the clock's seconds decide: otherwise only the node
  // just reached needs a look. That keeps a look-up O(1) while the quota
  // is not reached.
  if (nd_cnt <= total_ncache_size && now == g_last_dirty_scan) {
    if (node->state == kNodeOk && node->dirty_time != 0 && now - node->dirty_time > 30 &&
        (node->save_flags & kSaveLock) == 0)
      _matrix_trigger_access(node, MI_SAVE, 0);
    return;
  }
  g_last_dirty_scan = now;
  g_last_dirty_scan_tick = now * static_cast<std::uint32_t>(platform::kTicksPerSecond);
  ring_in_use_order();
  matrix_node* n = nd_root.ring_next;
  for (; n != &nd_root && ok < total_ncache_size; n = n->ring_next) {
    if (n->state != kNodeOk) continue;
    ++ok;
    if (n->dirty_time != 0 && now - n->dirty_time > 30 && (n->save_flags & kSaveLock) == 0)
      _matrix_trigger_access(n, MI_SAVE, 0);
  }
  while (n != &nd_root) {
    matrix_node* next = n->ring_next;
    if (n != node) {
      if (n->dirty_time != 0 && n->state == kNodeOk) {
        if ((n->save_flags & kSaveLock) == 0 && n->token == nullptr) _matrix_trigger_access(n, MI_SAVE, 0);
      } else {
        _free_matrix_node(n);
      }
    }
    n = next;
  }
}

namespace {

// A node update with the lock free and nobody asleep on the node wakes
// nobody, so it cannot switch.
bool lock_free_for(const matrix_node* node) { return matrix_lock_free() && node->sleepers == 0; }

// The matrix ring's move of matrix_ring_touch_at, for a matrix in the
// ring and not at its front.
[[gnu::always_inline]] inline void matrix_ring_move_front(matrix* m) {
  m->prev->next = m->next;
  m->next->prev = m->prev;
  m->next = matrices_root.next;
  m->prev = &matrices_root;
  matrices_root.next->prev = m;
  matrices_root.next = m;
}

// The common read of get_matrix_node_channel (no walk): the matrix open,
// an ok node in the table with its block, its channel lock free or the
// caller's, nothing due on the ring (the quota not reached, the dirty
// scan made this second, the node not due for a save). None of it can
// switch tasks, so with matrix_lock free it runs without the lock's round
// trip and has the locked path's effects. Anything else answers null
// having changed nothing, and the locked path handles it; so does a level
// other than the one the key shape was made for, which the locked path
// then makes.
//
// It calls nothing: a leaf keeps its values in scratch registers, with
// nothing to save and restore around it.
// The state and the channel lock count of an ok node whose channel lock
// nobody holds, as one 64-bit read of the two gives them.
constexpr std::uint64_t kOkAndFree = static_cast<std::uint32_t>(kNodeOk);
static_assert(offsetof(matrix_node, channel_lock_count) == offsetof(matrix_node, state) + 4);

[[gnu::always_inline]] inline std::uint64_t state_and_channel_lock(const matrix_node* node) {
  std::uint64_t both;
  std::memcpy(&both, reinterpret_cast<const char*>(node) + offsetof(matrix_node, state), sizeof both);
  return both;
}

template <int D>
[[gnu::always_inline, gnu::optimize("no-tree-slp-vectorize")]] inline quiet_node_read quiet_node_channel(matrix* m, const dim_code* code, int channel,
                                                                 std::uint32_t& ticks, LThread*& me) {
  constexpr quiet_node_read kNone{nullptr, nullptr};
  if (!matrix_lock_free() || m->mode != kMatrixOpen ||
      static_cast<unsigned>(channel) >= static_cast<unsigned>(m->channel_count) || code == nullptr)
    return kNone;
  // The shape is made only for a level within the levels: one comparison
  // checks the level too.
  const node_key_shape& shape = m->key_shape;
  if (shape.level_plus_one != code[0] + 1) return kNone;
  node_key key;
  fill_node_key<D>(key, m, code);
  matrix_node* node = find_node<D>(m, key);
  if (node == nullptr) return kNone;
  me = LThread::GetCurrentThread();  // the task id get_tid gives
  if (state_and_channel_lock(node) != kOkAndFree &&
      (node->state != kNodeOk || node->channel_lock_count <= 0 || node->channel_lock_holder != me)) [[unlikely]]
    return kNone;
  void* block = channels_before(shape, node)[channel].block;
  if (block == nullptr) return kNone;
  // One clock read serves the node ring, the matrix ring and the caller's
  // yield check: the matrix clock's seconds are whole ticks over the tick
  // rate, so a tick of the second of the last dirty scan is a time of
  // that second, with no division.
  ticks = platform::tick_count();
  // _insert_node_ring has work to do: the quota reached, the second's
  // dirty scan not made, or this node due for its save.
  if (node->ring_next == nullptr || nd_cnt > total_ncache_size ||
      ticks - g_last_dirty_scan_tick >= static_cast<std::uint32_t>(platform::kTicksPerSecond))
    return kNone;
  const std::uint32_t now = g_last_dirty_scan;
  if (node->dirty_time != 0 && now - node->dirty_time > 30 && (node->save_flags & kSaveLock) == 0) return kNone;
  touch_node(node);
  m->access_bits |= 1;
  if (m->next != nullptr && matrices_root.next != m) matrix_ring_move_front(m);
  m->last_use = now;
  ++node->lock_count;
  ++node->channel_lock_count;
  node->channel_lock_holder = me;
  return quiet_node_read{block, node};
}

// The switch point the lock's release would have been, for a task that
// has run long; out of line so that the common read saves no registers.
[[gnu::noinline]] quiet_node_read yield_then(void* block, matrix_node* node) {
  yield_if_running_long();
  return quiet_node_read{block, node};
}

}  // namespace

matrix_node* _get_matrix_node(int* result, matrix* m, const dim_code* code, int mode) {
  int dummy;
  int& r = result != nullptr ? *result : dummy;
  switch (m->mode) {
    case kMatrixOpening:
      m->flags |= 1;
      r = kMxNotOpen;
      return nullptr;
    case kMatrixShut:
    case kMatrixClosed:
      r = kMxNotOpen;
      return nullptr;
    case kMatrixOpen:
      break;
    default:
      er_panic("_get_matrix_node");
  }
  if (!dim_code_fits(m, code, -1)) {
    r = kMxRange;
    return nullptr;
  }
  m->access_bits |= 1;
  matrix_ring_touch(m);
  node_key key;
  matrix_node* node = look_up_node(m, code, key);
  if (node != nullptr) {
    _insert_node_ring(node);
    switch (node->state) {
      case kNodeNew:
      case kNodeBusy:
        r = kMxLoading;
        return node;
      case kNodeOk:
        r = 0;
        return node;
      case kNodeLoadingError:
        if (mode < 0 || mode == 2) break;
        node_set_state(node, kNodeNew);
        _get_matrix_access(node);
        node_set_state(node, kNodeBusy);
        _matrix_trigger_access(node, MI_VISU_1, 0);
        r = kMxNotFound;
        return node;
      case kNodeProcessError:
        if (mode < 0 || mode == 2) break;
        node_set_state(node, kNodeBusy);
        _matrix_trigger_access(node, MI_VISU_1, 0);
        r = kMxNotFound;
        return node;
      case kNodeEditError1:
      case kNodeEditError2:
        if (mode < 0) {
          r = kMxEditError;
          return nullptr;
        }
        r = 0;
        return node;
      default:
        er_panic("_get_matrix_node");
    }
    r = kMxNotFound;
    return nullptr;
  }
  // Nodes that are loading do not count against the quota; this bound
  // keeps programs that ask for node after node from growing the table
  // without end: such a node is not available now.
  if (mode < 0 || nd_cnt >= kNodeHardLimitFactor * total_ncache_size) {
    r = kMxNotFound;
    return nullptr;
  }
  // One block holds the channels, the dim code and the record, in that
  // order: a look-up reads the channel's block, the code and the record's
  // first fields, which so lie side by side (apart they sit between other
  // nodes' data blocks).
  int channel_slots = m->channel_count > 0 ? m->channel_count : 1;
  std::size_t channel_bytes = static_cast<std::size_t>(channel_slots) * sizeof(matrix_node_channel);
  std::size_t code_bytes = static_cast<std::size_t>(m->dimension_count + 1) * sizeof(dim_code);
  static_assert(alignof(matrix_node) <= sizeof(dim_code));
  static_assert(sizeof(matrix_node_channel) % alignof(dim_code) == 0);
  auto* bytes = static_cast<std::uint8_t*>(
      d_calloc(1, static_cast<std::int32_t>(channel_bytes + code_bytes + sizeof(matrix_node))));
  node = reinterpret_cast<matrix_node*>(bytes + channel_bytes + code_bytes);
  node->owner = m;
  node->channels = reinterpret_cast<matrix_node_channel*>(bytes);
  node->code = reinterpret_cast<dim_code*>(bytes + channel_bytes);
  node->code[0] = code[0];
  for (int i = 0; i < m->dimension_count; ++i) node->code[1 + i] = align64(m, code[0], i, code[1 + i]);
  node->state = kNodeNew;
  if (m->child_bits_size != 0 && code[0] > 0) {
    node->child_bits = static_cast<std::uint8_t*>(d_calloc(m->child_bits_size, 1));
    node->bits_size = m->child_bits_size;
  }
  node->key_mix = key.mix;
  bucket_link(m, node);
  ++m->node_count;
  _insert_node_ring(node);
  _get_matrix_access(node);
  r = kMxLoading;
  return node;
}

matrix_node* _get_matrix_node_token(int* result, matrix* m, const dim_code* code, int mode, matrix_token* token) {
  int r;
  matrix_node* node = _get_matrix_node(&r, m, code, mode);
  if (result != nullptr) *result = r;
  if (r == 0 && node != nullptr) {
    ++node->lock_count;
    if (token != nullptr) {
      auto* e = static_cast<locked_node_entry*>(d_calloc(1, sizeof(locked_node_entry)));
      e->node = node;
      e->next = token->locked;
      token->locked = e;
    }
    return node;
  }
  if (node == nullptr || r == kMxNotOpen || r == kMxEditError || mode < 0) return nullptr;
  if (token != nullptr) _insert_node_wait_token(node, token);
  return node;
}

matrix_node* get_matrix_node(int* result, matrix* m, const dim_code* code, int mode, matrix_token* token) {
  i_lock_task(matrix_lock);
  matrix_node* node = _get_matrix_node_token(result, m, code, mode, token);
  i_unlock_task(matrix_lock, "get_matrix_node");
  return node;
}

matrix_node* get_matrix_node_wait(int* result, matrix* m, const dim_code* code, int mode) {
  i_lock_task(matrix_lock);
  int r;
  matrix_node* node;
  for (;;) {
    node = _get_matrix_node(&r, m, code, mode);
    if (node == nullptr || (node->state != kNodeNew && node->state != kNodeBusy)) break;
    node_sleep(node);
  }
  i_unlock_task(matrix_lock, "get_matrix_node_wait");
  if (result != nullptr) *result = r;
  return node;
}

matrix_node* _get_matrix_tree(int* result, matrix* m, dim_code* code, int mode) {
  int dummy;
  int& r = result != nullptr ? *result : dummy;
  std::int64_t level = code[0];
  if (m->total_levels <= 0 || level < 0 || level >= m->total_levels) {
    r = m->mode == kMatrixOpen ? kMxRange : kMxNotOpen;
    return nullptr;
  }
  code[0] = m->total_levels - 1;
  int probe;
  matrix_node* root = _get_matrix_node(&probe, m, code, -1);
  matrix_node* best = nullptr;
  if ((root != nullptr && probe == 0) || (m->mode == kMatrixOpen && mode != -1)) {
    matrix_node* parent = nullptr;
    for (std::int64_t l = m->total_levels - 1; l >= level; --l) {
      code[0] = l;
      if (parent != nullptr && mode == 0 && _check_dim_code(parent, code) == 0) break;
      int lr;
      matrix_node* node = _get_matrix_node(&lr, m, code, mode);
      if (lr == kMxNotOpen) break;
      if (node != nullptr && lr == 0 && node->state == kNodeOk) {
        if (best != nullptr) --best->lock_count;
        best = node;
        ++best->lock_count;
      } else if (mode == 1) {
        if (parent != nullptr) _insert_dim_code_index(parent, code, 1);
      } else if (mode != 0) {
        break;
      }
      if (node == nullptr) break;
      // Held while the walk goes on: a later look-up's ring walk may
      // release any node nobody holds.
      ++node->lock_count;
      if (parent != nullptr) --parent->lock_count;
      parent = node;
    }
    if (parent != nullptr) --parent->lock_count;
  }
  code[0] = level;
  if (best == nullptr) {
    r = kMxNotFound;
    return nullptr;
  }
  r = 0;
  return best;
}

namespace {

// Everything but the common read, under the lock; out of line, so that
// the common read saves no registers for it.
[[gnu::noinline]] void* locked_node_channel(int* result, matrix_node** node_out, matrix* m, dim_code* code,
                                            int channel, int walk, int mode, const std::int32_t* sizes) {
  int dummy;
  int& r = result != nullptr ? *result : dummy;
  i_lock_task(matrix_lock);
  if (channel < 0 || channel >= m->channel_count) {
    r = kMxRange;
    i_unlock_task(matrix_lock, "get_matrix_node_channel");
    return nullptr;
  }
  matrix_node* node = nullptr;
  if (walk == 1) {
    node = _get_matrix_tree(&r, m, code, mode);
  } else {
    for (;;) {
      node = _get_matrix_node_token(&r, m, code, mode, nullptr);
      if (r != kMxLoading || node == nullptr) break;
      node_sleep(node);
    }
    if (r != 0) node = nullptr;
  }
  if (node == nullptr) {
    i_unlock_task(matrix_lock, "get_matrix_node_channel");
    return nullptr;
  }
  if (node_out != nullptr) *node_out = node;
  _matrix_node_channel_lock(node);
  void* block = node->channels[channel].block;
  if (block == nullptr) {
    if (mode < 0) {
      _matrix_node_channel_unlock(node, 0);
      r = kMxNoChannelData;
      i_unlock_task(matrix_lock, "get_matrix_node_channel");
      return nullptr;
    }
    const matrix_channel& ch = m->channels[channel];
    if (ch.type != nullptr) {
      if (ch.type->base == nullptr) {
        if (ch.default_data != nullptr) block = ch.type->alloc_copy(ch.type, ch.default_data, kAllocDebug, nullptr);
      } else if (sizes != nullptr) {
        vector_shape shape{m->dimension_count, sizes, ch.default_data, nullptr};
        block = ch.type->alloc(ch.type, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
      } else {
        block = mxt_alloc_vector_by_dim_code(m, ch.type, kAllocDebug, node->code, ch.default_data);
      }
    }
    node->channels[channel].block = block;
    if (block != nullptr) _set_dirty_file(node);
  }
  r = 0;
  i_unlock_task(matrix_lock, "get_matrix_node_channel");
  return block;
}

}  // namespace

namespace {

// One leaf a dimension count: each keeps its values in scratch registers,
// which one function for every count (the loops of a count not known
// here need more of them) would not.
//
// Without the vectoriser's packing of the block and the node into one
// vector register (stored and read back to answer them in two).
template <int D>
[[gnu::noinline, gnu::optimize("no-tree-slp-vectorize")]] quiet_node_read quiet_read(matrix* m, const dim_code* code,
                                                                                     int channel) {
  std::uint32_t ticks;
  LThread* self;
  const quiet_node_read read = quiet_node_channel<D>(m, code, channel, ticks, self);
  // The test of how long the task has run that the lock's release would
  // have made, on the tick just read; the yield repeats it.
  if (read.block != nullptr && self != nullptr && ticks - self->mSwapInTick > 3) [[unlikely]]
    return yield_then(read.block, read.node);
  return read;
}

}  // namespace

quiet_node_read quiet_matrix_node_channel(matrix* m, const dim_code* code, int channel) {
  switch (m->dimension_count) {
    case 1: return quiet_read<1>(m, code, channel);
    case 2: return quiet_read<2>(m, code, channel);
    case 3: return quiet_read<3>(m, code, channel);
    default: return quiet_read<0>(m, code, channel);
  }
}

namespace {

// The touches a found node's look-up makes when nothing is due on the
// ring (quiet_node_channel's), and whether nothing is.
[[gnu::always_inline]] inline bool ring_quiet_for(const matrix_node* node, std::uint32_t ticks) {
  if (node->ring_next == nullptr || nd_cnt > total_ncache_size ||
      ticks - g_last_dirty_scan_tick >= static_cast<std::uint32_t>(platform::kTicksPerSecond))
    return false;
  return !(node->state == kNodeOk && node->dirty_time != 0 && g_last_dirty_scan - node->dirty_time > 30 &&
           (node->save_flags & kSaveLock) == 0);
}

void fill_level_shape(const matrix* m, std::int64_t level, node_key_shape& shape) {
  for (int i = 0; i < m->dimension_count; ++i) {
    std::int64_t s = m->block_bits[i] + level * m->divide_bits[i];
    shape.mask[i] = s >= 32 || s < 0 ? 0 : ~((std::int64_t{1} << s) - 1);
  }
  int channel_slots = m->channel_count > 0 ? m->channel_count : 1;
  shape.channels_offset = static_cast<std::int64_t>(channel_slots * sizeof(matrix_node_channel)) +
                          static_cast<std::int64_t>((m->dimension_count + 1) * sizeof(dim_code));
  shape.level_plus_one = level + 1;
}

}  // namespace

// The walk of mode 0 to the deepest ok node (_get_matrix_tree's) when
// every node it meets exists and none is in a state its look-up would
// restart (3 or 4): from the root down, stopping where a parent's child
// index has no child; the deepest ok node must have the channel's block
// and its channel lock free or the caller's. All that is checked before
// anything changes; then the nodes met are touched in the walk's order
// and the deepest ok one is locked, as the locked walk leaves them.
quiet_node_read quiet_matrix_tree_channel(matrix* m, const dim_code* code, int channel) {
  constexpr quiet_node_read kNone{nullptr, nullptr};
  if (!matrix_lock_free() || m->mode != kMatrixOpen || code == nullptr ||
      static_cast<unsigned>(channel) >= static_cast<unsigned>(m->channel_count) ||
      m->dimension_count > kMaxDimensions)
    return kNone;
  const std::int64_t level = code[0];
  const std::int64_t top = m->total_levels - 1;
  if (level < 0 || level > top) return kNone;
  const std::uint32_t ticks = platform::tick_count();
  dim_code at[kMaxDimensions + 1];
  std::memcpy(at, code, static_cast<std::size_t>(m->dimension_count + 1) * sizeof(dim_code));
  matrix_node* met[64];
  int count = 0;
  matrix_node* best = nullptr;
  node_key_shape shape;
  for (std::int64_t l = top; l >= level; --l) {
    at[0] = l;
    if (count > 0 && _check_dim_code(met[count - 1], at) == 0) break;
    fill_level_shape(m, l, shape);
    node_key key;
    key.level = l;
    key.code = at;
    key.shape = &shape;
    std::uint64_t sum = static_cast<std::uint64_t>(l) * kMix.k[0];
    for (int i = 0; i < m->dimension_count; ++i)
      sum += static_cast<std::uint64_t>(at[1 + i] & shape.mask[i]) * kMix.k[1 + i];
    key.mix = sum;
    matrix_node* node = find_node<0>(m, key);
    // A node to make, or one to restart: the locked walk does it.
    if (node == nullptr || node->state == kNodeLoadingError || node->state == kNodeProcessError ||
        node->state < kNodeNew || node->state > kNodeEditError2 || !ring_quiet_for(node, ticks) || count == 64)
      return kNone;
    met[count++] = node;
    if (node->state == kNodeOk) best = node;
  }
  if (best == nullptr) return kNone;
  LThread* me = LThread::GetCurrentThread();
  if (best->channel_lock_count > 0 && best->channel_lock_holder != me) return kNone;
  void* block = channels_before(shape, best)[channel].block;
  if (block == nullptr) return kNone;
  // The probe of the root, then each node of the walk.
  touch_node(met[0]);
  for (int i = 0; i < count; ++i) touch_node(met[i]);
  m->access_bits |= 1;
  if (m->next != nullptr && matrices_root.next != m) matrix_ring_move_front(m);
  m->last_use = g_last_dirty_scan;
  ++best->lock_count;
  ++best->channel_lock_count;
  best->channel_lock_holder = me;
  LThread* self = me;
  if (self != nullptr && ticks - self->mSwapInTick > 3) [[unlikely]]
    return yield_then(block, best);
  return quiet_node_read{block, best};
}

void* locked_matrix_node_channel(int* result, matrix_node** node_out, matrix* m, dim_code* code, int channel, int walk,
                                 int mode, const std::int32_t* sizes) {
  return locked_node_channel(result, node_out, m, code, channel, walk, mode, sizes);
}

// ---- Locks ----

void _matrix_node_channel_lock(matrix_node* node) {
  void* me = get_tid();
  while (node->channel_lock_count > 0 && node->channel_lock_holder != me) {
    node_sleep(node);
  }
  ++node->channel_lock_count;
  node->channel_lock_holder = me;
}

void _matrix_node_channel_unlock(matrix_node* node, int flags) {
  if (--node->channel_lock_count < 0) er_panic("_matrix_node_channel_unlock");
  if (node->channel_lock_count == 0) {
    node->channel_lock_holder = nullptr;
    if ((flags & 1) != 0) _set_dirty_file(node);
  }
  node_wake(node);
}

void locked_matrix_node_channel_unlock(matrix_node* node, int flags) {
  if (lock_free_for(node)) {
    _matrix_node_channel_unlock(node, flags);
    return;
  }
  i_lock_task(matrix_lock);
  _matrix_node_channel_unlock(node, flags);
  i_unlock_task(matrix_lock, "matrix_node_channel_unlock");
}

void _unlock_node(matrix_node* node, matrix_token* token) {
  if (node->lock_count > 0) --node->lock_count;
  if (token != nullptr) {
    for (locked_node_entry** e = &token->locked; *e != nullptr; e = &(*e)->next) {
      if ((*e)->node == node) {
        locked_node_entry* gone = *e;
        *e = gone->next;
        d_f_ree(gone);
        break;
      }
    }
  }
  node_wake(node);
}

void locked_unlock_node(matrix_node* node, matrix_token* token) {
  // A token's record of held nodes is freed through the allocator, whose
  // own lock may switch: that path takes matrix_lock.
  if (token == nullptr && lock_free_for(node)) {
    _unlock_node(node, nullptr);
    return;
  }
  i_lock_task(matrix_lock);
  _unlock_node(node, token);
  i_unlock_task(matrix_lock, "unlock_node");
}

void _lock_save(matrix_node* node) { node->save_flags |= kSaveLock; }
void _unlock_save(matrix_node* node) {
  node->save_flags &= static_cast<std::uint8_t>(~kSaveLock);
  node->dirty_time = 0;
  node_wake(node);
}
void lock_save(matrix_node* node) {
  i_lock_task(matrix_lock);
  _lock_save(node);
  i_unlock_task(matrix_lock, "lock_save");
}
void unlock_save(matrix_node* node) {
  i_lock_task(matrix_lock);
  _unlock_save(node);
  i_unlock_task(matrix_lock, "unlock_save");
}

void _set_dirty_file(matrix_node* node) {
  std::uint32_t now = matrix_now();
  node->dirty_time = now != 0 ? now : 1;
}

void _flush_all_dirty_file(matrix* m) {
  for (matrix_node* head : m->node_hash) {
    for (matrix_node* node = head; node != nullptr; node = node->bucket_next) {
      if (node->dirty_time == 0) continue;
      if (node->state == kNodeOk) {
        if ((node->save_flags & kSaveLock) == 0 && (node->token == nullptr || node->token->current_slot < 0))
          _matrix_trigger_access(node, MI_SAVE, 0);
      } else {
        node->dirty_time = 0;
      }
    }
  }
}

// ---- Release ----

int _free_matrix_node(matrix_node* node) {
  matrix* m = node->owner;
  matrix_node** link = &m->node_hash[bucket_of_mix(node->key_mix)];
  while (*link != nullptr && *link != node) link = &(*link)->bucket_next;
  if (*link == nullptr) er_panic("_free_matrix_node");
  // A task asleep on the node still reads it when it wakes.
  if (node->lock_count > 0 || node->channel_lock_count > 0 || (node->save_flags & kSaveLock) != 0 ||
      node->dirty_time != 0 || node->sleepers > 0)
    return -1;
  if (node->token != nullptr || node->waiting_tokens != nullptr) return -2;
  ring_unlink(node);
  bucket_unlink(m, link, node);
  --m->node_count;
  for (int c = 0; c < m->channel_count; ++c) {
    void* block = node->channels[c].block;
    const mx_type* t = m->channels[c].type;
    if (block != nullptr && t != nullptr) t->free(t, block);
  }
  if (node->child_bits != nullptr) d_f_ree(node->child_bits);
  for (int i = 0; i < node->child_count; ++i) free_dim_code(node->child_list[i]);
  if (node->child_list != nullptr) d_f_ree(node->child_list);
  d_f_ree(node->channels);  // the start of the node's block
  return 0;
}
