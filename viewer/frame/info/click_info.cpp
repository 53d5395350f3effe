/*
 * Answers clicks on vector objects with information requested from their server. A click files
 * cards in the frame's info list, and invoke_indicate queues a request for those not ready. A
 * worker task takes batches through check_irq, and setup_info files the reply in the objects and
 * cards. Once no card waits, ready_indicate posts one answer by a tick and empties the list.
 * On-map labels and information read from data use the same objects and states. The info lists are
 * guarded by the frame's indicate lock, label state by iom_lock.
 */
#include "viewer/frame/info/click_info.h"

#include "builtins/session/session_switch.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/queue.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/task.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/coordinate/vector_row.h"
#include "viewer/frame/info/info_request.h"
#include "viewer/frame/info/info_schemes.h"
#include "viewer/frame/info/onmap_label.h"
#include "viewer/frame/info/onmap_pic.h"
#include "viewer/frame/e2d_plot.h"
#include "viewer/frame/gesture/click.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/radar/style/style_cache.h"
#include "viewer/radar/style/style_format.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/vector/vector_resource.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

// The queue node must stay the first member, because requests and queue nodes are cast into each
// other. The draw count is the resource's count when the request was made and later tells whether
// it is stale.
struct info_request {
  queue_node header;
  int kind;
  std::uint32_t code;
  resource_entry* resource;
  daviri_flame* frame;
  std::int32_t layer_id;
  std::uint32_t draw_count;
};

struct resource_info {
  SYS_QUEUE queue{};
  std::uint32_t draw_count = 0;
  std::uint32_t content = 0;  // 0x2 once information was filed
  bool schemes_read = false;  // the meta's schemes entered
};

std::map<resource_entry*, resource_info*>& resources() {
  static std::map<resource_entry*, resource_info*> m;
  return m;
}
// Lists are reached with the index operator, so asking for a frame without cards simply yields a
// null list. Access goes under the frame's indicate lock, except in the collector's walk.
std::map<daviri_flame*, infolist_entry*>& infolists() {
  static std::map<daviri_flame*, infolist_entry*> m;
  return m;
}

// Null means that default_sender is used.
getinfo_fn g_sender = nullptr;
onmap_label_observer g_label_observer = nullptr;
gc_hook g_previous_viewer_root = nullptr;

void indicate_lock(daviri_flame* f) { ch_lock(&f->indicate_lock, __FILE__, __LINE__); }
void indicate_unlock(daviri_flame* f) { ch_unlock(&f->indicate_lock); }

std::uint32_t state_of(const vector_object* o) { return o->flags & kInfoStateMask; }
// State and scheme share the flags word, so each is changed under its own mask and leaves the
// other alone.
void set_state(vector_object* o, std::uint32_t state) { o->flags = (o->flags & ~kInfoStateMask) | state; }

void indicate_info_task(void* argument);

resource_info* info_of_resource(resource_entry* resource) {
  auto found = resources().find(resource);
  if (found != resources().end()) return found->second;
  // Made on the first use of a resource. The key function and its priority are set before
  // setup_queue, and requests with the same key, hence of the same frame, are served by
  // indicate_info_task.
  auto* r = new resource_info;
  r->queue.lock = &queue_lock;
  r->queue.flags = kQueueFifo;
  r->queue.key_func = &indicate_info_task;
  r->queue.key_task_priority = 4;
  setup_queue(&r->queue);
  resources()[resource] = r;
  return r;
}

std::string frame_key(const daviri_flame* frame) {
  char key[32];
  // The whole address: two frames never share a worker.
  std::snprintf(key, sizeof key, "qf%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frame)));
  return key;
}

// Allocated with d_alloc because the request owns its key and free_request gives it back with
// d_f_ree.
l_char* key_text(const std::string& key) {
  auto* out = static_cast<l_char*>(d_alloc(static_cast<std::int32_t>((key.size() + 1) * sizeof(l_char))));
  for (std::size_t i = 0; i < key.size(); ++i) out[i] = static_cast<unsigned char>(key[i]);
  out[key.size()] = 0;
  return out;
}

// Characters outside ASCII become question marks and null becomes an empty string. Queue keys are
// plain ASCII, so comparing them in this form is exact.
std::string ascii(const l_char* text) {
  std::string out;
  for (const l_char* p = text; p != nullptr && *p != 0; ++p) out += *p > 0 && *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

// Accepts a null resource and one that is not a vector resource, answering null. Callers look an
// object up again by its code instead of keeping a pointer across a request.
vector_object* find_object(resource_entry* resource, std::uint32_t code) {
  vector_store* store = resource != nullptr && resource->type == kResourceVector ? vector_store_of(resource) : nullptr;
  return store != nullptr ? search_obj(store, code) : nullptr;
}

qn_sexp* text_value(const std::string& text) { return n_get_string(text.c_str()); }

void free_request(info_request* r) {
  if (r->header.key != nullptr) d_f_ree(r->header.key);
  d_f_ree(r);
}

// ---- Taking a batch ----

struct batch_cond {
  daviri_flame* frame;
  bool first;
  std::int32_t last_layer;
};

int take_cond(SYS_QUEUE*, queue_node* item, void* argument) {
  auto* c = static_cast<batch_cond*>(argument);
  auto* r = reinterpret_cast<info_request*>(item);
  // Returning 0 takes the request and 1 leaves it queued. A batch stays with one layer once it has
  // met a non-zero layer id: after layer 5, a request for 7 or for 0 is left for a later batch.
  // While only layer 0, used by clicks, has been taken, the next may name any layer.
  if (r->frame != c->frame) return 1;
  if (!c->first && c->last_layer != 0 && r->layer_id != c->last_layer) return 1;
  return 0;
}

int code_cond(SYS_QUEUE*, queue_node* item, void* argument) {
  return reinterpret_cast<info_request*>(item)->code == *static_cast<std::uint32_t*>(argument) ? 0 : 1;
}

// The worker of a frame's requests for one resource.
void indicate_info_task(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  // The task receives only its queue, so the resource is found by comparing queue addresses.
  resource_entry* resource = nullptr;
  for (const auto& [entry, info] : resources())
    if (&info->queue == queue) resource = entry;
  queue_node* first = nullptr;
  i_lock_task(queue_lock);
  // The frame is taken from the first queued request that carries this key; without one there is
  // nothing to work on and the key is just released.
  for (queue_node* n = queue->first; n != nullptr; n = n->next)
    if (n->key != nullptr && ascii(n->key) == ascii(key)) {
      first = n;
      break;
    }
  i_unlock_task(queue_lock, "indicate_info_task");
  daviri_flame* frame = first != nullptr ? reinterpret_cast<info_request*>(first)->frame : nullptr;
  if (frame != nullptr && resource != nullptr) {
    const int session = open_session(1);
    wf_lock(frame);
    // The count covers the whole stretch in which the worker uses the frame, and it is lowered
    // again before the session is closed.
    ++frame->info_tasks;
    wf_unlock(frame);
    // Only 1 ends the loop. A batch that was answered, failed or got no reply is followed by the
    // next one.
    while (check_irq(session, frame, resource) != 1) {
    }
    wf_lock(frame);
    --frame->info_tasks;
    wf_unlock(frame);
    close_session(session);
  }
  release_qkey(queue, key);
  d_f_ree(key);
}

// A reply that cannot be filed: the objects asked for go back to nothing
// known, their cards fail, and the click is answered with the error.
void fail_batch(daviri_flame* frame, resource_entry* resource, const std::vector<std::uint32_t>& codes) {
  for (std::uint32_t code : codes) {
    vector_object* o = find_object(resource, code);
    // Only a waiting object goes back; one that became ready meanwhile keeps its information.
    if (o != nullptr && state_of(o) == kInfoWaiting) set_state(o, kInfoNothing);
  }
  indicate_lock(frame);
  bool had_cards = false;
  for (infolist_entry* e = infolists()[frame]; e != nullptr; e = e->next)
    for (std::uint32_t code : codes)
      if (e->resource == resource && e->code == code && (e->flags & kInfoStateMask) == kInfoWaiting) had_cards = true;
  // An error answer is posted only if the frame held a waiting card for one of these codes, so a
  // failed label request stays silent. The whole list is dropped, not just the cards that failed.
  if (had_cards) {
    _clear_info(frame);
    click_info_error(frame);
  }
  indicate_unlock(frame);
}

qn_sexp* default_sender(int session, resource_entry* resource, const std::uint32_t* codes, int count) {
  return send_getinfo(session, resource, std::vector<std::uint32_t>(codes, codes + count));
}

struct click_event {
  daviri_flame* frame;
  click_status status;
};

// Answers posted and not yet handed to their frames: the collector keeps
// their cards (the objects' own may change or go meanwhile).
std::set<click_event*>& pending_events() {
  static std::set<click_event*> s;
  return s;
}

void _click_event_tick(std::intptr_t data) {
  auto* event = reinterpret_cast<click_event*>(data);
  daviri_flame* frame = event->frame;
  wf_lock(frame);
  // The callback is read under the lock but called without it. For a closing frame nothing is
  // called, yet the event and its cards are still released.
  flame_event_fn callback = frame_closing(frame) ? nullptr : frame->callback;
  const std::intptr_t argument = frame->callback_argument;
  wf_unlock(frame);
  if (callback != nullptr) callback(frame, 3, &event->status, argument);
  // The event stays registered during the callback so that the collector keeps its cards; it
  // leaves the set before those cards are deleted.
  pending_events().erase(event);
  free_infolist(event->status.infolist);
  wf_free_status(&event->status);
  delete event;
}

// Takes over the list, which the tick frees after delivery. As the callback runs later from the
// tick, this can be called with the indicate lock held.
void post_click(daviri_flame* frame, std::uint32_t flags, const std::string& url, infolist_entry* list) {
  auto* event = new click_event{};
  event->frame = frame;
  wf_init_status(&event->status);
  event->status.flags = flags;
  event->status.infolist = list;
  if (!url.empty()) {
    std::vector<l_char> text(url.begin(), url.end());
    text.push_back(0);
    event->status.reference = ll_copy_str(text.data());
  }
  // Registered before the tick is posted, so its values are known to the collector for as long as
  // the event waits.
  pending_events().insert(event);
  new_tick(&_click_event_tick, 0, reinterpret_cast<std::intptr_t>(event));
}

void info_root_walk() {
  // The hook installed earlier is called first, as this one took its place.
  if (g_previous_viewer_root != nullptr) g_previous_viewer_root();
  gc_indicate();
}

// An "information" tag of the data: filed for every frame and layer that
// shows the resource (their cards complete, their labels placed), or once
// with no frame when none shows it. The last error is the tag's result.
qn_sexp* information_from_data(resource_entry* resource, std::uint32_t code, qn_sexp* form) {
  wfid_include* pairs = wf_search_wfid_include_resource(resource);
  qn_sexp* result = nullptr;
  if (pairs == nullptr) {
    result = setup_info_cmd(nullptr, 0, resource, code, form);
  } else {
    for (wfid_include* p = pairs; p != nullptr; p = p->next) {
      qn_sexp* r = setup_info_cmd(p->frame, p->layer_id, resource, code, form);
      if (r != nullptr) result = r;
    }
  }
  free_wfid_include_resource(pairs);
  return result;
}

// A label's placeholder picture dropped before its information came: the
// request it stood for is withdrawn (pictures carry the object code).
void withdraw_placeholder_request(std::int32_t rid, std::int32_t code) {
  delete_irq(rid, static_cast<std::uint32_t>(code));
}

// A frame's click reaches the click information through these.
void card_for_picture(daviri_flame* frame, std::int32_t rid, std::int32_t object_id) {
  // An unknown resource number needs no test of its own, since find_object answers null for a null
  // resource.
  resource_entry* resource = search_resource_by_no(rid);
  // Pictures carry the object's own code (marks and labels alike).
  vector_object* object = find_object(resource, static_cast<std::uint32_t>(object_id));
  if (object != nullptr) indicate_info_card(frame, resource, object);
}

void card_for_object(daviri_flame* frame, resource_entry* resource, vector_object* object) {
  indicate_info_card(frame, resource, object);
}

int invoke_pending(daviri_flame* frame) { return invoke_indicate(frame, nullptr, nullptr); }

infolist_entry* next_card(infolist_entry* entry) { return entry->next; }

}  // namespace

void init_click_info() {
  static bool started = false;
  // A second run would store info_root_walk as its own predecessor, and the walk would then call
  // itself without end.
  if (started) return;
  started = true;
  g_previous_viewer_root = gc_get_root(gc_root::viewer);
  gc_set_root(gc_root::viewer, &info_root_walk);
  vector_information_hook = &information_from_data;
  vector_card_hook = &card_for_object;
  frame_delete_irq = &withdraw_placeholder_request;
  click_info_hooks hooks;
  hooks.clear_info = &clear_info;
  hooks.picture_card = &card_for_picture;
  hooks.invoke_pending = &invoke_pending;
  hooks.copy_info = &copy_infolist;
  hooks.next_info = &next_card;
  hooks.free_info = &free_infolist;
  set_click_info_hooks(hooks);
}

void enable_onmap_labels() {
  init_click_info();
  vector_onmap_label = &indicate_onmap;
}

void set_onmap_label_observer(onmap_label_observer observer) { g_label_observer = observer; }

// Marks the values of cards still listed and of answers already posted. Cards hold plain pointers
// in ordinary memory, which the collector would not learn of otherwise.
void gc_indicate() {
  for (const auto& [frame, list] : infolists())
    for (infolist_entry* e = list; e != nullptr; e = e->next) gc_qz_sexp(e->value);
  for (click_event* event : pending_events())
    for (infolist_entry* e = event->status.infolist; e != nullptr; e = e->next) gc_qz_sexp(e->value);
}

// Passing null brings back default_sender.
void set_getinfo_sender(getinfo_fn sender) { g_sender = sender; }

// The count ages the queued requests: check_irq compares it with the one stored in each request.
void note_info_draw(resource_entry* resource) { ++info_of_resource(resource)->draw_count; }

// ---- The info list ----

void indicate_info_card(daviri_flame* frame, resource_entry* resource, vector_object* object) {
  indicate_lock(frame);
  const std::uint32_t state = state_of(object);
  // Ready without information means there is nothing to show, so no card is made.
  if (state == kInfoReady && object->information == nullptr) {
    indicate_unlock(frame);
    return;
  }
  auto* card = new infolist_entry{};
  card->resource = resource;
  card->object = object;
  card->code = object->code;
  card->flags = object->flags & kSchemeMask;
  // A ready object fills its card at once. Otherwise the card waits, and an object with nothing
  // known is marked waiting although no request is sent yet; invoke_indicate does that.
  if (state == kInfoReady) {
    card->value = object->formatted;
    card->flags |= kInfoReady;
  } else {
    card->flags |= kInfoWaiting;
    if (state == kInfoNothing) set_state(object, kInfoWaiting);
  }
  // New cards go to the front, so the list runs from the newest to the oldest.
  card->next = infolists()[frame];
  infolists()[frame] = card;
  indicate_unlock(frame);
}

// The caller holds the indicate lock; clear_info is the form that takes it.
void _clear_info(daviri_flame* frame) {
  free_infolist(infolists()[frame]);
  infolists().erase(frame);
}

void clear_info(daviri_flame* frame) {
  indicate_lock(frame);
  _clear_info(frame);
  indicate_unlock(frame);
}

infolist_entry* _copy_infolist(daviri_flame* frame) {
  infolist_entry* out = nullptr;
  for (infolist_entry* e = infolists()[frame]; e != nullptr; e = e->next) {
    auto* c = new infolist_entry(*e);
    // Putting each copy in front reverses the order, so the copy starts with the oldest card. The
    // values themselves are shared with the list, not duplicated.
    c->next = out;
    out = c;
  }
  return out;
}

infolist_entry* copy_infolist(daviri_flame* frame) {
  indicate_lock(frame);
  infolist_entry* out = _copy_infolist(frame);
  indicate_unlock(frame);
  return out;
}

infolist_entry* copy_infolist_r(const infolist_entry* list) {
  infolist_entry* head = nullptr;
  // The tail pointer always refers to the last link, which keeps the order of the source, unlike
  // _copy_infolist.
  infolist_entry** tail = &head;
  for (const infolist_entry* e = list; e != nullptr; e = e->next) {
    auto* c = new infolist_entry(*e);
    c->next = nullptr;
    *tail = c;
    tail = &c->next;
  }
  return head;
}

void free_infolist(infolist_entry* list) {
  while (list != nullptr) {
    infolist_entry* next = list->next;
    delete list;
    list = next;
  }
}

void insert_indicate_info(daviri_flame* frame, resource_entry* resource, std::uint32_t code, std::uint32_t scheme,
                          qn_sexp* value) {
  // Information from data may arrive when no frame shows the resource; there is then no card to
  // fill.
  if (frame == nullptr) return;
  indicate_lock(frame);
  for (infolist_entry* e = infolists()[frame]; e != nullptr; e = e->next)
    if (e->resource == resource && e->code == code) {
      e->flags = (scheme & kSchemeMask) | kInfoReady;
      e->value = value;
      break;
    }
  indicate_unlock(frame);
}

int infolist_count(daviri_flame* frame) {
  indicate_lock(frame);
  int n = 0;
  for (infolist_entry* e = infolists()[frame]; e != nullptr; e = e->next) ++n;
  indicate_unlock(frame);
  return n;
}

// ---- Requests ----

int invoke_indicate(daviri_flame* frame, info_callback callback, void* argument) {
  indicate_lock(frame);
  // Cards that are not ready are collected under the indicate lock, and their requests queued
  // after it is released, because insert_irq takes wf_lock.
  std::vector<infolist_entry*> waiting;
  for (infolist_entry* e = infolists()[frame]; e != nullptr; e = e->next) {
    if ((e->flags & kInfoStateMask) == kInfoReady) continue;
    e->value = nullptr;
    e->callback = callback;
    e->argument = argument;
    waiting.push_back(e);
  }
  indicate_unlock(frame);
  for (infolist_entry* e : waiting) insert_irq(frame, e->resource, e->code, kInfoByClick, 0);
  // With every card ready the answer is posted at once and the result is 0; an empty list also
  // gives 0 but posts nothing. A result of -1 means that requests are under way.
  if (waiting.empty()) {
    indicate_lock(frame);
    ready_indicate(frame);
    indicate_unlock(frame);
    return 0;
  }
  return -1;
}

void request_onmap_info(daviri_flame* frame, resource_entry* resource, vector_object* object, std::int32_t layer_id) {
  // An object that is waiting or ready is not asked for again. The state is set before queueing,
  // so repeated drawing of the same label adds no second request.
  if (state_of(object) != kInfoNothing) return;
  set_state(object, kInfoWaiting);
  insert_irq(frame, resource, object->code, kInfoByLabel, layer_id);
}

void insert_irq(daviri_flame* frame, resource_entry* resource, std::uint32_t code, int kind, std::int32_t layer_id) {
  resource_info* info = info_of_resource(resource);
  if (layer_id == 0) std::fprintf(stderr, "??????????????? insert_irq\n");
  auto* r = reinterpret_cast<info_request*>(new_queue_node(sizeof(info_request)));
  r->kind = kind;
  r->code = code;
  r->resource = resource;
  r->frame = frame;
  r->layer_id = layer_id;
  r->draw_count = info->draw_count;
  r->header.key = key_text(frame_key(frame));
  wf_lock(frame);
  // Counted before the request enters the queue, since a worker may take it and lower the count as
  // soon as it is there.
  ++frame->info_requests;
  wf_unlock(frame);
  insert_queue(&info->queue, &r->header, kInsertAlways);
}

void delete_irq(std::int32_t rid, std::uint32_t code) {
  for (const auto& [resource, info] : resources()) {
    if (resource->rid != rid || resource->type != kResourceVector) continue;
    queue_node* n = delete_queue(&info->queue, &code_cond, &code, 0);
    // A request that a worker has already taken is no longer found here, and its object stays
    // waiting for the reply.
    if (n == nullptr) continue;
    auto* r = reinterpret_cast<info_request*>(n);
    // Under the indicate lock only: pictures are dropped with the frame's
    // change lock held, and that lock is not taken twice.
    indicate_lock(r->frame);
    --r->frame->info_requests;
    indicate_unlock(r->frame);
    vector_object* o = find_object(resource, code);
    // Back to nothing known, so that a later draw or click can ask for the object again.
    if (o != nullptr && state_of(o) == kInfoWaiting) set_state(o, kInfoNothing);
    free_request(r);
  }
}

int queued_info_requests(resource_entry* resource) { return check_queue(&info_of_resource(resource)->queue, nullptr, nullptr); }

int check_irq(int session, daviri_flame* frame, resource_entry* resource) {
  wf_lock(frame);
  const bool closing = frame_closing(frame);
  wf_unlock(frame);
  // The result 1 tells the worker to stop: the frame is closing, or no request worth sending was
  // taken. After a sent batch, 0 means a list came back, -1 an error or a value of the wrong type,
  // and -2 no reply.
  if (closing) return 1;
  resource_info* info = info_of_resource(resource);
  std::vector<std::uint32_t> codes;  // the last taken first
  std::vector<std::uint32_t> all;
  batch_cond cond{frame, true, 0};
  std::int32_t layer_id = 0;
  for (int taken = 0; taken < kInfoBatchCodes; ++taken) {
    queue_node* n = delete_queue(&info->queue, &take_cond, &cond, 0);
    if (n == nullptr) break;
    auto* r = reinterpret_cast<info_request*>(n);
    wf_lock(frame);
    --frame->info_requests;
    wf_unlock(frame);
    // With spiral_count 9, a request made at draw 20 is fresh at draw 30, as 30 - 9 - 2 = 19 is
    // below 20, and stale at draw 31. Signed 64-bit values are used because the left side is
    // negative for the first draws.
    const bool fresh = static_cast<std::int64_t>(info->draw_count) - spiral_count - 2 < static_cast<std::int64_t>(r->draw_count);
    if (fresh) {
      codes.insert(codes.begin(), r->code);
    } else {
      vector_object* o = find_object(resource, r->code);
      // A stale request is dropped without being sent, and its object may be asked for again.
      if (o != nullptr && state_of(o) == kInfoWaiting) set_state(o, kInfoNothing);
      all.push_back(r->code);
    }
    cond.first = false;
    // Each request taken narrows the choice of the next one in take_cond. The layer of the last
    // one is also the layer whose labels setup_info places.
    cond.last_layer = r->layer_id;
    layer_id = r->layer_id;
    free_request(r);
  }
  if (codes.empty()) {
    // Only stale requests: their cards cannot be answered any more.
    if (!all.empty()) fail_batch(frame, resource, all);
    return 1;
  }
  GcScope scope("check_irq");
  // The status is set for the time of the exchange, and each way out below replaces it, either
  // with 0 or with an error.
  set_inc_status(resource, 1);
  qn_sexp* reply = (g_sender != nullptr ? g_sender : &default_sender)(session, resource, codes.data(),
                                                                         static_cast<int>(codes.size()));
  const int type = get_type(reply);
  if (type == SEXP_PAIR) {
    set_inc_status(resource, 0);
    if (setup_info(frame, layer_id, resource, reply, static_cast<int>(codes.size())) != 0)
      _wf_set_redraw(reinterpret_cast<std::intptr_t>(frame));
    // A code the reply left out would keep its card waiting for ever: its
    // object forgets the request and its card says so.
    bool unanswered = false;
    // setup_info has made the answered objects ready, so one still waiting here was not in the
    // reply. Code 12, for example, gets a card reading "no-answer 12" with the error scheme.
    for (std::uint32_t code : codes) {
      vector_object* o = find_object(resource, code);
      if (o == nullptr || state_of(o) != kInfoWaiting) continue;
      set_state(o, kInfoNothing);
      char text[48];
      std::snprintf(text, sizeof text, "no-answer %u", code);
      insert_indicate_info(frame, resource, code, kSchemeError, text_value(text));
      unanswered = true;
    }
    // These cards were completed after setup_info had made its own check, so the list has to be
    // checked again for being complete.
    if (unanswered) {
      indicate_lock(frame);
      ready_indicate(frame);
      indicate_unlock(frame);
    }
    return 0;
  }
  // No reply at all records no error on the resource, unlike the two cases below, but the cards
  // fail in the same way.
  if (reply == nullptr) {
    set_inc_status(resource, 0);
    fail_batch(frame, resource, codes);
    return -2;
  }
  if (type == SEXP_ERROR) {
    std::fprintf(stderr, "pdbp getinfo error %s\n", style_printed(reply).c_str());
    set_inc_status_error(resource, reply);
  } else {
    set_inc_status_error(resource, error_at(nullptr, 0x80030806, "Get(pdbp)",
                                            List(n_get_string("server return invalid type data"), kListEnd)));
    std::fprintf(stderr, "pdbp GetInfo: type missmatch return\n%s\n", style_printed(reply).c_str());
  }
  fail_batch(frame, resource, codes);
  return -1;
}

// ---- Replies ----

std::uint32_t scheme_code(const l_char* name) {
  // The comparison is exact and minds upper and lower case. A missing name reads as an empty text
  // and so falls to kSchemeOther.
  const std::string s = ascii(name);
  if (s == "null") return kSchemeNull;
  if (s == "uri") return kSchemeUri;
  if (s == "html") return kSchemeHtml;
  return kSchemeOther;
}

std::string get_info_url(qn_sexp* form) {
  if (get_type(form) != SEXP_PAIR || get_type(as_pair(form)->car) != SEXP_SYMBOL) return std::string();
  // The attributes are read from the symbol at the head of the form, and the first one called uri
  // or url decides, even if its value is empty.
  for (const qn_sym_field* a = as_symbol(as_pair(form)->car)->fields; a != nullptr; a = a->next) {
    const std::string name = ascii(a->name);
    if (name == "uri" || name == "url") return ascii(a->value);
  }
  return std::string();
}

void formating_info(resource_entry* resource, vector_object* object) {
  // The schemes of the resource's meta, before its first information is
  // formatted.
  resource_info* info = info_of_resource(resource);
  // Done once per resource; the flag is set before the read.
  if (!info->schemes_read) {
    info->schemes_read = true;
    schemes_from_meta(resource);
  }
  mark_object_values(vector_store_of(resource));
  qn_sexp* form = object->information;
  const std::uint32_t scheme = object->flags & kSchemeMask;
  // Cleared first, so a label that fails to format leaves none instead of the one from earlier
  // information.
  object->onmap = nullptr;
  // The null scheme and unknown ones go through the card and label formatters, a URI becomes a
  // link, and anything else, such as HTML or an error text, is shown as it came.
  if (scheme == kSchemeNull || scheme == kSchemeOther) {
    qn_sexp* card = get_card_info(resource, form);
    // A card that fails to format keeps the error value as its content, whereas a failed label is
    // only reported and left out.
    if (get_type(card) == SEXP_ERROR) std::fprintf(stderr, "ERROR card format %s\n", style_printed(card).c_str());
    object->formatted = card;
    float resolution = 0;
    qn_sexp* onmap = get_onmap_info(resource, form, &resolution);
    if (get_type(onmap) == SEXP_ERROR) {
      std::fprintf(stderr, "ERROR onmap format %s\n", style_printed(onmap).c_str());
    } else {
      object->onmap = onmap;
      object->label_resolution = resolution;
    }
  } else if (scheme == kSchemeUri) {
    qn_sexp* second = get_type(form) == SEXP_PAIR ? item(form, 1) : nullptr;
    if (get_type(second) == SEXP_STRING) {
      // The second element of the form is both target and visible text: a form whose second
      // element is "x" becomes an A element with HREF "x" around "x".
      qn_sexp* head = replace_attribute(n_get_symbol("A"), LIT("HREF"), as_string(second)->text);
      object->formatted = List(head, second, kListEnd);
    } else {
      // The scheme itself is changed to error, which is why the callers read it from the object's
      // flags again after formatting.
      object->flags = (object->flags & ~kSchemeMask) | kSchemeError;
      object->formatted = n_get_string("format-error URI");
    }
  } else {
    object->formatted = form;
  }
  // The name comes from strdup, so it is released with free and not with d_f_ree. It stays null
  // when the form has no name attribute.
  std::free(object->information_name);
  object->information_name = nullptr;
  if (get_type(form) == SEXP_PAIR && get_type(as_pair(form)->car) == SEXP_SYMBOL) {
    const l_char* name = get_sf_attribute(as_symbol(as_pair(form)->car)->fields, LIT("name"));
    if (name != nullptr) object->information_name = strdup(ascii(name).c_str());
  }
}

int setup_info(daviri_flame* frame, std::int32_t layer_id, resource_entry* resource, qn_sexp* reply, int codes_asked) {
  int placed = 0;
  // No more elements are read than codes were asked for.
  for (const info_answer& a : read_info_reply(reply, codes_asked > 0 ? static_cast<std::size_t>(codes_asked) : 0)) {
    const std::uint32_t code = static_cast<std::uint32_t>(a.code);
    // The scheme stays an error unless the element proves complete. A faulty element still yields
    // a text, such as "format-error(scheme) 12" for code 12, so that its card is completed instead
    // of waiting on.
    std::uint32_t scheme = kSchemeError;
    qn_sexp* value = nullptr;
    char text[64];
    if (!a.has_status) {
      std::snprintf(text, sizeof text, "unknown-error %lli\n", static_cast<long long>(a.code));
      value = text_value(text);
    } else if (a.status != "ok") {
      value = text_value(a.status);
    } else if (a.information == nullptr) {
      std::snprintf(text, sizeof text, "format-error(no-info) %lli", static_cast<long long>(a.code));
      value = text_value(text);
    } else if (!a.information_has_scheme) {
      std::snprintf(text, sizeof text, "format-error(scheme) %lli", static_cast<long long>(a.code));
      value = text_value(text);
    } else {
      scheme = scheme_code(get_sf_attribute(as_symbol(as_pair(a.information)->car)->fields, LIT("scheme")));
      value = a.information;
    }
    if (!a.has_code) continue;  // no card can be named
    vector_object* o = find_object(resource, code);
    // The object may have gone while the request was under way; its card is then completed with a
    // "no-object" text.
    if (o == nullptr) {
      std::snprintf(text, sizeof text, "no-object %lli", static_cast<long long>(a.code));
      insert_indicate_info(frame, resource, code, kSchemeError, text_value(text));
      continue;
    }
    // The pin is held over formatting, label placing and filing; nothing between here and its
    // release leaves the loop.
    ++o->pins;
    info_of_resource(resource)->content |= 0x2;
    o->flags = (o->flags & ~kSchemeMask) | scheme;
    mark_object_values(vector_store_of(resource));
    o->information = value;
    formating_info(resource, o);
    i_lock_task(iom_lock);
    // Set only after formatting, and under iom_lock, because _indicate_onmap treats a ready object
    // as having its label content in place.
    set_state(o, kInfoReady);
    if ((o->flags & kLabelWanted) != 0) {
      // The wish is cleared before the attempt, so it is tried once. Position 0, 0 is passed
      // because the place comes from the placeholder left by the earlier label request.
      o->flags &= ~kLabelWanted;
      if (_indicate_onmap(frame, 0, layer_id, resource, o, 0, 0) != 0) placed = 1;
    }
    i_unlock_task(iom_lock, "setup_info");
    insert_indicate_info(frame, resource, code, o->flags & kSchemeMask, o->formatted);
    --o->pins;
  }
  if (frame != nullptr) {
    // Checked once after the whole reply, so a click on several objects is answered together.
    indicate_lock(frame);
    ready_indicate(frame);
    indicate_unlock(frame);
  }
  return placed;
}

qn_sexp* setup_info_cmd(daviri_flame* frame, std::int32_t layer_id, resource_entry* resource, std::uint32_t code,
                        qn_sexp* form) {
  // The scheme is an attribute of the form's head symbol. Without it, or without the object, an
  // error value is returned before anything is changed; null means success.
  const l_char* scheme = get_type(form) == SEXP_PAIR && get_type(as_pair(form)->car) == SEXP_SYMBOL
                             ? get_sf_attribute(as_symbol(as_pair(form)->car)->fields, LIT("scheme"))
                             : nullptr;
  if (scheme == nullptr)
    return error_at(form, kErrInvalidParameter, "information", List(n_get_string("attribute(scheme) is required"), kListEnd));
  vector_object* o = find_object(resource, code);
  if (o == nullptr)
    return error_at(form, 0x8004070c, "information",
                    List(n_get_string("no object code = "), get_integer(static_cast<std::int32_t>(code), nullptr), kListEnd));
  // The same order as in setup_info: scheme, then information, then formatting, and the ready
  // state last, under iom_lock.
  o->flags = (o->flags & ~kSchemeMask) | scheme_code(scheme);
  mark_object_values(vector_store_of(resource));
  o->information = form;
  formating_info(resource, o);
  i_lock_task(iom_lock);
  set_state(o, kInfoReady);
  if ((o->flags & kLabelWanted) != 0) {
    o->flags &= ~kLabelWanted;
    if (layer_id != 0 && frame != nullptr) _indicate_onmap(frame, 0, layer_id, resource, o, 0, 0);
  }
  i_unlock_task(iom_lock, "setup_info_cmd");
  if (frame != nullptr) insert_indicate_info(frame, resource, code, o->flags & kSchemeMask, o->formatted);
  return nullptr;
}

// ---- The answer ----

void ready_indicate(daviri_flame* frame) {
  // The caller holds the indicate lock. One waiting card is enough to put the answer off, and
  // whoever completes cards later calls this again.
  infolist_entry* list = infolists()[frame];
  if (list == nullptr) return;
  for (infolist_entry* e = list; e != nullptr; e = e->next)
    if ((e->flags & kInfoStateMask) == kInfoWaiting) return;
  bool answered = false;
  for (infolist_entry* e = list; e != nullptr && !answered; e = e->next) {
    // The first card that leads to a URL decides the whole answer. A card with the URI scheme ends
    // the search even without a usable text, in which case the click is answered with an error.
    if ((e->flags & kSchemeMask) == kSchemeUri) {
      qn_sexp* second = get_type(e->value) == SEXP_PAIR ? item(e->value, 1) : nullptr;
      if (get_type(second) == SEXP_STRING) click_info_url(frame, ascii(as_string(second)->text));
      else click_info_error(frame);
      answered = true;
      continue;
    }
    // The object is found again by its code: it may have gone since its
    // card was made.
    vector_object* object = find_object(e->resource, e->code);
    // Other cards can still carry a link, as a uri or url attribute in the object's unformatted
    // information.
    const std::string url = object != nullptr ? get_info_url(object->information) : std::string();
    if (!url.empty()) {
      click_info_url(frame, url);
      answered = true;
    }
  }
  // No card named a URL, so the cards themselves are sent, as a copy, because the list is emptied
  // next.
  if (!answered) click_infolist(frame);
  _clear_info(frame);
}

void click_info_url(daviri_flame* frame, const std::string& url) { post_click(frame, kClickReference, url, nullptr); }

void click_infolist(daviri_flame* frame) { post_click(frame, kClickInfoList, std::string(), _copy_infolist(frame)); }

void click_info_error(daviri_flame* frame) { post_click(frame, kClickError, std::string(), nullptr); }

// ---- On-map labels ----

int _indicate_onmap(daviri_flame* frame, int force, std::int32_t layer_id, resource_entry* resource,
                    vector_object* object, float x, float y) {
  // The caller holds iom_lock and holds it again on return. The result is 1 only if a label was
  // placed by this call.
  const std::uint32_t state = state_of(object);
  if (state == kInfoInvalid) {
    std::fprintf(stderr, "indicate_onmap(1)\n");
    std::abort();
  }
  if (state == kInfoWaiting) return 0;
  std::int32_t key[3];
  // Placeholder and finished label share this key, so the one can be found when the other is due.
  onmap_label_key(key, resource->rid, object->code, 0);
  if (state == kInfoNothing) {
    // A resource whose URL has no host has no server to ask; it counts as ready and goes on with
    // whatever information it already has.
    if (resource->entry_url.host == nullptr) {
      set_state(object, kInfoReady);
    } else {
      request_onmap_info(frame, resource, object, layer_id);
      // The placeholder is a rectangle without extent that remembers where the label belongs until
      // the answer arrives.
      qz_rect at{x, y, x, y};
      wf_insert_si(frame, 1, layer_id, key, &at, nullptr, 0, 0, nullptr, 0, nullptr);
      return 0;
    }
  }
  if (object->information == nullptr) return 0;
  qz_rect existing{};
  if (wf_insert_si(frame, 2, layer_id, key, &existing, nullptr, 0, 0, nullptr, 0, nullptr) != 0) {
    // A positive width means a finished label. A placeholder at 40, 30 has equal edges, so x
    // becomes 40 and y 30, replacing the position passed in. With no picture at all, only force 1
    // goes on.
    if (existing.x1 > existing.x0) return 0;  // the label is there
    x = existing.x0;
    y = existing.y0;
  } else if (force != 1) {
    return 0;
  }
  if (object->onmap == nullptr) return 0;
  // A resolution of 0 sets no limit. A label with 2.0 is left out while the object is drawn at 1.5
  // and appears from 2.0 on.
  if (object->label_resolution != 0 && object->label_resolution > object->drawn_resolution) return 0;
  // The lock is let go for a moment before the picture is built, so callers cannot count on
  // holding it through the whole call.
  i_unlock_task(iom_lock, "_indicate_onmap");
  i_lock_task(iom_lock);
  sp_string_pic picture;
  if (get_onmap_string_pic(&picture, frame, object->onmap) != 0 || picture.pieces == nullptr) {
    free_pic(&picture);
    // Content that gives no picture is forgotten, so later draws return early until the
    // information is formatted again.
    object->onmap = nullptr;
    return 0;
  }
  onmap_label_report report{object->code, object->onmap, picture.x1 - picture.x0, picture.y1 - picture.y0, false, {}};
  report.placed = place_onmap_label(frame, layer_id, resource->rid, object->code, &picture, x, y, &report.at);
  // The observer is told about labels that found no place as well; the placed field tells the two
  // apart.
  if (g_label_observer != nullptr) g_label_observer(report);
  return report.placed ? 1 : 0;
}

int indicate_onmap(daviri_flame* frame, int force, std::int32_t layer_id, resource_entry* resource,
                   vector_object* object, float x, float y) {
  // For callers that do not hold iom_lock. setup_info and setup_info_cmd already hold it and call
  // the inner function directly.
  i_lock_task(iom_lock);
  const int r = _indicate_onmap(frame, force, layer_id, resource, object, x, y);
  i_unlock_task(iom_lock, "indicate_onmap");
  return r;
}
