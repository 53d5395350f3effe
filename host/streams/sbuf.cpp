// Write-behind chain primitives.
#include "host/stream_sbuf.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"

#include <cstdint>
#include <cstring>

namespace {

// Takes the optional lock when it exists and the caller does not hold it.
class optional_lock {
 public:
  explicit optional_lock(SEM* lock) {
    if (lock_up_test(lock) && lock->lock->holder != get_tid()) {
      i_lock_task(lock);
      lock_ = lock;
    }
  }
  ~optional_lock() {
    if (lock_ != nullptr) i_unlock_task(lock_, "sbuf");
  }
  optional_lock(const optional_lock&) = delete;
  optional_lock& operator=(const optional_lock&) = delete;

 private:
  SEM* lock_ = nullptr;
};

sbuf* new_node(std::int32_t length) {
  auto* node = static_cast<sbuf*>(d_alloc(static_cast<std::int32_t>(sizeof(sbuf)) + length));
  node->next = nullptr;
  node->consumed = 0;
  node->length = length;
  node->capacity = length;
  return node;
}

}  // namespace

void init_sbuf(sbuf_chain* chain) { chain->head = chain->tail = nullptr; }

void free_sbuf(sbuf_chain* chain, SEM* lock) {
  optional_lock guard(lock);
  sbuf* node = chain->head;
  chain->head = chain->tail = nullptr;
  while (node != nullptr) {
    sbuf* next = node->next;
    d_f_ree(node);
    node = next;
  }
}

std::int64_t get_sbuf_data_size(const sbuf_chain* chain, SEM* lock) {
  optional_lock guard(lock);
  std::int64_t total = 0;
  for (const sbuf* node = chain->head; node != nullptr; node = node->next) total += node->length - node->consumed;
  return total;
}

namespace {

void append_node(sbuf_chain* chain, sbuf* node) {
  if (chain->tail == nullptr) {
    chain->head = chain->tail = node;
  } else {
    chain->tail->next = node;
    chain->tail = node;
  }
}

}  // namespace

void copy_in_sbuf(sbuf_chain* chain, const void* bytes, std::int32_t length, SEM* lock) {
  if (length <= 0) return;
  {
    // Into the room the last node has left, when it has room for all of
    // them (a large write's node keeps some for the text that follows).
    optional_lock guard(lock);
    sbuf* tail = chain->tail;
    if (tail != nullptr && tail->capacity - tail->length >= length) {
      std::memcpy(tail->data() + tail->length, bytes, static_cast<std::size_t>(length));
      tail->length += length;
      return;
    }
  }
  // Allocated and filled before the lock: the copy of a large write should
  // not hold other tasks out of the chain.
  sbuf* node = new_node(length);
  std::memcpy(node->data(), bytes, static_cast<std::size_t>(length));
  optional_lock guard(lock);
  append_node(chain, node);
}

namespace {

// A large write takes the small nodes at the chain's end along (the head
// of a reply, printed just before the reply's raw bytes): the chain then
// ends in one node, which the writer sends as it is, instead of joining
// them into a fresh block, a second copy of the bytes.
constexpr std::int32_t kLargeWrite = 64 * 1024;
constexpr std::int32_t kTakenBytes = 4096;
// The room a large write's fresh node keeps after its bytes for the text
// that follows them (a reply's end), which then goes out in the same write.
constexpr std::int32_t kRoomAfter = 4096;

std::int32_t left_in(const sbuf* node) { return node->length - node->consumed; }

// The first of the chain's last nodes that hold kTakenBytes or fewer
// together, or null.
sbuf* small_end(const sbuf_chain* chain) {
  std::int64_t after = 0;  // bytes from the node on to the end
  for (const sbuf* node = chain->head; node != nullptr; node = node->next) after += left_in(node);
  for (sbuf* node = chain->head; node != nullptr; node = node->next) {
    if (after <= kTakenBytes) return node;
    after -= left_in(node);
  }
  return nullptr;
}

// Copies the bytes of the nodes from `from` to the chain's end to `out`,
// and unlinks and frees them.
void take_end(sbuf_chain* chain, sbuf* from, unsigned char* out) {
  if (chain->head == from) {
    chain->head = chain->tail = nullptr;
  } else {
    sbuf* before = chain->head;
    while (before->next != from) before = before->next;
    before->next = nullptr;
    chain->tail = before;
  }
  while (from != nullptr) {
    sbuf* next = from->next;
    std::memcpy(out, from->data() + from->consumed, static_cast<std::size_t>(left_in(from)));
    out += left_in(from);
    d_f_ree(from);
    from = next;
  }
}

}  // namespace

void copy_in_sbuf_reusing(sbuf_chain* chain, sbuf** spare, const void* bytes, std::int32_t length) {
  if (length <= 0) return;
  sbuf* taken = length >= kLargeWrite && length <= INT32_MAX - kTakenBytes - kRoomAfter - 64
                    ? small_end(chain)
                    : nullptr;
  std::int32_t kept = 0;
  for (const sbuf* node = taken; node != nullptr; node = node->next) kept += left_in(node);
  const std::int32_t total = kept + length;
  sbuf* node = *spare;
  if (node != nullptr && node->capacity >= total) {
    *spare = nullptr;
  } else if (taken != nullptr) {
    node = new_node(total + kRoomAfter);
  } else {
    copy_in_sbuf(chain, bytes, length);
    return;
  }
  node->next = nullptr;
  node->consumed = 0;
  node->length = total;
  if (taken != nullptr) take_end(chain, taken, node->data());
  std::memcpy(node->data() + kept, bytes, static_cast<std::size_t>(length));
  append_node(chain, node);
}

std::int32_t copy_out_sbuf(sbuf_chain* chain, void* buffer, std::int32_t length, SEM* lock) {
  optional_lock guard(lock);
  auto* out = static_cast<unsigned char*>(buffer);
  std::int32_t copied = 0;
  while (copied < length && chain->head != nullptr) {
    sbuf* node = chain->head;
    std::int32_t left = node->length - node->consumed;
    std::int32_t take = left < length - copied ? left : length - copied;
    std::memcpy(out + copied, node->data() + node->consumed, static_cast<std::size_t>(take));
    copied += take;
    node->consumed += take;
    if (node->consumed == node->length) {
      chain->head = node->next;
      if (chain->head == nullptr) chain->tail = nullptr;
      d_f_ree(node);
    }
  }
  return copied;
}

sbuf* get_sbuf_head(sbuf_chain* chain, SEM* lock) {
  optional_lock guard(lock);
  sbuf* node = chain->head;
  if (node != nullptr) {
    chain->head = node->next;
    if (chain->head == nullptr) chain->tail = nullptr;
    node->next = nullptr;
  }
  return node;
}

sbuf* get_sbuf_marge_all(sbuf_chain* chain) {
  sbuf* first = chain->head;
  if (first == nullptr) return nullptr;
  chain->head = chain->tail = nullptr;
  if (first->next == nullptr) return first;
  std::int64_t total = 0;
  for (sbuf* node = first; node != nullptr; node = node->next) total += node->length - node->consumed;
  sbuf* block = new_node(static_cast<std::int32_t>(total));
  std::int32_t at = 0;
  for (sbuf* node = first; node != nullptr;) {
    sbuf* next = node->next;
    std::int32_t left = node->length - node->consumed;
    std::memcpy(block->data() + at, node->data() + node->consumed, static_cast<std::size_t>(left));
    at += left;
    d_f_ree(node);
    node = next;
  }
  return block;
}
