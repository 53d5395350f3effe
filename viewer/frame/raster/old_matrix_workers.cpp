// The two workers of old matrices per server key: the request worker
// sends the newest live request of the key (stale ones, drawn past or no
// longer shown, fail unsent); the reply worker waits for each reply in
// turn, stores it as the node's channel 2 and resumes the node's program,
// which decodes it. Replies for rasters no frame shows wait at most the
// wait limit, which doubles with each time-out and shrinks by a second
// with each reply for a shown raster, never below 5 s.
#include "viewer/frame/raster/old_matrix.h"

#include "builtins/session/session_switch.h"
#include "lang/builtin/support.h"
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/server_key.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/frame/raster/qzr64_link.h"
#include "viewer/resource/registry/registry.h"

#include <cstdio>

SYS_QUEUE mx_que1;
SYS_QUEUE mx_que2;
omx_counts omx_count;

namespace {

resource_entry* resource_of(matrix_token* token) {
  return static_cast<omx_work*>(token->node->owner->opener_work)->resource;
}
omx_work* work_of(matrix_token* token) { return static_cast<omx_work*>(token->node->owner->opener_work); }

void mark_token(queue_node* item) {
  for (auto* t = reinterpret_cast<matrix_token*>(item); t != nullptr;) {
    omx_token_data* data = omx_data_of(t);
    if (data == nullptr) break;
    if (data->reply != nullptr) gc_qz_sexp(data->reply);
    if (data->positions != nullptr) gc_qz_sexp(data->positions);
    t = data->next;
  }
}

qn_sexp* trans_error() {
  return error_at(nullptr, kErrTypeMismatch, "Get(r64)", list(n_get_string("trans error")));
}

// Whether an error value lies in the value, within a bounded walk.
bool holds_error(qn_sexp* value, int depth = 0) {
  if (get_type(value) == SEXP_ERROR) return true;
  if (depth > 4) return false;
  int n = 0;
  for (qn_sexp* rest = value; get_type(rest) == SEXP_PAIR && n < 4096; rest = as_pair(rest)->cdr, ++n)
    if (holds_error(as_pair(rest)->car, depth + 1)) return true;
  return false;
}

// Keeps the first text of an error's detail as plain characters.
void note_error(qn_sexp* error) {
  qn_sexp* first = get_el(as_error(error)->detail, 0);
  std::size_t n = 0;
  if (get_type(first) == SEXP_STRING)
    for (const l_char* t = as_string(first)->text; *t != 0 && n + 1 < sizeof omx_count.last_error; ++t)
      omx_count.last_error[n++] = *t > 0 && *t < 128 ? static_cast<char>(*t) : '?';
  omx_count.last_error[n] = 0;
}

void fail(matrix_token* token) {
  token->cancel = nullptr;
  matrix_token_error(token);
}

void forget_key(matrix_token* token) {
  omx_token_data* data = omx_data_of(token);
  token->header.key = nullptr;
  if (data->key != nullptr) {
    d_f_ree(data->key);
    data->key = nullptr;
  }
}

// Takes the next item of the key under matrix_lock.
matrix_token* take(SYS_QUEUE* queue, l_char* key) {
  i_lock_task(matrix_lock);
  auto* token = reinterpret_cast<matrix_token*>(delete_queue(queue, sq_key_cond, key, 0));
  i_unlock_task(matrix_lock, "omx take");
  return token;
}

bool stale(matrix_token* token) {
  resource_entry* resource = resource_of(token);
  const std::int32_t advanced = resource->luster.request_word - omx_data_of(token)->draw_counter;
  return advanced > spiral_count + 2 || !omx_env.shown(resource);
}

// Stores the reply as channel 2; false when the token is to fail.
bool store_reply(matrix_token* token, qn_sexp* reply) {
  omx_token_data* data = omx_data_of(token);
  data->error_flag = 0;
  matrix_node* node = token->node;
  qn_sexp* item = get_type(reply) == SEXP_PAIR ? as_pair(reply)->car : nullptr;
  if (holds_error(item)) {
    std::fprintf(stderr, "EEEEEEEEEEE2\n");
    data->error_flag = 1;
    return false;
  }
  GcScope scope("omx store");
  qn_sexp* record = List(get_integer(data->width, nullptr), get_integer(data->height, nullptr), data->positions, item,
                         kListEnd);
  i_lock_task(matrix_lock);
  auto* held = static_cast<matrix_holder*>(node->channels[2].block);
  if (held != nullptr && held->value != nullptr) {
    std::fprintf(stderr, "CR ERR RE INSERT\n");
  } else {
    if (held != nullptr) held->flags |= kHolderReleased;
    node->channels[2].block = insert_matrix_sexp(record, gc_qz_sexp);
    if (node->code[0] != 0) _allset_dim_code_index(node, 0);
  }
  i_unlock_task(matrix_lock, "omx store");
  ++omx_count.stored;
  return true;
}

void mx_task1(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  const int session = open_session(1);
  for (;;) {
    matrix_token* token = take(queue, key);
    if (token == nullptr) break;
    omx_token_data* data = omx_data_of(token);
    if (data->abort_flag == 0 && stale(token)) {
      ++omx_count.stale;
      forget_key(token);
      fail(token);
      continue;
    }
    GcScope scope("mx_task1");
    matrix* m = token->node->owner;
    resource_entry* resource = resource_of(token);
    std::int32_t rect[4];
    omx_block_rect(m, resource, token->node->code, rect);
    data->width = rect[2] - rect[0];
    data->height = rect[3] - rect[1];
    qn_sexp* form = nullptr;
    qn_sexp* positions = nullptr;
    work_of(token)->request_builder(&form, &positions, rect, token);
    data->positions = positions;
    // The forms sent: one batch (List FORM), whose value is the reply.
    qn_sexp* body = List(list(n_get_symbol("List"), form), kListEnd);
    if (data->abort_flag == 0) {
      data->reply = omx_env.send(session, resource, body);
      ++omx_count.sent;
    } else {
      data->reply = trans_error();
    }
    // The second worker's queue bounds the replies pending per server.
    insert_queue(&mx_que2, &token->header, kInsertOrWait);
  }
  close_session(session);
  close_self_interpreter();
  release_qkey(queue, key);
  d_f_ree(key);
}

void mx_task2(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  std::uint32_t hidden_since = 0;
  bool reset = false;
  for (;;) {
    GcScope scope("mx_task2");
    matrix_token* token = take(queue, key);
    if (token == nullptr) break;
    omx_token_data* data = omx_data_of(token);
    forget_key(token);
    resource_entry* resource = resource_of(token);
    omx_work* work = work_of(token);
    // Both stay alive while the reply is waited for (the collector may
    // run meanwhile; the token is on no queue).
    gc_set(data->reply, &gc_qz_sexp);
    gc_set(data->positions, &gc_qz_sexp);
    qn_sexp* pending = data->reply;
    if (!omx_env.shown(resource)) {
      const std::uint32_t now = matrix_now();
      if (hidden_since == 0) hidden_since = now;
      if (static_cast<std::int32_t>(now - hidden_since) > work->wait_limit) {
        if (!reset) {
          aboat_session(pending);
          work->wait_limit *= 2;
          reset = true;
        }
        std::fprintf(stderr, "** ** * RESET STREAM %i - %i\n", reset ? 1 : 0, 0);
        ++omx_count.timeouts;
        ++omx_count.failed;
        data->reply = nullptr;
        data->positions = nullptr;
        fail(token);
        continue;
      }
    } else {
      hidden_since = 0;
      reset = false;
      if (work->wait_limit > kOmxMinWait) --work->wait_limit;
    }
    qn_sexp* reply = realize_sexp(pending);
    gc_set(reply, &gc_qz_sexp);
    bool ok = false;
    if (get_type(reply) == SEXP_ERROR) {
      log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "r64 get error\n");
      note_error(reply);
      set_inc_status_error(resource, reply);
    } else if (reply == nullptr || get_type(reply) == SEXP_PAIR) {
      set_inc_status(resource, 0);
      ok = store_reply(token, reply);
    } else {
      set_inc_status_error(resource, error_at(nullptr, kErrTypeMismatch, "Get(r64)",
                                              list(n_get_string("server return invalid type data"))));
      std::fprintf(stderr, "r64 get: type missmatch return\n");
    }
    data->reply = nullptr;
    data->positions = nullptr;
    token->cancel = nullptr;
    if (!ok) {
      ++omx_count.failed;
      fail(token);
      continue;
    }
    xx_insert_matrix_access(token, matrix_exec_cal, __FILE__, __LINE__);
  }
  close_self_interpreter();
  release_qkey(queue, key);
  d_f_ree(key);
}

}  // namespace

omx_hooks omx_env = {&raster_frames_show, &send_qzr64, &mark_raster_layers};

void setup_old_matrix_queues() {
  mx_que1 = SYS_QUEUE{};
  mx_que1.flags = kQueueLifo;
  mx_que1.mark = mark_token;
  mx_que1.key_func = mx_task1;
  mx_que1.key_task_priority = 3;
  setup_queue(&mx_que1);
  mx_que2 = SYS_QUEUE{};
  mx_que2.flags = kQueueFifo;
  mx_que2.mark = mark_token;
  mx_que2.key_func = mx_task2;
  mx_que2.key_task_priority = 3;
  mx_que2.key_limit = 5;
  mx_que2.total_limit = 10;
  setup_queue(&mx_que2);
}

std::int32_t old_matrix_read_net(matrix_token* token) {
  // Runs under matrix_lock, on the matrix queue's worker.
  omx_token_data* data = omx_data_of(token);
  resource_entry* resource = resource_of(token);
  data->draw_counter = resource->luster.request_word;
  auto* held = static_cast<matrix_holder*>(token->node->channels[2].block);
  if (held != nullptr && held->value != nullptr) er_panic("old_matrix_read_net");
  if (data->key != nullptr) d_f_ree(data->key);
  data->key = get_server_key(&resource->target_url, nullptr);
  token->header.key = data->key;
  token->function = nullptr;
  token->cancel = &aboat_old_matrix;
  data->abort_flag = 0;
  data->error_flag = 0;
  insert_queue(&mx_que1, &token->header, kInsertAlways);
  return 1;
}

void aboat_old_matrix(matrix_token* token) {
  omx_token_data* data = omx_data_of(token);
  if (data == nullptr) return;
  data->abort_flag = 1;
  if (data->reply != nullptr) aboat_session(data->reply);
}
