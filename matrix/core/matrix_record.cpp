// The matrix record: opening, the ring of open matrices, searching, the
// once-only setters with their conflict order, levels, the child bit-field
// size, cal programs and modes.
#include "lang/heap/gc.h"
#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "platform/clock.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

#include <cstdio>
#include <cstring>

// Keeps the circular list of matrices, with matrices_root as a sentinel that holds no matrix
// itself, and the settings each record carries. open_matrix puts a record in opening mode at the
// front and may queue its opener; searches can park tokens on it until a mode change resubmits
// them. The setters fill in channels, dimensions and sizes, from which the level table and child
// bit-field size are derived, and they reset the cached look-up shape whenever its inputs change.
// init_matrix_ring has to run before any open or search. Most public functions take matrix_lock
// around the work; the underscore versions and the ring helpers leave locking to their caller.
matrix matrices_root;

std::uint32_t matrix_now() { return platform::mono_seconds(); }

namespace {

// The copy includes the terminating zero, so the record does not depend on the caller's string.
// Null stays null, which name_matches treats differently from an empty name.
l_char* copy_name(const l_char* name) {
  if (name == nullptr) return nullptr;
  int n = l_strlen(name);
  auto* copy = static_cast<l_char*>(d_alloc((n + 1) * static_cast<int>(sizeof(l_char))));
  std::memcpy(copy, name, (static_cast<std::size_t>(n) + 1) * sizeof(l_char));
  return copy;
}

void ring_unlink(matrix* m) {
  // A null next means the record is not in the ring. Unlinking clears both links, so a second
  // unlink does nothing.
  if (m->next == nullptr) return;
  m->prev->next = m->next;
  m->next->prev = m->prev;
  m->next = m->prev = nullptr;
}

// Needs no special case for an empty ring: the root then points to itself, so the new record
// becomes both its next and its prev.
void ring_push_front(matrix* m) {
  m->next = matrices_root.next;
  m->prev = &matrices_root;
  matrices_root.next->prev = m;
  matrices_root.next = m;
}

// A null criterion accepts any record, even an unnamed one; a non-null criterion rejects a record
// whose name is null.
bool name_matches(const l_char* criterion, const l_char* name) {
  if (criterion == nullptr) return true;
  return name != nullptr && l_strcmp(criterion, name) == 0;
}

void queue_opener(matrix* m, matrix_open_func open) {
  auto* item = static_cast<matrix_token*>(d_calloc(1, sizeof(matrix_token)));
  // Static because the queued token keeps a pointer to this key after the function has returned.
  static const l_char kOpenKey[] = {'_', 'i', 'n', 's', 'e', 'r', 't', '_', 'm', 'a', 't', 'r', 'i', 'x',
                                    '_', 'o', 'p', 'e', 'n', 0};
  item->header.key = const_cast<l_char*>(kOpenKey);
  item->header.order = 1000;
  item->item_matrix = m;
  item->function = reinterpret_cast<void (*)(matrix_token*)>(open);
  item->current_slot = -1;
  item->normal_jump = item->err_jump = -1;
  if (m->new_token != nullptr) m->new_token(item, 2);
  item->queued = 1;
  insert_queue(&matrix_que, &item->header, kInsertAlways);
}

}  // namespace

// An empty ring is the root linked to itself, which is the condition the search loop stops on.
void init_matrix_ring() {
  matrices_root.next = matrices_root.prev = &matrices_root;
}

// Does not look for an existing record: two calls with the same names make two matrices, and a
// search finds whichever is nearer the front. Without an opener the record stays in opening mode
// until a mode setter changes it. The lock is held until the record is filled in and linked, so a
// locked search cannot meet it half built.
matrix* open_matrix(const l_char* net_url, const l_char* file_name, const l_char* key, matrix_open_func open,
                    void* opener_work) {
  i_lock_task(matrix_lock);
  auto* m = static_cast<matrix*>(d_calloc(1, sizeof(matrix)));
  m->mode = kMatrixOpening;
  m->net_url = copy_name(net_url);
  m->file_name = copy_name(file_name);
  m->key = copy_name(key);
  m->opener_work = opener_work;
  {
    GcScope scope("open_matrix");
    m->env_holder = insert_matrix_sexp(get_env(new_env(matrix_qn_env)), gc_qz_sexp);
  }
  m->last_use = matrix_now();
  ring_push_front(m);
  if (open != nullptr) {
    m->open = open;
    queue_opener(m, open);
  }
  i_unlock_task(matrix_lock, "open_matrix");
  return m;
}

// Returns the first match from the front of the ring and does not move it. A matrix still opening
// is returned too: with a waiting token the result is kMxLoading and the token is parked, without
// one the result is 0. So neither a non-null return nor a 0 result proves that the matrix is open.
matrix* _search_matrix(int* result, const l_char* net_url, const l_char* file_name, const l_char* key,
                       matrix_token* waiting) {
  for (matrix* m = matrices_root.next; m != &matrices_root; m = m->next) {
    if (!name_matches(net_url, m->net_url) || !name_matches(file_name, m->file_name) || !name_matches(key, m->key))
      continue;
    if (m->mode == kMatrixOpening && waiting != nullptr) {
      waiting->waited_matrix = m;
      // Pushed at the head, so the last token to wait is the first one resubmitted by
      // _set_matrix_mode.
      waiting->wait_link = m->open_waiters;
      m->open_waiters = waiting;
      if (result != nullptr) *result = kMxLoading;
      return m;
    }
    if (result != nullptr) *result = 0;
    return m;
  }
  if (result != nullptr) *result = kMxNotFound;
  return nullptr;
}

matrix* search_matrix(int* result, const l_char* net_url, const l_char* file_name, const l_char* key,
                      matrix_token* waiting) {
  i_lock_task(matrix_lock);
  matrix* m = _search_matrix(result, net_url, file_name, key, waiting);
  i_unlock_task(matrix_lock, "search_matrix");
  return m;
}

// Works in two passes: every conflict and range check comes before the first write, so a refused
// call leaves the record unchanged. A zero word means the parameter is not given. Giving a
// parameter that is already set is refused even when the value is the same, and with several
// conflicts the order of the checks decides which code is returned.
int _set_matrix_param(matrix* m, const matrix_param* p) {
  const std::uintptr_t* w = p->word;
  if (w[kParamChannels] != 0 && m->channel_count != 0) return kMxChannelsSet;
  if (w[kParamDimensions] != 0 && m->dimension_count != 0) return kMxDimensions;
  for (int s = 0; s < kCalSlots; ++s)
    if (w[kParamAccess + s] != 0 && m->access_words[s] != 0) return kMxAccessSet;
  if (w[kParamOpen] != 0 && m->open != nullptr) return kMxOpenSet;
  if ((w[kParamReadFile] != 0 && m->read_file != nullptr) || (w[kParamWriteFile] != 0 && m->write_file != nullptr) ||
      (w[kParamReadNet] != 0 && m->read_net != nullptr) || (w[kParamClose] != 0 && m->close != nullptr) ||
      (w[kParamClose2] != 0 && m->close2 != nullptr))
    return kMxFunctionSet;
  if (w[kParamNewToken] != 0 && m->new_token != nullptr) return kMxNewTokenSet;
  if (w[kParamFreeToken] != 0 && m->free_token != nullptr) return kMxFreeTokenSet;
  if (w[kParamTrigger] != 0 && m->trigger != nullptr) return kMxTriggerSet;
  if (w[kParamOptions] != 0 && m->options != 0) return kMxOptionsSet;
  if (w[kParamLevels] != 0 && m->fixed_levels != 0) return kMxLevelsSet;
  if ((w[kParamSpareHigh] != 0 || w[kParamSpareLow] != 0) && m->spare != 0) return kMxSpareSet;
  // A count beyond what a record can hold is refused as out of range.
  if (w[kParamChannels] > 255 || w[kParamDimensions] > kMaxDimensions || w[kParamLevels] > 63) return kMxRange;

  if (w[kParamChannels] != 0) {
    m->channel_count = static_cast<std::int32_t>(w[kParamChannels]);
    m->channels = static_cast<matrix_channel*>(d_calloc(m->channel_count, sizeof(matrix_channel)));
    // The cached shape holds the offset from a node back to its channels, which depends on the
    // channel count, so the next look-up has to build it again. A built shape for level 0 stores
    // 1, which leaves 0 to mean not built.
    m->key_shape.level_plus_one = 0;
  }
  if (w[kParamDimensions] != 0) {
    m->dimension_count = static_cast<std::int32_t>(w[kParamDimensions]);
    m->divide_bits = static_cast<std::uint8_t*>(d_calloc(m->dimension_count, 1));
    m->block_bits = static_cast<std::uint8_t*>(d_calloc(m->dimension_count, 1));
    m->pixel_sizes = static_cast<std::uint64_t*>(d_calloc(m->dimension_count, sizeof(std::uint64_t)));
    m->key_shape.level_plus_one = 0;
  }
  for (int s = 0; s < kCalSlots; ++s)
    if (w[kParamAccess + s] != 0) m->access_words[s] = static_cast<std::uint32_t>(w[kParamAccess + s]);
  if (w[kParamOpen] != 0) m->open = reinterpret_cast<matrix_open_func>(w[kParamOpen]);
  if (w[kParamReadFile] != 0) m->read_file = reinterpret_cast<matrix_token_func>(w[kParamReadFile]);
  if (w[kParamWriteFile] != 0) m->write_file = reinterpret_cast<matrix_token_func>(w[kParamWriteFile]);
  if (w[kParamReadNet] != 0) m->read_net = reinterpret_cast<matrix_token_func>(w[kParamReadNet]);
  if (w[kParamClose] != 0) m->close = reinterpret_cast<matrix_close_func>(w[kParamClose]);
  if (w[kParamClose2] != 0) m->close2 = reinterpret_cast<matrix_close_func>(w[kParamClose2]);
  if (w[kParamNewToken] != 0) m->new_token = reinterpret_cast<matrix_new_token_func>(w[kParamNewToken]);
  if (w[kParamFreeToken] != 0) m->free_token = reinterpret_cast<matrix_free_token_func>(w[kParamFreeToken]);
  if (w[kParamTrigger] != 0) m->trigger = reinterpret_cast<matrix_trigger_func>(w[kParamTrigger]);
  if (w[kParamOptions] != 0) m->options = static_cast<std::uint32_t>(w[kParamOptions]);
  // Either half alone counts as given, and the missing half becomes zero. High 1 and low 2 give
  // 0x100000002.
  if (w[kParamSpareHigh] != 0 || w[kParamSpareLow] != 0)
    m->spare = (static_cast<std::uint64_t>(w[kParamSpareHigh] & 0xFFFFFFFFu) << 32) | (w[kParamSpareLow] & 0xFFFFFFFFu);
  if (w[kParamLevels] != 0) {
    m->fixed_levels = static_cast<std::int32_t>(w[kParamLevels]);
    // Comes after the dimension block because it reads the arrays allocated there. Freshly
    // allocated sizes are zero, so the total stays 0 until the pixel sizes and divide bits are
    // filled in.
    _cal_matrix_total_levels(m);
  }
  return 0;
}

int set_matrix_param(matrix* m, const matrix_param* p) {
  i_lock_task(matrix_lock);
  int r = _set_matrix_param(m, p);
  i_unlock_task(matrix_lock, "set_matrix_param");
  return r;
}

// Rebuilds the level count and the size of each dimension at each level. Level 0 has the full
// pixel sizes and the last level is the coarsest.
void _cal_matrix_total_levels(matrix* m) {
  // The look-ups' shape stands for a level within the levels.
  m->key_shape.level_plus_one = 0;
  if (m->level_sizes != nullptr) {
    // The old total_levels is the length of the old table, so the rows must be freed before the
    // count is reset below.
    for (int j = 0; j < m->total_levels; ++j) d_f_ree(m->level_sizes[j]);
    d_f_ree(m->level_sizes);
    m->level_sizes = nullptr;
  }
  m->total_levels = 0;
  int n = m->dimension_count;
  if (n == 0) return;
  // One dimension without a size or divide bits leaves the matrix with 0 levels, and dim_code_fits
  // then refuses every code.
  for (int i = 0; i < n; ++i)
    if (m->pixel_sizes[i] == 0 || m->divide_bits[i] == 0) return;
  int levels = 0;
  if (m->fixed_levels != 0) {
    levels = m->fixed_levels;
  } else {
    // Counts the steps until each dimension shrinks to 1; the dimension needing the most decides.
    // With size 1000 and 3 divide bits the sizes run 1000, 125, 16, 2, 1, which makes 5 levels.
    for (int i = 0; i < n; ++i) {
      std::uint64_t w = m->pixel_sizes[i];
      int k = 1;
      int d = m->divide_bits[i];
      while (w > 1) {
        // Rounds up so that a partly filled block at the edge still counts. A shift by 64 or more
        // is undefined in C++, so that case goes straight to 1.
        w = d >= 64 ? 1 : (w + (std::uint64_t{1} << d) - 1) >> d;
        ++k;
      }
      if (k > levels) levels = k;
    }
  }
  m->total_levels = levels;
  m->level_sizes = static_cast<std::uint64_t**>(d_calloc(levels, sizeof(std::uint64_t*)));
  for (int j = 0; j < levels; ++j) {
    m->level_sizes[j] = static_cast<std::uint64_t*>(d_calloc(n, sizeof(std::uint64_t)));
    for (int i = 0; i < n; ++i) {
      std::uint64_t v = m->pixel_sizes[i];
      if (j > 0) {
        int d = m->divide_bits[i];
        // Each level is derived from the one below it with the same rounding as the count above. A
        // dimension that reaches 1 early stays at 1 for the remaining levels.
        std::uint64_t prev = m->level_sizes[j - 1][i];
        v = d >= 64 ? 1 : (prev + (std::uint64_t{1} << d) - 1) >> d;
      }
      m->level_sizes[j][i] = v < 1 ? 1 : v;
    }
  }
}

// Sizes a bit field with one bit per child: a node covers 2^sum nodes of the level below, so it
// takes 2^sum / 8 bytes, and at least 1. Divide bits 2 and 2 give 16 children and 2 bytes; a sum
// of 13 gives 1024 bytes. Above 13 the size is 0 and new nodes get no bit field.
void _cal_nlist_dim_bit_field(matrix* m) {
  int sum = 0;
  for (int i = 0; i < m->dimension_count; ++i) {
    // While a dimension still lacks its divide bits, the size stays as it was.
    if (m->divide_bits[i] == 0) return;
    sum += m->divide_bits[i];
  }
  if (sum > 13)
    m->child_bits_size = 0;
  else
    m->child_bits_size = sum <= 2 ? 1 : 1 << (sum - 3);
}

int set_matrix_channel_info(matrix* m, int channel, const matrix_channel_info* info) {
  i_lock_task(matrix_lock);
  int r = 0;
  // Before the channel count is set it is 0, so every channel number is out of range here.
  if (channel < 0 || channel >= m->channel_count || info->type == nullptr) {
    r = kMxRange;
  } else {
    matrix_channel& c = m->channels[channel];
    c.type = info->type;
    c.flags = info->flags;
    c.file_position = info->file_position;
    // For a type with a base, the default is a single value of that base, later passed on when a
    // node's vector is allocated; otherwise it is a value of the type itself.
    const mx_type* base = c.type->base != nullptr ? c.type->base : c.type;
    if (c.default_data != nullptr) base->free(base, c.default_data);
    c.default_data = nullptr;
    if (info->default_data != nullptr) c.default_data = base->alloc_copy(base, info->default_data, kAllocDebug, nullptr);
  }
  i_unlock_task(matrix_lock, "set_matrix_channel_info");
  return r;
}

namespace {

// Both setters share the checks, but only divide bits affect the levels and the child bit field.
// Zero divide bits are accepted and bring the level count down to 0.
int set_dimension_byte(matrix* m, int dimension, int bits, bool divide) {
  i_lock_task(matrix_lock);
  int r = 0;
  if (m->dimension_count == 0) {
    r = kMxDimensions;
  } else if (dimension < 0 || dimension >= m->dimension_count || bits < 0 || bits > 62) {
    r = kMxRange;
  } else if (divide) {
    m->key_shape.level_plus_one = 0;
    m->divide_bits[dimension] = static_cast<std::uint8_t>(bits);
    _cal_matrix_total_levels(m);
    _cal_nlist_dim_bit_field(m);
  } else {
    // The look-up masks are built from block bits plus level times divide bits, so a mask cached
    // for the old block size would align coordinates wrongly.
    m->key_shape.level_plus_one = 0;
    m->block_bits[dimension] = static_cast<std::uint8_t>(bits);
  }
  i_unlock_task(matrix_lock, divide ? "set_matrix_dim_divide" : "set_matrix_block_size");
  return r;
}

}  // namespace

int set_matrix_dim_divide(matrix* m, int dimension, int bits) { return set_dimension_byte(m, dimension, bits, true); }
int set_matrix_block_size(matrix* m, int dimension, int bits) { return set_dimension_byte(m, dimension, bits, false); }

int set_matrix_pixel_size(matrix* m, int dimension, std::uint64_t size) {
  i_lock_task(matrix_lock);
  int r = 0;
  if (m->dimension_count == 0) {
    r = kMxDimensions;
  } else if (dimension < 0 || dimension >= m->dimension_count) {
    r = kMxRange;
  } else {
    m->pixel_sizes[dimension] = size;
    // Runs on each call, so when sizes are set one dimension at a time the level count stays 0
    // until the last is given. Setting a size of 0 takes the levels away again.
    _cal_matrix_total_levels(m);
  }
  i_unlock_task(matrix_lock, "set_matrix_pixel_size");
  return r;
}

int set_matrix_cal(matrix* m, int slot, qn_sexp* program) {
  if (slot < 0 || slot >= kCalSlots) return kMxRange;
  if (get_type(program) == SEXP_ERROR) {
    std::fprintf(stderr, "_set_matrix_cal: the program is an error value\n");
    er_panic("_set_matrix_cal");
  }
  i_lock_task(matrix_lock);
  // The holder is made once per slot; later programs replace the value inside it.
  if (m->cal[slot] == nullptr)
    m->cal[slot] = insert_matrix_sexp(program, gc_qz_sexp);
  else
    m->cal[slot]->value = program;
  i_unlock_task(matrix_lock, "set_matrix_cal");
  return 0;
}

// Both slots end up with the same program value, not a duplicate of it. An empty source slot
// passes null on as the program.
int set_matrix_cal_equ(matrix* m, int slot, int from_slot) {
  if (slot < 0 || slot >= kCalSlots || from_slot < 0 || from_slot >= kCalSlots) return kMxRange;
  qn_sexp* program = m->cal[from_slot] != nullptr ? m->cal[from_slot]->value : nullptr;
  return set_matrix_cal(m, slot, program);
}

// The caller holds matrix_lock. Leaving opening mode for any other mode, shut and closed included,
// releases everything that waited for the open.
void _set_matrix_mode(matrix* m, int mode) {
  if (mode < 0 || mode > 3) er_panic("_set_matrix_mode");
  m->mode = mode;
  // Whatever set the shape while the matrix was shut or opening, look-ups
  // start from the bits as they now are.
  m->key_shape.level_plus_one = 0;
  // Tokens parked on a matrix that is still opening must keep waiting.
  if (mode == kMatrixOpening) return;
  // _get_matrix_node sets flag bit 1 when a node is asked for during opening, so the trigger runs
  // only if such a request was turned away.
  if (mode == kMatrixOpen && (m->flags & 1) != 0 && m->trigger != nullptr) m->trigger(1, m);
  while (m->open_waiters != nullptr) {
    matrix_token* t = m->open_waiters;
    // The token is detached completely before it is resubmitted, so its link is free if it has to
    // wait again.
    m->open_waiters = t->wait_link;
    t->wait_link = nullptr;
    t->waited_matrix = nullptr;
    _xx_insert_matrix_access(t, matrix_exec_cal, __FILE__, __LINE__);
  }
  // Wakes tasks sleeping on the matrix itself, as opposed to the tokens resubmitted above.
  wakeup_task(m);
}

void set_matrix_mode(matrix* m, int mode) {
  i_lock_task(matrix_lock);
  _set_matrix_mode(m, mode);
  i_unlock_task(matrix_lock, "set_matrix_mode");
}

void matrix_ring_unlink(matrix* m) { ring_unlink(m); }

// Keeps the ring in order of last use, most recent first. A record outside the ring only gets its
// time stamped, and one already in front is not relinked.
void matrix_ring_touch_at(matrix* m, std::uint32_t now) {
  if (m->next != nullptr && matrices_root.next != m) {
    ring_unlink(m);
    ring_push_front(m);
  }
  m->last_use = now;
}

void matrix_ring_touch(matrix* m) { matrix_ring_touch_at(m, matrix_now()); }
