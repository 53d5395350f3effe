// Query threads of a radar: the records, their order and copies, ids
// shared by all radars, and insert, delete, set and replace with their
// condition events.
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/radar_matrix.h"

#include "runtime/queues/tick.h"
#include "runtime/system/panic.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Keeps the list of query threads that says what a radar loads, and lets callers add, remove,
// alter and read them. The list hangs off qt_list with the newest entry first and is guarded by
// radar_lock: the rc_ functions take the lock, while their underscore helpers expect it to be
// held. A change edits the list first, then flags a reload and wakes the loading task, and only
// then raises condition events from notes gathered on the way. Chains handed out are copies that
// the caller owns.
std::int32_t q_thread_id = 0;

namespace {

// An unset text sorts before a set one and two unset texts are equal, so an unset text and an
// empty one still count as different.
int cmp_text(const std::optional<radar_text>& a, const std::optional<radar_text>& b) {
  if (!a && !b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  return a->compare(*b) < 0 ? -1 : (a->compare(*b) > 0 ? 1 : 0);
}

// valid_qz_time answers 0 for a usable time, hence the comparison with 0. Invalid times sort first
// and equal one another whatever they hold.
int cmp_time(const qz_time& a, const qz_time& b) {
  const bool sa = valid_qz_time(&a) == 0, sb = valid_qz_time(&b) == 0;
  if (!sa && !sb) return 0;
  if (!sa) return -1;
  if (!sb) return 1;
  return cmp_qz_time(&a, &b);
}

// Runs under radar_lock. The reload flag stays set even if the radar is not running yet, in which
// case _wakeup_loading_task returns without waking anything.
void wake_after_change(radar* r) {
  r->flags |= kRadarReloadQuery;
  r->hold = 1;
  _wakeup_loading_task(r);
}

// Raises the noted events in order; each releases radar_lock around its
// call, so the notes are copies that do not point into the list.
void raise_events(radar* r, std::vector<query_thread>& notes) {
  for (query_thread& note : notes) _call_condition_event(r, &note);
}

}  // namespace

void free_query_thread(query_thread* chain) {
  while (chain != nullptr) {
    query_thread* next = chain->next;
    delete chain;
    chain = next;
  }
}

// Copies every field, id and mask included, except next, so dst stays linked in its own chain.
void duplicate_q_thread(query_thread* dst, const query_thread* src) {
  query_thread* keep = dst->next;
  *dst = *src;
  dst->next = keep;
}

// Overlays src on dst: flags are always taken, but a text or time only when src has one, so dst
// otherwise keeps its own. The id, mask and next of dst are left alone.
void _copy_q_thread(query_thread* dst, const query_thread* src) {
  dst->flags = src->flags;
  if (src->title) dst->title = src->title;
  if (src->url) dst->url = src->url;
  if (src->property) dst->property = src->property;
  if (valid_qz_time(&src->start) == 0) dst->start = src->start;
  if (valid_qz_time(&src->end) == 0) dst->end = src->end;
}

// The first differing field decides. The id, flags and mask take no part, so records that differ
// only in those count as the same thread.
int _cmp_q_thread(const query_thread* a, const query_thread* b) {
  int c = cmp_text(a->title, b->title);
  if (c == 0) c = cmp_text(a->url, b->url);
  if (c == 0) c = cmp_text(a->property, b->property);
  if (c == 0) c = cmp_time(a->start, b->start);
  if (c == 0) c = cmp_time(a->end, b->end);
  return c;
}

radar_qt* _search_q_thread(radar* r, std::int32_t id) {
  for (radar_qt* e = r->qt_list; e != nullptr; e = e->next)
    if (e->thread->id == id) return e;
  return nullptr;
}

radar_qt* _search_q_thread_by_content(radar* r, const query_thread* record) {
  for (radar_qt* e = r->qt_list; e != nullptr; e = e->next)
    if (_cmp_q_thread(e->thread, record) == 0) return e;
  return nullptr;
}

std::int32_t _get_new_id(radar* r) {
  // Ids in use are at most the radar's threads, so the search ends.
  do {
    // Wraps to 1 before the increment could overflow: 0 gives 1, 5 gives 6, 0x7FFFFFFF gives 1.
    // Zero is thus never handed out, which the zero-terminated id arrays rely on, nor is a
    // negative id, which rc_delete_q_thread takes to mean all threads.
    q_thread_id = q_thread_id >= 0x7FFFFFFF || q_thread_id < 0 ? 1 : q_thread_id + 1;
  } while (_search_q_thread(r, q_thread_id) != nullptr);
  return q_thread_id;
}

radar_qt* _new_q_thread(radar* r, const query_thread* content) {
  auto* entry = new radar_qt;
  entry->thread = new query_thread;
  entry->thread->flags = kQueryActive;
  _copy_q_thread(entry->thread, content);
  entry->thread->id = _get_new_id(r);
  entry->next = r->qt_list;
  r->qt_list = entry;
  return entry;
}

// Frees from entry to the end of the list, or just entry when single is set. It does not unlink
// anything, so the caller must take the entry out or reset the list head itself. With a null r the
// matrices are not freed.
void _free_query_thread_list(radar* r, radar_qt* entry, int single) {
  while (entry != nullptr) {
    radar_qt* next = entry->next;
    if (r != nullptr && entry->matrix != nullptr) _free_radar_matrix(r, entry->matrix);
    entry->matrix = nullptr;
    entry->fit_rect[0] = entry->fit_rect[1] = 0;
    entry->fit_rect[2] = entry->fit_rect[3] = -1;
    delete entry->thread;
    delete entry;
    if (single) break;
    entry = next;
  }
}

int _delete_q_thread(radar* r, std::int32_t id) {
  // Walking the address of each link lets the first entry be unlinked in the same way as a later
  // one.
  for (radar_qt** link = &r->qt_list; *link != nullptr; link = &(*link)->next)
    if ((*link)->thread->id == id) {
      radar_qt* entry = *link;
      *link = entry->next;
      _free_query_thread_list(r, entry, 1);
      return 0;
    }
  return -1;
}

namespace {

int delete_all(radar* r) {
  int n = 0;
  for (radar_qt* e = r->qt_list; e != nullptr; e = e->next) ++n;
  _free_query_thread_list(r, r->qt_list, 0);
  r->qt_list = nullptr;
  return n;
}

// Writes the id of the matching or new thread back into each record of the caller's chain. Known
// content is counted but gets no note: two equal records put into an empty list give a count of 2,
// one thread, one note and the same id in both.
int insert_chain(radar* r, query_thread* chain, std::vector<query_thread>& notes) {
  int count = 0;
  for (query_thread* q = chain; q != nullptr; q = q->next) {
    ++count;
    radar_qt* found = _search_q_thread_by_content(r, q);
    if (found == nullptr) {
      found = _new_q_thread(r, q);
      query_thread note;
      note.id = found->thread->id;
      notes.push_back(note);
    }
    q->id = found->thread->id;
  }
  return count;
}

}  // namespace

int _rc_insert_q_thread(radar* r, query_thread* chain) {
  std::vector<query_thread> notes;
  const int count = insert_chain(r, chain, notes);
  if (count == 0) return 0;
  wake_after_change(r);
  raise_events(r, notes);
  return count;
}

int rc_insert_q_thread(radar* r, query_thread* chain) {
  i_lock_task(radar_lock);
  const int count = _rc_insert_q_thread(r, chain);
  i_unlock_task(radar_lock, "rc_insert_q_thread");
  return count;
}

// A negative id deletes every thread and returns how many there were, while another id returns 1,
// or -1 if it is unknown. Without a deletion there is neither wake-up nor event; deleting all
// raises a single event that carries the negative id.
int rc_delete_q_thread(radar* r, std::int32_t id) {
  i_lock_task(radar_lock);
  int result;
  if (id >= 0)
    result = _delete_q_thread(r, id) == 0 ? 1 : -1;
  else
    result = delete_all(r);
  if (result > 0) {
    wake_after_change(r);
    query_thread note;
    note.id = id;
    _call_condition_event(r, &note);
  }
  i_unlock_task(radar_lock, "rc_delete_q_thread");
  return result;
}

int rc_set_q_thread(radar* r, query_thread* chain) {
  i_lock_task(radar_lock);
  int count = 0;
  bool flag_change = false;
  std::vector<query_thread> notes;
  for (query_thread* q = chain; q != nullptr; q = q->next) {
    radar_qt* entry = _search_q_thread(r, q->id);
    if (entry == nullptr) continue;
    query_thread* t = entry->thread;
    if (q->mask != 0) {
      // Only the bits under the mask count. With flags 1, a request of flags 0 and mask 1 gives (1
      // ^ 0) & 1 = 1, so bit 0 is cleared; repeating the request gives 0 and is skipped without an
      // event.
      if (((t->flags ^ q->flags) & q->mask) == 0) continue;
      t->flags = (t->flags & ~q->mask) | (q->flags & q->mask);
      query_thread note;
      note.id = t->id;
      note.flags = t->flags;
      note.mask = q->mask;
      notes.push_back(note);
      flag_change = true;
      ++count;
    } else if (_cmp_q_thread(t, q) != 0) {
      const std::int32_t id = t->id;
      duplicate_q_thread(t, q);
      t->id = id;
      t->mask = 0;
      // The cells were loaded for the old content, so they are emptied when title, url, property
      // or times change.
      if (entry->matrix != nullptr) _empty_radar_matrix(entry->matrix, 1);
      query_thread note;
      note.id = id;
      notes.push_back(note);
      ++count;
    }
  }
  if (count > 0) {
    wake_after_change(r);
    if (flag_change) {
      r->flags |= kRadarForcedPass;
      r->flags &= static_cast<std::uint8_t>(~kRadarCurrentLayer);
      _wakeup_win_manage(r);
    }
    // Raised after the walk over the list is done, because the lock is released during each call
    // and the list may change meanwhile.
    raise_events(r, notes);
  }
  i_unlock_task(radar_lock, "rc_set_q_thread");
  return count;
}

// The old threads go first, so even unchanged content gets a new entry and id. Events are raised
// for the inserted threads only. Returns the number of records inserted, or 1 if threads were only
// deleted: three threads replaced by a null chain give 1.
int rc_replace_q_thread(radar* r, query_thread* chain) {
  i_lock_task(radar_lock);
  const int deleted = delete_all(r);
  std::vector<query_thread> notes;
  const int inserted = insert_chain(r, chain, notes);
  if (deleted > 0 || inserted > 0) wake_after_change(r);
  raise_events(r, notes);
  i_unlock_task(radar_lock, "rc_replace_q_thread");
  return inserted > 0 ? inserted : (deleted > 0 ? 1 : 0);
}

query_thread* _get_q_thread(radar* r) {
  query_thread* head = nullptr;
  query_thread** tail = &head;
  for (radar_qt* e = r->qt_list; e != nullptr; e = e->next) {
    auto* copy = new query_thread;
    // The copy's own null next survives the duplication, so the chain stays terminated after every
    // step.
    duplicate_q_thread(copy, e->thread);
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

query_thread* rc_get_q_thread(radar* r) {
  i_lock_task(radar_lock);
  query_thread* chain = _get_q_thread(r);
  i_unlock_task(radar_lock, "rc_get_q_thread");
  return chain;
}

std::int32_t* _get_valid_qt_id_list(radar* r) {
  std::int32_t* ids = nullptr;
  for (radar_qt* e = r->qt_list; e != nullptr; e = e->next)
    if ((e->thread->flags & kQueryActive) != 0) ids = insert_q_thread_id(ids, e->thread->id);
  return ids;
}

std::int32_t* get_valid_qt_id_list(radar* r) {
  i_lock_task(radar_lock);
  std::int32_t* ids = _get_valid_qt_id_list(r);
  i_unlock_task(radar_lock, "get_valid_qt_id_list");
  return ids;
}

// Treats the array as a zero-terminated set: adding 7 to {3, 5, 0} finds n = 2, grows to 4 slots
// and gives {3, 5, 7, 0}. A null array starts a new one. The old pointer may be stale afterwards,
// so callers must keep the returned one.
std::int32_t* insert_q_thread_id(std::int32_t* array, std::int32_t id) {
  int n = 0;
  if (array != nullptr)
    for (; array[n] != 0; ++n)
      if (array[n] == id) return array;
  auto* grown = static_cast<std::int32_t*>(std::realloc(array, sizeof(std::int32_t) * (n + 2)));
  if (grown == nullptr) er_panic("insert_q_thread_id");
  grown[n] = id;
  grown[n + 1] = 0;
  return grown;
}

void** insert_q_thread_list_ptr(void** array, void* pointer) {
  int n = 0;
  if (array != nullptr)
    for (; array[n] != nullptr; ++n)
      if (array[n] == pointer) return array;
  auto* grown = static_cast<void**>(std::realloc(static_cast<void*>(array), sizeof(void*) * (n + 2)));
  if (grown == nullptr) er_panic("insert_q_thread_list_ptr");
  grown[n] = pointer;
  grown[n + 1] = nullptr;
  return grown;
}

void free_q_thread_array(void* array) { std::free(array); }

// ---- Triggers ----

void query_trigger(radar* r, std::int32_t drop_links) {
  // The task exclusion is the outer lock and radar_lock the inner one; they are released in
  // reverse order.
  rc_task_lock(r, kTaskQueryTrigger);
  i_lock_task(radar_lock);
  _empty_radar_matrix_in_query(r, drop_links);
  wake_after_change(r);
  i_unlock_task(radar_lock, "query_trigger");
  rc_task_unlock(r, kTaskQueryTrigger);
}

void _query_trigger(radar* r, std::int32_t drop_links) {
  i_lock_task(radar_lock);
  _empty_radar_matrix_in_query(r, drop_links);
  wake_after_change(r);
  i_unlock_task(radar_lock, "_query_trigger");
}

// Asks for a reload but leaves the loaded matrices as they are, unlike query_trigger.
void query_trigger2(radar* r) {
  rc_task_lock(r, kTaskQueryTrigger);
  i_lock_task(radar_lock);
  wake_after_change(r);
  i_unlock_task(radar_lock, "query_trigger2");
  rc_task_unlock(r, kTaskQueryTrigger);
}

void trigger_tick(std::intptr_t radar_argument) { query_trigger(reinterpret_cast<radar*>(radar_argument), 0); }
