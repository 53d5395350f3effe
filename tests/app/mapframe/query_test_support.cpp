/*
 * Plays the radar's part for a query list and gives the tests short ways to fill the list and read
 * it back. A request from the list lands in RadarFrame, which logs it as a string, changes its own
 * threads and reports the change through the callback that the list registered. While events are
 * held, the reports wait in a queue until release_events. The list adds and removes rows from
 * these reports, so a test can compare the log, the frame's threads and the rows separately.
 */
#include "tests/app/mapframe/query_test_support.h"

#include "app/mapframe/query/vobj_query_list.h"
#include "lang/heap/gc.h"
#include "tests/app/mapframe/flame_test_support.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/clipboard/clipboard.h"
#include "toolkit/image/vimage.h"
#include "viewer/radar/query_thread.h"

namespace query_test {

namespace {

// Widens one byte to one character without decoding, so it suits ASCII text.
radar_text ltext(const std::string& ascii) { return radar_text(ascii.begin(), ascii.end()); }

// Keeps a pointer to the next link to be filled, so the first thread needs no special case and the
// order is kept. Links inside the source threads are cleared. An empty vector gives null.
query_thread* chain_of(const std::vector<query_thread>& threads) {
  query_thread* head = nullptr;
  query_thread** tail = &head;
  for (const query_thread& t : threads) {
    *tail = new query_thread(t);
    (*tail)->next = nullptr;
    tail = &(*tail)->next;
  }
  return head;
}

// Walks the children depth first and stops at a static text, so the labels come out in the order
// of the tree.
void collect(const VObject* object, std::vector<std::string>* out) {
  if (object->get_type() == VT_STATIC_TEXT) {
    out->push_back(utf8(object->descriptor));
    return;
  }
  for (VObjectList* c = object->children; c != nullptr; c = c->next) collect(c->object, out);
}

}  // namespace

// Anything outside ASCII becomes one '?' per character, so no real encoding takes place. Null
// gives an empty string.
std::string utf8(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

VExError RadarFrame::get_radar_status(VqzFlameRadarStatus* out, std::uint32_t flags) {
  if (flags & kRadarGetQuery) out->query_list = chain_of(threads);
  return {};
}

// The callback gets a private copy with its link cleared, so it sees one change and cannot alter
// the frame's own thread. Held changes are queued before the callback is looked at, so the handler
// set at release time receives them.
void RadarFrame::raise(const query_thread& change) {
  if (hold_events) {
    held_.push_back(change);
    return;
  }
  if (callback_ == nullptr) return;
  query_thread copy = change;
  copy.next = nullptr;
  callback_(&copy, data_);
}

void RadarFrame::release_events() {
  // Must be cleared first, or raise() would put each event straight back into the queue.
  hold_events = false;
  std::vector<query_thread> events;
  events.swap(held_);
  for (const query_thread& e : events) raise(e);
}

void RadarFrame::add(const query_thread& t) {
  query_thread made = t;
  made.next = nullptr;
  // A mask of 0 marks the report as a full copy. Any other value would make the list read it as a
  // flag change.
  made.mask = 0;
  if (made.id == 0) made.id = next_id++;
  threads.push_back(made);
  raise(made);
}

// Compares the beginning of each call, so "insert" also counts "insert 0", and "delete 10" would
// count "delete 100" as well.
int RadarFrame::count(const std::string& head) const {
  int n = 0;
  for (const std::string& c : calls) n += c.rfind(head, 0) == 0;
  return n;
}

VExError RadarFrame::set_radar_status(VqzFlameRadarStatus* in, std::uint32_t flags) {
  if (flags & kRadarDeleteQuery) {
    // Logged before the search, so a request for an unknown id still shows in the calls, though
    // nothing is raised for it.
    calls.push_back("delete " + std::to_string(in->delete_id));
    for (auto it = threads.begin(); it != threads.end(); ++it)
      if (it->id == in->delete_id) {
        threads.erase(it);
        query_thread gone;
        gone.id = in->delete_id;
        raise(gone);
        break;
      }
  }
  // Sets before inserts, as the frame does.
  if (flags & kRadarSetQuery)
    for (const query_thread* t = in->set_list; t != nullptr; t = t->next) {
      calls.push_back("set " + std::to_string(t->id) +
                      (t->mask != 0 ? " mask " + std::to_string(t->mask) + " flags " + std::to_string(t->flags) : ""));
      for (query_thread& mine : threads) {
        if (mine.id != t->id) continue;
        if (t->mask != 0) {
          // Takes the masked bits from the request and the others from the stored thread. With
          // stored flags 1, mask 1 and requested flags 0 this is (1 & ~1) | (0 & 1) = 0.
          mine.flags = (mine.flags & ~t->mask) | (t->flags & t->mask);
          query_thread note;
          note.id = t->id;
          note.flags = t->flags;
          note.mask = t->mask;
          raise(note);
        } else {
          query_thread keep = *t;
          keep.next = nullptr;
          mine = keep;
          raise(mine);
        }
      }
    }
  if (flags & kRadarInsertQuery)
    for (const query_thread* t = in->insert_list; t != nullptr; t = t->next) {
      calls.push_back("insert " + std::to_string(t->id));
      query_thread made = *t;
      // The log has kept the requested id. Clearing it here makes add() hand out a new one
      // whatever the request said.
      made.id = 0;
      add(made);
    }
  if (flags & kRadarConditionEvent) {
    callback_ = in->condition_callback;
    data_ = in->condition_data;
    calls.push_back(callback_ != nullptr ? "condition on" : "condition off");
  }
  return {};
}

// The creators and the clipboard are started before the body, inside the task, because the body
// makes lists and uses the clipboard at once.
bool run(const std::function<void()>& body) {
  return flame_test::run([&] {
    init_query_list_creators();
    init_clipboard();
    body();
  });
}

VqzQueryIndicate* make_list(bool eyes, VObject** window_out) {
  VWindow* window = toolkit_qt_test::new_window();
  if (window_out != nullptr) *window_out = window;
  _VqzQueryIndicateStatus st;
  std::uint32_t flags = 0;
  if (eyes) {
    VImage* picture = v_image_new(16, 8, 32);
    v_image_draw_start(picture, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) picture->pixels[std::size_t(y) * picture->row_length + x] = x < 8 ? 0xFF00FF00 : 0xFFFF0000;
    v_image_draw_end(picture);
    st.eye_picture = picture;
    // Right and bottom edges are exclusive: the 16 pixels of width are split at 8, which gives two
    // 8 x 8 pictures without overlap.
    st.eye_rect[0] = {0, 0, 8, 8};
    st.eye_rect[1] = {8, 0, 16, 8};
    flags |= kQindEyePicture;
  }
  // The record points at st, so the status can be freed only after the list has been created.
  VqzQueryIndicateCreate record{&st, flags};
  auto* list = static_cast<VqzQueryIndicate*>(
      toolkit_qt_test::create(&VqzQueryIndicate::internal_new, VT_QZ_QUERY_INDICATE, window, &record));
  free_VqzQueryIndicateStatus(&st);
  return list;
}

query_thread url_thread(const std::string& url, const std::string& title, std::int32_t id) {
  query_thread t;
  t.id = id;
  t.flags = kQueryActive;
  t.url = ltext(url);
  if (!title.empty()) t.title = ltext(title);
  return t;
}

query_thread property_thread(const std::string& property, const std::string& title, std::int32_t id) {
  query_thread t;
  t.id = id;
  t.flags = kQueryActive;
  t.property = ltext(property);
  if (!title.empty()) t.title = ltext(title);
  return t;
}

void insert(VqzQueryIndicate* list, const std::vector<query_thread>& threads) {
  _VqzQueryIndicateStatus st;
  st.set = chain_of(threads);
  list->set_queryindicate_status(&st, kQindSetThreads);
  free_VqzQueryIndicateStatus(&st);
}

std::vector<std::int32_t> ids(VqzQueryIndicate* list) {
  std::vector<std::int32_t> out;
  // The list's lock is held for the whole walk, so the row chain cannot change halfway.
  list->vm_lock();
  for (qind_thread* r = list->work()->rows; r != nullptr; r = r->next) out.push_back(r->thread->id);
  list->vm_unlock();
  return out;
}

// A missing row or column gives an empty vector, so a comparison in a test fails instead of
// reading through null.
std::vector<std::string> texts(const qind_thread* row) {
  std::vector<std::string> out;
  if (row != nullptr && row->text_column != nullptr) collect(row->text_column, &out);
  return out;
}

qind_thread* row_at(VqzQueryIndicate* list, int index) {
  qind_thread* r = list->work()->rows;
  for (int i = 0; r != nullptr && i < index; ++i) r = r->next;
  return r;
}

}  // namespace query_test
