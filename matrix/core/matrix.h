// Matrices: multi-resolution tiled n-dimensional arrays of channels whose
// nodes are loaded, computed and saved by cal programs run from the matrix
// work queue. The records, the library codes and every operation of the
// core; the operations with a leading underscore expect matrix_lock held.
#pragma once

#include "lang/values/value.h"
#include "matrix/types/mx_type.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/lock.h"

#include <cstdint>

struct qnisp_env;
struct matrix_node;
struct matrix_token;

constexpr int kCalSlots = 24;
constexpr int kNodeBuckets = 403;
// Nodes of all matrices never exceed this many times the node quota.
constexpr int kNodeHardLimitFactor = 4;

enum : int {
  kMxNotFound = -101,
  kMxEditError = -102,
  kMxLoading = -103,
  kMxRange = -104,
  kMxDimensions = -105,
  kMxChannelsSet = -108,
  kMxLevelsSet = -110,
  kMxAccessSet = -111,
  kMxOpenSet = -112,
  kMxFunctionSet = -113,
  kMxOptionsSet = -114,
  kMxNewTokenSet = -115,
  kMxFreeTokenSet = -116,
  kMxTriggerSet = -117,
  kMxSpareSet = -118,
  kMxNotOpen = -121,
  kMxNoChannelData = -122,
  kMxFileDiscarded = -123,
};

// Modes of a matrix.
enum : std::int32_t { kMatrixOpening = 0, kMatrixOpen = 1, kMatrixShut = 2, kMatrixClosed = 3 };

// Node states; the jump statuses of cal programs are the same numbers.
enum : std::int32_t {
  kNodeNew = 0,
  kNodeBusy = 1,
  kNodeOk = 2,
  kNodeLoadingError = 3,
  kNodeProcessError = 4,
  kNodeEditError1 = 5,
  kNodeEditError2 = 6,
};

// Access groups.
enum : std::int32_t {
  MI_DEF = 0,
  MI_FETCH_1 = 3,
  MI_FETCH_2 = 6,
  MI_EDIT_1 = 9,
  MI_EDIT_2 = 12,
  MI_VISU_1 = 15,
  MI_VISU_2 = 18,
  MI_SAVE = 21,
};

// A collector holder of one QN value the library keeps.
struct matrix_holder {
  matrix_holder* next;
  matrix_holder* prev;
  qn_sexp* value;
  gc_mark_func mark;
  std::uint8_t flags;  // bit 7: released
  const char* file;
  int line;
};
constexpr std::uint8_t kHolderReleased = 0x80;

using matrix_open_func = void (*)(queue_node* item);
using matrix_token_func = std::int32_t (*)(matrix_token* token);
using matrix_close_func = void (*)(matrix* m);
using matrix_new_token_func = void (*)(matrix_token* token, int kind);
using matrix_free_token_func = void (*)(matrix_token* token, int zero);
using matrix_trigger_func = void (*)(int event, void* argument);

// The parameter record: one word per entry (pointer-sized, so a function
// fits), zero meaning not given.
enum : int {
  kParamChannels = 0,
  kParamDimensions = 1,
  kParamAccess = 2,  // 24 words
  kParamOptions = 26,
  kParamLevels = 27,
  kParamSpareHigh = 28,
  kParamSpareLow = 29,
  kParamOpen = 30,
  kParamReadFile = 31,
  kParamWriteFile = 32,
  kParamReadNet = 33,
  kParamClose = 34,
  kParamClose2 = 35,
  kParamNewToken = 36,
  kParamFreeToken = 37,
  kParamTrigger = 38,
  kParamWords = 39,
};
struct matrix_param {
  std::uintptr_t word[kParamWords];
};
// The most dimensions a matrix has (its parameters admit no more).
constexpr int kMaxDimensions = 29;

struct matrix_channel {
  const mx_type* type;
  std::uint32_t flags;  // bit 1: saved in the matrix file, a change marks the node dirty
  void* default_data;
  std::uint64_t file_position;
};
constexpr std::uint32_t kChannelSaved = 2;

struct mx_file;

// Beside each bucket's chain, a tag of each of up to kBucketSlots of its
// nodes (16 bits of the node's key mix, never 0; 0 marks an empty slot)
// and the node: a look-up compares the key's tag with all of them at once
// and reads only the node whose tag matches. Every node of the bucket is
// there while the chain is no longer.
// The tags fill 16 bytes, read as one; those past the slots stay 0. One
// bucket's index is 64 bytes, a cache line.
constexpr int kBucketSlots = 6;
constexpr int kBucketTags = 8;
struct bucket_index {
  std::uint16_t tags[kBucketTags];
  matrix_node* nodes[kBucketSlots];
};
static_assert(sizeof(bucket_index) == 64);

// The alignment of look-ups at one level, made for the level looked up
// last: for each dimension the mask that clears the level's low bits (0
// where a span of 32 bits or more compares every coordinate as equal), and
// where a node's channels start before its record. level_plus_one 0: none
// made. It is made only for a level within the matrix's levels, and the
// setters of the parameters, of the block and divide bits, of the pixel
// sizes (the levels) and of the mode forget it: a look-up that finds it
// made for its level knows the level is in range.
struct node_key_shape {
  std::int64_t level_plus_one;
  std::int64_t channels_offset;  // bytes from a node's record back to its first channel
  std::int64_t mask[kMaxDimensions];
};

struct matrix {
  matrix* next;
  matrix* prev;
  std::int32_t mode;
  matrix_channel* channels;
  matrix_node* node_hash[kNodeBuckets];
  std::int32_t channel_count;
  std::int32_t dimension_count;
  std::uint32_t access_words[kCalSlots];
  std::uint32_t options;  // bit 0: blocks overlap by one element; bit 1: file cache ring
  std::int32_t fixed_levels;
  std::uint64_t spare;
  matrix_open_func open;
  matrix_token_func read_file;
  matrix_token_func write_file;
  matrix_token_func read_net;
  matrix_close_func close;
  matrix_close_func close2;
  matrix_new_token_func new_token;
  matrix_free_token_func free_token;
  matrix_trigger_func trigger;
  std::int32_t total_levels;
  std::uint8_t* divide_bits;
  std::uint8_t* block_bits;
  std::uint64_t* pixel_sizes;
  std::uint64_t** level_sizes;  // total_levels arrays of dimension_count sizes
  matrix_holder* cal[kCalSlots];
  void* opener_work;
  l_char* net_url;
  l_char* file_name;
  l_char* key;
  std::int32_t child_bits_size;
  matrix_token* open_waiters;
  std::int32_t token_count;
  std::uint32_t flags;  // bit 0: a node was asked for while opening
  std::uint32_t access_bits;
  std::int32_t file_close_count;
  std::uint64_t last_use;
  matrix_holder* env_holder;
  mx_file* file;
  std::int32_t node_count;  // nodes of this matrix in its table
  bucket_index bucket_slots[kNodeBuckets];
  std::int32_t bucket_sizes[kNodeBuckets];
  node_key_shape key_shape;
};
constexpr std::uint32_t kOptionOverlap = 1;

struct matrix_node_channel {
  void* block;
  std::uint64_t file_position;
};

// The fields a look-up reads and writes come first, so that with the dim
// code and the channels just before them they share two cache lines; the
// state and the channel lock count lie side by side, so that a look-up
// checks both with one read.
struct matrix_node {
  matrix_node* ring_next;
  matrix_node* ring_prev;
  std::int32_t state;
  std::int32_t channel_lock_count;
  std::int32_t lock_count;
  std::int32_t sleepers;  // tasks sleeping on the node (node_sleep)
  void* channel_lock_holder;
  std::uint32_t dirty_time;
  std::uint8_t save_flags;  // bit 7: save lock
  // When it was last reached: the ring is put in this order when it is
  // walked, so that a look-up writes its own node and no neighbour's.
  std::uint64_t use_stamp;
  std::uint64_t key_mix;  // the table's hash of code: its bucket and its tag come from it
  matrix_node_channel* channels;
  dim_code* code;
  matrix_node* bucket_next;
  matrix* owner;
  std::uint8_t* child_bits;
  dim_code** child_list;
  std::int32_t bits_size;
  std::int32_t child_count;
  matrix_token* waiting_tokens;
  matrix_token* token;
  std::uint64_t record_position;
  std::uint64_t ring_position;
  std::uint64_t child_list_position;
  std::uint64_t child_list_length;
};
constexpr std::uint8_t kSaveLock = 0x80;

struct access_entry {
  access_entry* next;
  std::int32_t value;
};
struct locked_node_entry {
  locked_node_entry* next;
  matrix_node* node;
};

struct matrix_token {
  queue_node header;
  matrix_token* wait_link;
  access_entry* accesses;
  std::int32_t current_slot;
  matrix* waited_matrix;
  matrix_node* waited_node;
  matrix_node* node;
  locked_node_entry* locked;
  qn_sexp* remaining;  // kept alive by the environment holder's value list
  void (*function)(matrix_token* token);
  void (*cancel)(matrix_token* token);
  matrix_holder* env_holder;
  std::int32_t normal_jump;
  std::int32_t normal_jump_status;
  std::int32_t err_jump;
  std::int32_t err_jump_status;
  std::intptr_t kind_data[4];
  const char* check_file;
  int check_line;
  matrix* item_matrix;  // opener items: the matrix to open
  std::uint8_t queued;  // 1 while on the queue
};

// ---- Library state ----
extern matrix matrices_root;
extern SEM* matrix_lock;
extern SEM* matrix_gc_lock;
extern SYS_QUEUE matrix_que;
extern qnisp_env* matrix_qn_env;
extern matrix_node nd_root;
extern std::int32_t nd_cnt;
extern std::int32_t total_ncache_size;
constexpr int kLockNumberMatrix = 565;
constexpr int kLockNumberMatrixGc = 566;

// ---- Matrices ----
void init_matrix();
matrix* open_matrix(const l_char* net_url, const l_char* file_name, const l_char* key, matrix_open_func open,
                    void* opener_work);
matrix* search_matrix(int* result, const l_char* net_url, const l_char* file_name, const l_char* key,
                      matrix_token* waiting);
matrix* _search_matrix(int* result, const l_char* net_url, const l_char* file_name, const l_char* key,
                       matrix_token* waiting);
void close_all_matrix();
void close_matrix(matrix* m);
void _close_matrix(matrix* m);
int set_matrix_param(matrix* m, const matrix_param* p);
int _set_matrix_param(matrix* m, const matrix_param* p);
struct matrix_channel_info {
  const mx_type* type;
  std::uint32_t flags;
  const void* default_data;
  std::uint64_t file_position;
};
int set_matrix_channel_info(matrix* m, int channel, const matrix_channel_info* info);
int set_matrix_dim_divide(matrix* m, int dimension, int bits);
int set_matrix_block_size(matrix* m, int dimension, int bits);
int set_matrix_pixel_size(matrix* m, int dimension, std::uint64_t size);
int set_matrix_cal(matrix* m, int slot, qn_sexp* program);
int set_matrix_cal_equ(matrix* m, int slot, int from_slot);
void set_matrix_mode(matrix* m, int mode);
void _set_matrix_mode(matrix* m, int mode);
void _cal_matrix_total_levels(matrix* m);
void _cal_nlist_dim_bit_field(matrix* m);
void matrix_access_tick(std::intptr_t);
// How long close waits for held nodes before it gives up on them.
extern int matrix_close_give_up_sec;

// ---- Collector holders ----
matrix_holder* _xx_insert_matrix_sexp(qn_sexp* value, gc_mark_func mark, const char* file, int line);
#define insert_matrix_sexp(value, mark) _xx_insert_matrix_sexp((value), (mark), __FILE__, __LINE__)
void release_matrix_holder(matrix_holder* holder);
void gc_matrix_lock();
void gc_matrix_unlock();
void gc_matrix();
int matrix_holder_count();

// ---- Dim codes ----
dim_code* get_dim_code_from_sexp(qn_sexp* list);
dim_code* get_dim_code_from_sexp_int(qn_sexp* list);
dim_code* new_dim_code(const matrix* m);
qn_sexp* get_sexp_from_dim_code(const matrix* m, const dim_code* code);
dim_code* copy_dim_code(const matrix* m, const dim_code* code);
void free_dim_code(dim_code* code);
int _cmp_dim_code(const matrix* m, const dim_code* a, const dim_code* b);
// Whether the code is usable with the matrix: a level within its levels.
bool dim_code_fits(const matrix* m, const dim_code* code, int list_elements);
int node_level_class(const matrix* m, std::int64_t level);

// ---- Nodes ----
matrix_node* _get_matrix_node(int* result, matrix* m, const dim_code* code, int mode);
matrix_node* get_matrix_node(int* result, matrix* m, const dim_code* code, int mode, matrix_token* token);
matrix_node* _get_matrix_node_token(int* result, matrix* m, const dim_code* code, int mode, matrix_token* token);
matrix_node* get_matrix_node_wait(int* result, matrix* m, const dim_code* code, int mode);
matrix_node* _get_matrix_tree(int* result, matrix* m, dim_code* code, int mode);
// The common read of get_matrix_node_channel, without matrix_lock's round
// trip: no walk, the matrix open, an ok node in the table with the
// channel's block, its channel lock free or the caller's, nothing due on
// the node ring. The block and the node, both locked for the caller; a
// null block, having changed nothing, for anything else.
struct quiet_node_read {
  void* block;
  matrix_node* node;
};
quiet_node_read quiet_matrix_node_channel(matrix* m, const dim_code* code, int channel);
// The same for the walk of mode 0 to the deepest ok node, when every node
// the walk meets exists and none is to be restarted.
quiet_node_read quiet_matrix_tree_channel(matrix* m, const dim_code* code, int channel);
// Every case of get_matrix_node_channel, under matrix_lock.
void* locked_matrix_node_channel(int* result, matrix_node** node_out, matrix* m, dim_code* code, int channel, int walk,
                                 int mode, const std::int32_t* sizes);
// Inline, so that the common read is a call of three arguments answering
// in two registers, with nothing to keep for the full path that follows
// it when it answers null.
inline void* get_matrix_node_channel(int* result, matrix_node** node_out, matrix* m, dim_code* code, int channel,
                                     int walk, int mode, const std::int32_t* sizes) {
  if (walk != 1 || mode == 0) {
    const quiet_node_read read =
        walk != 1 ? quiet_matrix_node_channel(m, code, channel) : quiet_matrix_tree_channel(m, code, channel);
    if (read.block != nullptr) {
      if (node_out != nullptr) *node_out = read.node;
      if (result != nullptr) *result = 0;
      return read.block;
    }
  }
  return locked_matrix_node_channel(result, node_out, m, code, channel, walk, mode, sizes);
}
void _matrix_node_channel_lock(matrix_node* node);
void _matrix_node_channel_unlock(matrix_node* node, int flags);
void _unlock_node(matrix_node* node, matrix_token* token);
// Whether matrix_lock is free: no task is inside a critical section (one
// is left only at a switch point). Work that then runs with no switch
// point is as atomic as under the lock, and skips its round trip.
inline bool matrix_lock_free() { return matrix_lock->lock->Count() > 0 && !matrix_lock->lock->HasWaiters(); }
// The releases' other cases: under matrix_lock unless it is free and
// nobody sleeps on the node.
void locked_matrix_node_channel_unlock(matrix_node* node, int flags);
void locked_unlock_node(matrix_node* node, matrix_token* token);
// The releases after a read, inline: with the lock free, nobody asleep on
// the node (so nobody to wake, and no switch) and nothing else to do, a
// count goes down in place.
inline void matrix_node_channel_unlock(matrix_node* node, int flags) {
  if (flags == 0 && node->sleepers == 0 && node->channel_lock_count > 0 && matrix_lock_free()) {
    if (--node->channel_lock_count == 0) node->channel_lock_holder = nullptr;
    return;
  }
  locked_matrix_node_channel_unlock(node, flags);
}
// A token's record of held nodes is freed through the allocator, whose own
// lock may switch: that takes the lock.
inline void unlock_node(matrix_node* node, matrix_token* token) {
  if (token == nullptr && node->sleepers == 0 && matrix_lock_free()) {
    if (node->lock_count > 0) --node->lock_count;
    return;
  }
  locked_unlock_node(node, token);
}
void lock_save(matrix_node* node);
void unlock_save(matrix_node* node);
void _lock_save(matrix_node* node);
void _unlock_save(matrix_node* node);
int _free_matrix_node(matrix_node* node);
void _set_dirty_file(matrix_node* node);
void _flush_all_dirty_file(matrix* m);
void _insert_node_ring(matrix_node* node);
std::int64_t get_seq_from_ix(const std::int32_t* index, const std::int32_t* sizes, int count);
int inc_ix(std::int32_t* index, const std::int32_t* start, const std::int32_t* steps, const std::int32_t* limits,
           int count);
void* get_vdata_from_sexp(qn_sexp* value);
std::uint32_t matrix_now();
void node_set_state(matrix_node* node, int state);
// Waiting for a node (matrix_lock held, held again on return) and waking
// its waiters: every wait on a node goes through node_sleep, so a wake-up
// with nobody asleep costs nothing.
void node_sleep(matrix_node* node);
void node_wake(matrix_node* node);

// ---- Child index and channel values ----
std::int64_t _get_dim_code_index(const matrix_node* node, const dim_code* child);
dim_code* get_dim_code_from_index(const matrix* m, const dim_code* node_code, std::int64_t number);
int _check_dim_code(const matrix_node* node, dim_code* child);
int _insert_dim_code_index(matrix_node* node, dim_code* child, int mark_dirty);
int insert_dim_code_index(matrix_node* node, dim_code* child, int mark_dirty);
void _allset_dim_code_index(matrix_node* node, int mark_dirty);
struct mx_dim_code_list {
  mx_dim_code_list* next;
  dim_code* code;
};
mx_dim_code_list* get_children_list(int* result, matrix* m, const dim_code* node_code, int mode, int wait,
                                    matrix_token* token);
mx_dim_code_list* _get_children_list(int* result, matrix* m, const dim_code* node_code, int mode,
                                     matrix_token* token);
void free_mx_dim_code_list(mx_dim_code_list* list);
qn_sexp* get_channel_data(matrix_node* node, int channel, qn_sexp* form);
qn_sexp* _get_channel_data(matrix_node* node, int channel, qn_sexp* form);
int set_channel_sexp(matrix_node* node, int channel, qn_sexp* value);
int _set_channel_sexp(matrix_node* node, int channel, qn_sexp* value);

// ---- Tokens ----
matrix_token* _new_matrix_token(matrix_node* node);
void _xx_insert_access_list(matrix_token* token, int access);
int _delete_access_list(matrix_token* token);
void _get_matrix_access(matrix_node* node);
void matrix_trigger_access(matrix_node* node, int access, int flag);
void _matrix_trigger_access(matrix_node* node, int access, int flag);
void _xx_insert_matrix_access(matrix_token* token, void (*function)(matrix_token*), const char* file, int line);
void xx_insert_matrix_access(matrix_token* token, void (*function)(matrix_token*), const char* file, int line);
#define insert_matrix_access(token) _xx_insert_matrix_access((token), matrix_exec_cal, __FILE__, __LINE__)
void matrix_token_error(matrix_token* token);
void _matrix_token_error(matrix_token* token);
void set_access_jump(matrix_token* token, int err_jump, int normal_jump, int err_status, int normal_status);
void _set_access_jump(matrix_token* token, int err_jump, int normal_jump, int err_status, int normal_status);
void token_check(matrix_token* token);
std::int32_t token_order_value(matrix_token* token);
int cal_slot_of(const matrix_node* node, int access);
void _insert_node_wait_token(matrix_node* node, matrix_token* token);
void _requeue_node_waiters(matrix_node* node);
void _cancel_waiting_tokens(matrix* m);
int live_token_count();

// ---- Cal programs ----
void matrix_exec_cal(matrix_token* token);
void matrix_que_task(void* argument);
qn_sexp* matrix_error(const char* name, qn_sexp* form, int mode, qn_sexp* detail);
qn_sexp* sexp_commands(code_manager* cm, const char* first, ...);
void init_matrix_builtins(qnisp_env* env);
matrix_token* token_of_env(qnisp_env* env);
constexpr std::uint32_t kErrMatrixWait = 0x8001160A;
constexpr std::uint32_t kErrMatrixBreak = 0x80011404;
constexpr std::uint32_t kErrInvalidObject = 0x80040501;
constexpr std::uint32_t kErrNotSupported = 0x80040609;
