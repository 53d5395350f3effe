// The child index of nodes (a bit field, or a sorted list of child dim
// codes when there are too many children), and reading and writing a
// node's channel data as QN values.
#include "lang/heap/gc.h"
#include "matrix/core/matrix.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

#include <cstring>

// Numbers the children of a tiled node, records which of them exist, and converts channel blocks
// to and from QN values. A child's coordinates pack into one number that selects a bit in
// child_bits; when that field is null, a sorted child_list takes its place, and the check, insert
// and listing code all branch on this. Functions without a leading underscore take matrix_lock and
// call their underscored twin. A changed index or saved channel marks the node dirty.
std::int64_t _get_dim_code_index(const matrix_node* node, const dim_code* child) {
  const matrix* m = node->owner;
  std::int64_t level = node->code[0];
  std::int64_t number = 0;
  for (int i = 0; i < m->dimension_count; ++i) {
    int d = m->divide_bits[i];
    // A child spans block_bits plus (level - 1) * divide_bits bits in each dimension. With two
    // dimensions, 8 block bits, 1 divide bit and a level 1 node, child coordinates 300 and 700
    // shift to 1 and 2, mask to 1 and 0, and pack into number 2.
    std::int64_t shift = m->block_bits[i] + (level - 1) * d;
    std::int64_t block = shift < 64 ? child[1 + i] >> shift : 0;
    number = (number << d) | (block & ((std::int64_t{1} << d) - 1));
  }
  return number;
}

// The inverse of _get_dim_code_index; the caller frees the result with free_dim_code. Dimensions
// are taken last to first because the last one sits in the lowest bits. With the same sizes,
// number 2 under a level 1 node at 512, 512 gives the level 0 child at 768, 512.
dim_code* get_dim_code_from_index(const matrix* m, const dim_code* node_code, std::int64_t number) {
  dim_code* child = copy_dim_code(m, node_code);
  std::int64_t level = node_code[0];
  child[0] = level - 1;
  for (int i = m->dimension_count - 1; i >= 0; --i) {
    int d = m->divide_bits[i];
    std::int64_t span = m->block_bits[i] + level * d;
    // Clearing the bits inside the node's span gives the tile's origin even if node_code points
    // into its middle. A span of 64 bits or more covers every coordinate, so the origin is 0 and
    // no oversized shift is made.
    std::int64_t aligned = span < 64 ? node_code[1 + i] & ~((std::int64_t{1} << span) - 1) : 0;
    std::int64_t shift = m->block_bits[i] + (level - 1) * d;
    child[1 + i] = aligned + ((number & ((std::int64_t{1} << d) - 1)) << shift);
    number >>= d;
  }
  return child;
}

namespace {

// Binary search of the child list; the position of the child, or of where
// it belongs (negative - 1).
int search_child(const matrix_node* node, dim_code* child) {
  const matrix* m = node->owner;
  std::int64_t saved = child[0];
  // The comparison must see the level the stored children carry, whatever level the caller passed.
  // The caller's own value goes back before the return, which is why child is not const.
  child[0] = node->code[0] - 1;
  int low = 0, high = node->child_count - 1;
  int found = -1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int c = _cmp_dim_code(m, node->child_list[mid], child);
    if (c == 0) {
      found = mid;
      break;
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  child[0] = saved;
  // The extra -1 keeps "belongs at 0" (-1) apart from "found at 0". A child that belongs at
  // position 1 gives -2, which the insertion turns back into 1.
  return found >= 0 ? found : -low - 1;
}

}  // namespace

// Answers 1 for a recorded child, else 0. Nodes at level 0 or below have no children, and a number
// past the end of the bit field counts as absent.
int _check_dim_code(const matrix_node* node, dim_code* child) {
  if (node->code[0] <= 0) return 0;
  if (node->child_bits != nullptr) {
    std::int64_t k = _get_dim_code_index(node, child);
    if (k < 0 || k / 8 >= node->bits_size) return 0;
    return (node->child_bits[k / 8] >> (k % 8)) & 1;
  }
  if (node->child_count == 0) return 0;
  return search_child(node, child) >= 0 ? 1 : 0;
}

// Returns 1 only when the child was already recorded. 0 covers a new entry, but also a node
// without child levels or a number outside the field, where nothing is stored.
int _insert_dim_code_index(matrix_node* node, dim_code* child, int mark_dirty) {
  if (node->code[0] <= 0) return 0;
  if (_check_dim_code(node, child) != 0) return 1;
  const matrix* m = node->owner;
  if (node->child_bits != nullptr) {
    std::int64_t k = _get_dim_code_index(node, child);
    if (k < 0 || k / 8 >= node->bits_size) return 0;
    // Number 10 sets bit 2 of byte 1, the same layout the check and the listing read.
    node->child_bits[k / 8] = static_cast<std::uint8_t>(node->child_bits[k / 8] | (1u << (k % 8)));
  } else {
    int at = search_child(node, child);
    // The check above has just found the child absent, so a hit here means the list is
    // inconsistent.
    if (at >= 0) er_panic("_insert_dim_code_index");
    at = -at - 1;
    // The new array holds one pointer more; the entries before and after the gap are copied around
    // it. Only the old array is freed, since the codes themselves move over.
    auto** list = static_cast<dim_code**>(d_alloc((node->child_count + 1) * static_cast<int>(sizeof(dim_code*))));
    if (node->child_count > 0) std::memcpy(list, node->child_list, sizeof(dim_code*) * static_cast<std::size_t>(at));
    // The list owns its own copy, at the level search_child compares with, so the caller keeps its
    // code.
    dim_code* copy = copy_dim_code(m, child);
    copy[0] = node->code[0] - 1;
    list[at] = copy;
    if (node->child_count > at)
      std::memcpy(list + at + 1, node->child_list + at, sizeof(dim_code*) * static_cast<std::size_t>(node->child_count - at));
    if (node->child_list != nullptr) d_f_ree(node->child_list);
    node->child_list = list;
    ++node->child_count;
  }
  if (mark_dirty != 0) _set_dirty_file(node);
  return 0;
}

int insert_dim_code_index(matrix_node* node, dim_code* child, int mark_dirty) {
  i_lock_task(matrix_lock);
  int r = _insert_dim_code_index(node, child, mark_dirty);
  i_unlock_task(matrix_lock, "insert_dim_code_index");
  return r;
}

// Marks every child as present, and does nothing for a node that uses the list. Spare bits in the
// last byte are set too; _get_children_list cuts them off.
void _allset_dim_code_index(matrix_node* node, int mark_dirty) {
  if (node->child_bits == nullptr) return;
  std::memset(node->child_bits, 0xFF, static_cast<std::size_t>(node->bits_size));
  if (mark_dirty != 0) _set_dirty_file(node);
}

// Returns copies the caller frees with free_mx_dim_code_list. Null means either failure or no
// children; *result tells them apart.
mx_dim_code_list* _get_children_list(int* result, matrix* m, const dim_code* node_code, int mode,
                                     matrix_token* token) {
  int r;
  matrix_node* node;
  if (token != nullptr && token->node->owner == m && _cmp_dim_code(m, token->node->code, node_code) == 0) {
    // The token's own node is busy while its program runs: its index is
    // read as it stands rather than refused as loading.
    node = token->node;
    r = 0;
    ++node->lock_count;
    // With the token cleared, the removal loop at the end is skipped: this branch only raised the
    // lock count and added no entry to the token's list.
    token = nullptr;
  } else {
    node = _get_matrix_node_token(&r, m, node_code, mode, token);
  }
  if (result != nullptr) *result = r;
  if (r != 0 || node == nullptr) return nullptr;
  mx_dim_code_list* first = nullptr;
  mx_dim_code_list** tail = &first;
  auto add = [&tail](dim_code* code) {
    auto* e = static_cast<mx_dim_code_list*>(d_calloc(1, sizeof(mx_dim_code_list)));
    e->code = code;
    *tail = e;
    tail = &e->next;
  };
  if (node->code[0] > 0) {
    if (node->child_bits != nullptr) {
      std::int64_t total = std::int64_t{node->bits_size} * 8;
      int sum = 0;
      for (int i = 0; i < m->dimension_count; ++i) sum += m->divide_bits[i];
      // The field is whole bytes, so it can hold more bits than there are children. Two dimensions
      // of 1 divide bit have 4 children, and a one-byte field is read only up to bit 3.
      if (sum < 63 && (std::int64_t{1} << sum) < total) total = std::int64_t{1} << sum;
      for (std::int64_t k = 0; k < total; ++k)
        if ((node->child_bits[k / 8] >> (k % 8)) & 1) add(get_dim_code_from_index(m, node->code, k));
    } else {
      for (int i = 0; i < node->child_count; ++i) add(copy_dim_code(m, node->child_list[i]));
    }
  }
  _unlock_node(node, nullptr);
  if (token != nullptr) {
    // The lock was released without naming the token, so one matching entry is taken off its held
    // list here. Stopping at the first match leaves entries from other holds of the same node.
    for (locked_node_entry** e = &token->locked; *e != nullptr; e = &(*e)->next) {
      if ((*e)->node == node) {
        locked_node_entry* gone = *e;
        *e = gone->next;
        d_f_ree(gone);
        break;
      }
    }
  }
  return first;
}

mx_dim_code_list* get_children_list(int* result, matrix* m, const dim_code* node_code, int mode, int wait,
                                    matrix_token* token) {
  if (wait == 1) {
    int r;
    matrix_node* node = get_matrix_node_wait(&r, m, node_code, mode);
    if (result != nullptr) *result = r;
    if (r != 0 || node == nullptr) return nullptr;
  }
  i_lock_task(matrix_lock);
  mx_dim_code_list* list = _get_children_list(result, m, node_code, mode, wait == 1 ? nullptr : token);
  i_unlock_task(matrix_lock, "get_children_list");
  return list;
}

void free_mx_dim_code_list(mx_dim_code_list* list) {
  while (list != nullptr) {
    mx_dim_code_list* next = list->next;
    free_dim_code(list->code);
    d_f_ree(list);
    list = next;
  }
}

namespace {

qn_sexp* channel_error(matrix_node* node, int channel, qn_sexp* form, const char* reason) {
  GcScope scope("get_channel_data");
  qn_sexp* detail = list(n_get_string("invalid object in channel of NODE"), n_get_string(reason),
                         get_sexp_from_dim_code(node->owner, node->code), get_integer(channel, nullptr));
  return scope.keep(error_at(form, kErrInvalidObject, "mxCH:get_channel_data", detail));
}

}  // namespace

// Failures come back as error values, not null. The channel stays locked while md2sexp reads the
// block.
qn_sexp* _get_channel_data(matrix_node* node, int channel, qn_sexp* form) {
  matrix* m = node->owner;
  if (channel < 0 || channel >= m->channel_count) return channel_error(node, channel, form, "overflow the ch No.");
  if (node->channels == nullptr) return channel_error(node, channel, form, "no data channel");
  _matrix_node_channel_lock(node);
  void* block = node->channels[channel].block;
  const mx_type* t = m->channels[channel].type;
  qn_sexp* value;
  if (block == nullptr || t == nullptr || t->md2sexp == nullptr)
    value = channel_error(node, channel, form, "not sexp data / no data");
  else
    value = t->md2sexp(t, block);
  _matrix_node_channel_unlock(node, 0);
  return value;
}

qn_sexp* get_channel_data(matrix_node* node, int channel, qn_sexp* form) {
  i_lock_task(matrix_lock);
  qn_sexp* v = _get_channel_data(node, channel, form);
  i_unlock_task(matrix_lock, "get_channel_data");
  return v;
}

// Returns 1 when the channel changed, 0 when the value was equal and -1 when it was refused.
// Conversion comes before the channel lock, so a value that does not convert leaves the node
// untouched.
int _set_channel_sexp(matrix_node* node, int channel, qn_sexp* value) {
  matrix* m = node->owner;
  if (channel < 0 || channel >= m->channel_count) return -1;
  const mx_type* t = m->channels[channel].type;
  if (t == nullptr || t->sexp2md == nullptr) return -1;
  // Nonzero after the conversion means the block is this function's to free or hand over; zero
  // means the slot needs a copy of its own.
  int owned = 0;
  void* block = t->sexp2md(&owned, t, value);
  if (block == nullptr) return -1;
  _matrix_node_channel_lock(node);
  void*& slot = node->channels[channel].block;
  int result = 1;
  if (slot != nullptr) {
    int c = t->cmp(t, slot, block);
    if (c == 0) {
      result = 0;
    } else if (c == -2) {
      result = -1;
    } else if (c == -1 || c == 1) {
      if (t->get_size(t, slot) == t->get_size(t, block)) {
        t->copy(t, slot, block, kAllocDebug, nullptr);
      } else {
        // A block of another shape replaces the old one; copying it over
        // the old one would write past its end.
        t->free(t, slot);
        slot = owned != 0 ? block : t->alloc_copy(t, block, kAllocDebug, nullptr);
        // The slot now holds the block; left nonzero, this would make the free below release live
        // channel data.
        owned = 0;
      }
    } else {
      er_panic("_set_channel_sexp");
    }
  } else {
    slot = owned != 0 ? block : t->alloc_copy(t, block, kAllocDebug, nullptr);
    owned = 0;
  }
  if (owned != 0) t->free(t, block);
  _matrix_node_channel_unlock(node, 0);
  if (result == 1 && (m->channels[channel].flags & kChannelSaved) != 0) _set_dirty_file(node);
  return result;
}

int set_channel_sexp(matrix_node* node, int channel, qn_sexp* value) {
  i_lock_task(matrix_lock);
  int r = _set_channel_sexp(node, channel, value);
  i_unlock_task(matrix_lock, "set_channel_sexp");
  return r;
}
