// The server stages: taking batches of a server's requests, sending their
// meta and data Gets in one request, and handing the reply's forms out.
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/resource/loader/loader_internal.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

struct priority_pick {
  const l_char* key;
  std::int32_t wanted;
  std::int32_t smallest;
  bool seen;
};

int res_cond(SYS_QUEUE* queue, queue_node* node, void* argument) {
  auto* pick = static_cast<priority_pick*>(argument);
  if (sq_key_cond(queue, node, const_cast<l_char*>(pick->key)) != 0) return 1;
  std::int32_t priority = lrw_of(node)->priority;
  if (!pick->seen || priority < pick->smallest) pick->smallest = priority;
  pick->seen = true;
  return priority == pick->wanted ? 0 : 1;
}

}  // namespace

LOAD_RESOURCE_WORK* delete_res_queue(SYS_QUEUE* queue, const l_char* key) {
  priority_pick pick{key, 0, 0, false};
  if (queue_node* node = delete_queue(queue, res_cond, &pick, 0)) return lrw_of(node);
  if (!pick.seen) return nullptr;
  pick.wanted = pick.smallest;
  pick.seen = false;
  queue_node* node = delete_queue(queue, res_cond, &pick, 0);
  if (node == nullptr) er_panic("delete_res_queue");
  return lrw_of(node);
}

namespace {

const l_char* lit(const char* text, std::vector<l_char>* buffer) {
  buffer->clear();
  for (const char* p = text; *p != 0; ++p) buffer->push_back(static_cast<unsigned char>(*p));
  buffer->push_back(0);
  return buffer->data();
}

qn_sexp* get_form(qn_sexp* head, const url_t* url) {
  l_char* path = get_url_filepath(url);
  qn_sexp* form = list(head, get_string(path));
  d_f_ree(path);
  return form;
}

// Finds the key's oldest batch without taking it, so that a batch whose
// reply is awaited still counts against the queue's limit.
struct first_of_key {
  const l_char* key;
  queue_node* found;
};
int first_of_key_cond(SYS_QUEUE* queue, queue_node* node, void* argument) {
  auto* first = static_cast<first_of_key*>(argument);
  if (sq_key_cond(queue, node, const_cast<l_char*>(first->key)) != 0) return 1;
  first->found = node;
  return kQueueCondStop;
}
int this_item_cond(SYS_QUEUE*, queue_node* node, void* argument) { return node == argument ? 0 : 1; }

// Sent batches whose replies the reply stage has not taken yet, per
// server key (res_q2 only), guarded by res_lock. A batch is counted
// before it is sent, so no more than kLrwPendingBatches are ever out at
// one server: the queue's own limit would only hold the fifth back after
// it was sent.
std::map<std::u32string, int> outstanding;
int outstanding_peak = 0;

std::u32string key_text(const l_char* key) {
  std::u32string out;
  for (; key != nullptr && *key != 0; ++key) out += static_cast<char32_t>(*key);
  return out;
}

void count_out(const l_char* key, bool wait_for_room) {
  const std::u32string server = key_text(key);
  lock_res();
  // The server's count is looked up again after every wait: count_in
  // erases it when it falls to zero meanwhile.
  while (wait_for_room && outstanding[server] >= kLrwPendingBatches) sleep_res(&outstanding);
  ++outstanding[server];
  int total = 0;
  for (const auto& [k, count] : outstanding) total = std::max(total, count);
  outstanding_peak = std::max(outstanding_peak, total);
  unlock_res();
}

void count_in(const l_char* key) {
  lock_res();
  auto it = outstanding.find(key_text(key));
  if (it != outstanding.end() && --it->second <= 0) outstanding.erase(it);
  wakeup_task(&outstanding);
  unlock_res();
}

}  // namespace

int lrw_outstanding_peak() { return outstanding_peak; }

LOAD_RESOURCE_WORK* delete_res_queue_handle_max(SYS_QUEUE* queue, const l_char* key, int max) {
  LOAD_RESOURCE_WORK* head = nullptr;
  LOAD_RESOURCE_WORK** tail = &head;
  for (int count = 0; count < max; ++count) {
    LOAD_RESOURCE_WORK* request = delete_res_queue(queue, key);
    if (request == nullptr) break;
    request->batch = nullptr;
    *tail = request;
    tail = &request->batch;
  }
  return head;
}

void _load_meta_list_insert(int session, SYS_QUEUE* queue, const char* mode, int second,
                            LOAD_RESOURCE_WORK* batch, int insert_mode) {
  GcScope scope("remote_fetch");
  std::vector<l_char> text;
  qn_sexp* moded_get = n_get_symbol("Get");
  std::vector<l_char> mode_text;
  set_attribute(moded_get, lit("mode", &text), lit(mode, &mode_text));
  std::vector<qn_sexp*> forms;
  LOAD_RESOURCE_WORK* addressee = nullptr;
  for (LOAD_RESOURCE_WORK* r = batch; r != nullptr; r = r->batch) {
    r->mode = mode;
    r->second = static_cast<std::uint8_t>(second);
    if (r->state != kLrwLoading) continue;
    forms.push_back(get_form(moded_get, &r->url));
    if (addressee == nullptr) addressee = r;
  }
  if (addressee == nullptr) return;
  if (second != 0) {
    qn_sexp* plain_get = n_get_symbol("Get");
    for (LOAD_RESOURCE_WORK* r = batch; r != nullptr; r = r->batch)
      if (r->state == kLrwLoading) forms.push_back(get_form(plain_get, &r->url));
  }
  qn_sexp* body = cons(n_get_symbol("List"), list_of(forms.data(), static_cast<int>(forms.size())));
  if (batch->node.key == nullptr) set_lrw_key(batch, &addressee->url);
  const bool counted = queue == &res_q2;
  if (counted) count_out(batch->node.key, insert_mode == kInsertOrWait);
  const loader_remote& remote = get_loader_remote();
  batch->reply = remote.send != nullptr ? remote.send(session, &addressee->url, body)
                                        : error_msg_at(body, kErrInvalidParameter, "remote_fetch", "no remote");
  // Counted batches have waited for room already.
  insert_queue(queue, &batch->node, counted ? kInsertAlways : insert_mode);
  if (counted) wake_reply_stage();
}

LOAD_RESOURCE_WORK* __load_meta_list_delete(int* found, int session, SYS_QUEUE* queue, const l_char* key,
                                            bool extension) {
  first_of_key first{key, nullptr};
  check_queue(queue, first_of_key_cond, &first);
  if (first.found == nullptr) {
    *found = 0;
    return nullptr;
  }
  *found = 1;
  LOAD_RESOURCE_WORK* head = lrw_of(first.found);
  // Reading the delayed reply waits for the server while the batch still
  // holds its place in the queue.
  qn_sexp* reply = realize_sexp(head->reply);
  delete_queue(queue, this_item_cond, head, 0);
  if (queue == &res_q2) count_in(head->node.key);
  gc_set(reply, gc_qz_sexp);
  head->reply = nullptr;

  std::vector<LOAD_RESOURCE_WORK*> loading;
  for (LOAD_RESOURCE_WORK* r = head; r != nullptr; r = r->batch)
    if (r->state == kLrwLoading) loading.push_back(r);

  bool failed = get_type(reply) == SEXP_ERROR;
  if (!failed) {
    qn_sexp* rest = reply;
    int passes = head->second != 0 ? 2 : 1;
    std::size_t total = loading.size() * static_cast<std::size_t>(passes);
    std::size_t given = 0;
    for (int pass = 0; pass < passes && !failed; ++pass) {
      for (LOAD_RESOURCE_WORK* r : loading) {
        qn_sexp* form;
        rest = realize_sexp(rest);
        if (get_type(rest) == SEXP_ERROR) {
          failed = true;
          break;
        }
        if (get_type(rest) == SEXP_PAIR) {
          form = as_pair(rest)->car;
          rest = as_pair(rest)->cdr;
        } else {
          // The reply ran out: this request gets a form that fails its
          // type choice; requests after it fail the batch.
          form = error_msg_at(reply, kErrTypeMismatch, "remote_fetch", "reply too short");
          if (given + 1 < total) failed = true;
        }
        ++given;
        if (pass == 0)
          r->meta = form;
        else
          r->data = form;
        if (failed) break;
      }
    }
  }
  if (!failed) return head;

  if (loading.size() > 1) {
    log_printf(LOG_WARNING, LOG_QZ, nullptr, "+++++++++++++++++++++ ER\n");
    for (LOAD_RESOURCE_WORK* r : loading) {
      r->batch = nullptr;
      r->meta = r->data = nullptr;
      _load_meta_list_insert(session, queue, r->mode, r->second, r, kInsertAlways);
    }
    return nullptr;
  }
  log_form(LOG_WARNING, "resource loading error", reply);
  if (loading.empty()) return nullptr;
  LOAD_RESOURCE_WORK* single = loading.front();
  single->batch = nullptr;
  if (extension)
    res_end_op_extend(single, kLrwServerFailed, single->entry, 0);
  else
    res_end_op(single, kLrwServerFailed, nullptr);
  return single;
}

namespace {

bool serve_server_stage(SYS_QUEUE* queue, const l_char* key, int session) {
  LOAD_RESOURCE_WORK* batch = delete_res_queue_handle_max(queue, key, kLrwBatchMax);
  if (batch == nullptr) return false;
  _load_meta_list_insert(session, &res_q2, "meta", 1, batch, kInsertOrWait);
  return true;
}

// Maps a reply worker holds back until their end coordinates have been
// loaded, per server key. They have their replies; only their build waits.
std::map<std::u32string, std::vector<LOAD_RESOURCE_WORK*>> held_maps;

// Whether the key has a batch in the queue (res_lock held).
bool batch_waiting(SYS_QUEUE* queue, const l_char* key) {
  first_of_key first{key, nullptr};
  check_queue(queue, first_of_key_cond, &first);
  return first.found != nullptr;
}

bool serve_reply_stage(SYS_QUEUE* queue, const l_char* key, int session) {
  std::vector<LOAD_RESOURCE_WORK*>& held = held_maps[key_text(key)];
  // Held requests' forms live through this cycle's check point.
  for (LOAD_RESOURCE_WORK* r : held) {
    if (r->meta != nullptr) gc_set(r->meta, gc_qz_sexp);
    if (r->data != nullptr) gc_set(r->data, gc_qz_sexp);
  }
  std::vector<LOAD_RESOURCE_WORK*> collected;
  int found = 1;
  while (found != 0 && collected.size() < static_cast<std::size_t>(kLrwBatchMax)) {
    LOAD_RESOURCE_WORK* batch = __load_meta_list_delete(&found, session, queue, key, false);
    for (LOAD_RESOURCE_WORK* r = batch; r != nullptr; r = r->batch)
      if (r->state == kLrwLoading) collected.push_back(r);
  }
  collected.insert(collected.begin(), held.begin(), held.end());
  held.clear();
  // A map waits while one of its ends is loaded by a request that is not
  // built with it: that build registers the end's unit from its meta. An
  // end built in this round has its meta in the meta cache before any
  // entry of the round is made.
  std::vector<LOAD_RESOURCE_WORK*> ready;
  lock_res();
  for (LOAD_RESOURCE_WORK* r : collected) _release_held_map(r);
  // Decided one by one: a map held here is not waited for by the next.
  for (LOAD_RESOURCE_WORK* r : collected) {
    if (_map_end_pending(r, collected)) {
      held.push_back(r);
      _hold_map(r);
    } else {
      ready.push_back(r);
    }
  }
  // Only held maps and no batch: their ends come in a later batch of this
  // key or end elsewhere, and either wakes this worker.
  if (ready.empty() && !held.empty() && !batch_waiting(queue, key)) sleep_reply_stage();
  unlock_res();
  if (ready.empty()) return found != 0 || !held.empty();
  // Chained for the build; requests that ended are no longer touched.
  for (std::size_t i = 0; i < ready.size(); ++i) ready[i]->batch = i + 1 < ready.size() ? ready[i + 1] : nullptr;
  _load_resource_list1(session, ready.front());
  return true;
}

}  // namespace

void _load_resource_task1(void* queue) {
  lrw_worker_frame(static_cast<SYS_QUEUE*>(queue), serve_server_stage, true);
}

void _load_resource_task2(void* queue) {
  lrw_worker_frame(static_cast<SYS_QUEUE*>(queue), serve_reply_stage, false);
}
