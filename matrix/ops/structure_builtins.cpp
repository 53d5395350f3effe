// The structure builtins of cal programs: mxCompound packs values into
// one block record and mxSeparate unpacks it (forms in compound_coding.h);
// mxSquash sets the elements a coarser level represents (from a start
// index, every 2^divide-bits-th element in each dimension) and mxStuffing
// places a coarser block's elements there.
#include "matrix/ops/ops_builtins.h"

#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "matrix/core/matrix.h"
#include "matrix/file/mx_file.h"
#include "matrix/ops/block_type.h"
#include "matrix/ops/compound_coding.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// For an operand of the wrong type; wrong_shape serves operands whose type may be right but whose
// contents do not fit.
qn_sexp* wrong_kind(qn_sexp* form, const char* name) { return error_at(form, kErrTypeMismatch, name, nullptr); }

// Unlike wrong_kind, this passes a message naming the builtin along with the error.
qn_sexp* wrong_shape(qn_sexp* form, const char* name) {
  const std::string text = std::string("invalid parameter in ") + name;
  return error_at(form, kErrInvalidParameter, name, list(n_get_string(text.c_str())));
}

// The code is looked up in the matrix that owns the token's node, so results are labelled with the
// node being computed.
qn_sexp* node_code(matrix_token* t) { return get_sexp_from_dim_code(t->node->owner, t->node->code); }

// Builds (data (dim code) pointer), the form ops_operand follows to its value, so one builtin's
// result can be another's operand. The callers pass blocks in collector memory, which is why
// nothing here frees them.
qn_sexp* answer(matrix_token* t, void* block) {
  return list(n_get_symbol("data"), node_code(t), get_ptr(block, gc_text));
}

// Each operand in turn is appended to one byte buffer, and the record is made only after all have
// succeeded, so an error leaves no partial result. Without a matrix token the builtin returns null
// and raises no error, as do the other three here.
qn_sexp* qn_mxCompound(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxCompound");
  std::vector<unsigned char> bytes;
  for (qn_sexp* c = get_type(form) == SEXP_PAIR ? as_pair(form)->cdr : nullptr; get_type(c) == SEXP_PAIR;
       c = as_pair(c)->cdr) {
    qn_sexp* operand = ops_operand(as_pair(c)->car);
    void* block = ops_block_of(operand);
    // ops_block_of gives a raw value's block only when it is a fitting vector, so a raw value it
    // turns down gets a second try as a block record.
    if (block == nullptr && get_type(operand) == SEXP_RAW) block = block_record_of(operand);
    const int r = mx_compound_append(&bytes, operand, block);
    if (r == -1) return wrong_shape(form, "mxCompound");
    if (r == -2) return wrong_kind(form, "mxCompound");
  }
  return scope.keep(answer(t, new_collected_block(bytes.data(), bytes.size())));
}

// Reads eight bytes with the most significant first, whatever the host's order: six zero bytes,
// then 1 and 2, give 258.
std::uint64_t be64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Splits the record into items first, then turns each into a value by its code. Each value is
// consed onto the front, so items read as a, b, c come out as the list (c b a). One bad item makes
// the whole call an error.
qn_sexp* qn_mxSeparate(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxSeparate");
  mx_block_record* r = block_record_of(ops_operand(item(form, 1)));
  std::vector<mx_compound_item> items;
  if (r == nullptr || !mx_compound_items(&items, r->data, static_cast<std::size_t>(r->length)))
    return wrong_shape(form, "mxSeparate");
  qn_sexp* values = nullptr;
  for (const mx_compound_item& it : items) {
    qn_sexp* v = nullptr;
    // These are kMxInt64 and kMxDouble without the vector flag: single numbers of exactly eight
    // bytes.
    if (it.code == 5 || it.code == 11) {
      if (it.length != 8) return wrong_shape(form, "mxSeparate");
      const std::uint64_t bits = be64(it.payload);
      double d;
      // Copying the bits reinterprets them as a double without converting the number; the result
      // is used only for code 11.
      std::memcpy(&d, &bits, 8);
      v = it.code == 5 ? get_integer(static_cast<std::int64_t>(bits), nullptr) : get_floating(d, nullptr);
    } else if (it.code == 14) {
      // The payload is counted by length, so the copy supplies the terminating zero that c_str
      // needs.
      const std::string text(reinterpret_cast<const char*>(it.payload), it.length);
      v = get_string(_l_string_1(&utf8_cm, text.c_str()));
    } else if (it.code == kMxBlock) {
      v = list(n_get_symbol("data"), node_code(t), get_ptr(new_collected_block(it.payload, it.length), gc_text));
    } else {
      // What remains must be a registered vector type. Other scalar codes leave `host` null and
      // end in the error below.
      const mx_type* type = get_matrix_data_type(it.code);
      void* host = type != nullptr && (it.code & kMxVectorFlag) != 0 ? mx_block_from_net(type, it.payload, it.length)
                                                                     : nullptr;
      if (host == nullptr) return wrong_shape(form, "mxSeparate");
      // The decoded block is only a stepping stone: the copy in collector memory goes into the
      // answer, and the decoded one is freed through its own descriptor.
      void* kept = type->alloc_copy(type, host, kAllocCollected, nullptr);
      type->free(type, host);
      v = list(n_get_symbol("data"), node_code(t), get_ptr(kept, gc_text));
    }
    values = cons(v, values);
  }
  return scope.keep(values);
}

// A vector operand in collector memory, or null.
void* vector_copy(qn_sexp* operand, const mx_type** type) {
  // mxSquash and mxStuffing write into this copy, so the operand keeps its elements.
  void* block = ops_block_of(operand);
  if (block == nullptr || is_block_record(block)) return nullptr;
  const mx_type* t = get_matrix_data_type(vec_code(block));
  // Bit vectors are refused because the callers copy elements as whole bytes at k * e, while bits
  // are packed eight to a byte.
  if (t == nullptr || t->base == nullptr || (t->code & 15) == kMxBit || t->alloc_copy == nullptr) return nullptr;
  *type = t;
  return t->alloc_copy(t, block, kAllocCollected, nullptr);
}

// The start index of the form's item n: one integer per dimension, zeros
// without one; false for a non-integer.
bool start_index(std::vector<std::int32_t>* start, qn_sexp* form, int n, int dimensions) {
  // Starting from zeros lets a short list stand: (4 2) in three dimensions gives 4, 2, 0. Entries
  // past the last dimension are not read.
  start->assign(static_cast<std::size_t>(dimensions), 0);
  qn_sexp* list_value = item(form, n);
  int i = 0;
  for (qn_sexp* c = list_value; get_type(c) == SEXP_PAIR && i < dimensions; c = as_pair(c)->cdr, ++i) {
    if (get_type(as_pair(c)->car) != SEXP_INTEGER) return false;
    (*start)[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(as_integer(as_pair(c)->car)->value);
  }
  // A missing item is fine and means all zeros, but an atom in the list's place is refused.
  return list_value == nullptr || get_type(list_value) == SEXP_PAIR;
}

// The steps of the matrix's coarser level over a block of its dimensions.
bool level_steps(std::vector<std::int32_t>* steps, const matrix* m, const void* block) {
  // Steps are paired with the block's sizes by position, so both must have the same number of
  // dimensions.
  if (vec_dims(block) != m->dimension_count) return false;
  for (int i = 0; i < m->dimension_count; ++i) {
    // A step is a signed 32-bit number, and 1 << 30 is the largest power of two it holds. Divide
    // bits of 2 give a step of 4.
    if (m->divide_bits[i] > 30) return false;
    steps->push_back(std::int32_t{1} << m->divide_bits[i]);
  }
  return true;
}

std::vector<std::int32_t> sizes_of(const void* block) {
  std::vector<std::int32_t> s;
  for (int i = 0; i < vec_dims(block); ++i) s.push_back(vec_size(block, i));
  return s;
}

// Also false for a block without dimensions, and for any size of 0 since no index is below it. The
// callers then skip their loops.
bool inside(const std::vector<std::int32_t>& index, const std::vector<std::int32_t>& sizes) {
  for (std::size_t i = 0; i < index.size(); ++i)
    if (index[i] < 0 || index[i] >= sizes[i]) return false;
  return !sizes.empty();
}

// Item 1 is the vector, item 2 the fill value and item 3 the start index. With one dimension of
// size 8, divide bits 1 and start (1), elements 1, 3, 5 and 7 are set.
qn_sexp* qn_mxSquash(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxSquash");
  matrix* m = t->node->owner;
  qn_sexp* operand = ops_operand(item(form, 1));
  if (get_type(operand) != SEXP_POINTER && get_type(operand) != SEXP_RAW) return wrong_kind(form, "mxSquash");
  const mx_type* type = nullptr;
  void* copy = vector_copy(operand, &type);
  std::vector<std::int32_t> steps, start;
  if (copy == nullptr || !level_steps(&steps, m, copy) || !start_index(&start, form, 3, m->dimension_count))
    return wrong_shape(form, "mxSquash");
  const mx_type* base = type->base;
  const std::size_t e = static_cast<std::size_t>(base->get_size(base, nullptr));
  // The zero bytes remain the fill when no value is given and the base type has no get_zero.
  std::vector<unsigned char> fill(e, 0);
  if (qn_sexp* f = item(form, 2); f != nullptr) {
    int owned = 0;
    void* element = base->sexp2md != nullptr ? base->sexp2md(&owned, base, f) : nullptr;
    if (element == nullptr) return wrong_shape(form, "mxSquash");
    std::memcpy(fill.data(), element, e);
    // sexp2md reports through `owned` whether it allocated the element; only then is it freed
    // here, after its bytes have been copied.
    if (owned != 0) d_f_ree(element);
  } else if (base->get_zero != nullptr) {
    base->get_zero(base, fill.data());
  }
  const std::vector<std::int32_t> sizes = sizes_of(copy);
  std::vector<std::int32_t> index = start;
  // The loop writes before it steps, so the start itself must be a valid index. Otherwise the copy
  // is returned unchanged.
  if (inside(index, sizes)) {
    do {
      const std::int64_t k = get_seq_from_ix(index.data(), sizes.data(), static_cast<int>(sizes.size()));
      // k counts elements, so it is scaled to bytes: element 5 of a 4-byte type lies 20 bytes into
      // the data.
      std::memcpy(vec_data(copy) + static_cast<std::size_t>(k) * e, fill.data(), e);
    } while (inc_ix(index.data(), start.data(), steps.data(), sizes.data(), static_cast<int>(sizes.size())) == 0);
  }
  return scope.keep(answer(t, copy));
}

// Item 1 is the target, item 2 the coarser source and item 3 the start index in the target. The
// source is read only, and the result is a changed copy of the target.
qn_sexp* qn_mxStuffing(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxStuffing");
  matrix* m = t->node->owner;
  qn_sexp* target = ops_operand(item(form, 1));
  qn_sexp* source_value = ops_operand(item(form, 2));
  for (qn_sexp* v : {target, source_value})
    if (get_type(v) != SEXP_POINTER && get_type(v) != SEXP_RAW) return wrong_kind(form, "mxStuffing");
  const mx_type* type = nullptr;
  void* copy = vector_copy(target, &type);
  void* source = ops_block_of(source_value);
  std::vector<std::int32_t> steps, start;
  // Equal codes mean one element size serves both blocks, and equal dimension counts let
  // sizes.size() stand for both in the index calls below.
  if (copy == nullptr || source == nullptr || is_block_record(source) || vec_code(source) != vec_code(copy) ||
      vec_dims(source) != vec_dims(copy) || !level_steps(&steps, m, copy) ||
      !start_index(&start, form, 3, m->dimension_count))
    return wrong_shape(form, "mxStuffing");
  const std::size_t e = static_cast<std::size_t>(type->base->get_size(type->base, nullptr));
  const std::vector<std::int32_t> sizes = sizes_of(copy), source_sizes = sizes_of(source);
  const std::vector<std::int32_t> ones(sizes.size(), 1), zeros(sizes.size(), 0);
  std::vector<std::int32_t> index = start, from = zeros;
  // Both first positions must exist, since the loop copies an element before it tests for the end.
  if (inside(index, sizes) && inside(from, source_sizes)) {
    for (;;) {
      const std::int64_t k = get_seq_from_ix(index.data(), sizes.data(), static_cast<int>(sizes.size()));
      const std::int64_t j = get_seq_from_ix(from.data(), source_sizes.data(), static_cast<int>(sizes.size()));
      std::memcpy(vec_data(copy) + static_cast<std::size_t>(k) * e, vec_data(source) + static_cast<std::size_t>(j) * e, e);
      // Target and source advance in step, the target by the level's steps and the source by one.
      // The shorter walk ends the loop: a target of 8 with step 2 and a source of 3 elements sets
      // 0, 2 and 4 and leaves 6 as it was.
      const int a = inc_ix(index.data(), start.data(), steps.data(), sizes.data(), static_cast<int>(sizes.size()));
      const int b = inc_ix(from.data(), zeros.data(), ones.data(), source_sizes.data(), static_cast<int>(sizes.size()));
      if (a != 0 || b != 0) break;
    }
  }
  return scope.keep(answer(t, copy));
}

}  // namespace

void init_structure_builtins(qnisp_env* env) {
  register_native(env, "mxCompound", qn_mxCompound, 1, nullptr, 2, 255);
  register_native(env, "mxSeparate", qn_mxSeparate, 1, nullptr, 2, 255);
  register_native(env, "mxSquash", qn_mxSquash, 1, nullptr, 2, 4);
  register_native(env, "mxStuffing", qn_mxStuffing, 1, nullptr, 2, 4);
}
