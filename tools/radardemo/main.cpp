// radardemo: a frame on a data server's world coordinate system with a
// real radar. Reads the query forms of a file into the radar's query
// threads and writes them back, admits the URL pairs the threads name
// (their virtual lumps) and the given pairs into the coordinate-system
// ring, and prints the ring. With --lumps it then runs lump retrieval for
// the ring's nodes and prints the lumps each node got.
//
//   radardemo --server qnp://127.0.0.1:P [--pair CRD,OBJECT]... [--lumps] QUERIES.qn
//
// "@SERVER@" in the file stands for the server's URL, and the printed
// forms and URLs write it so again. Without --pair the pairs are the
// Japan plane with a country and the local site plane with a city.
#include "tools/frame_start/frame_start.h"
#include "tools/tool_args.h"

#include "app/application.h"
#include "builtins/session/session_switch.h"
#include "host/log/log_system.h"
#include "host/stream.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/lump/lump.h"
#include "viewer/radar/lump/lump_retrieval.h"
#include "viewer/radar/query_filter.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar.h"
#include "viewer/radar/radar_matrix.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/registry/registry.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The members of a pair are the coordinate system's path and the object's path. Both are appended
// to server as they stand, so they begin with a slash and server ends without one.
struct options {
  std::string server;
  std::string queries;
  std::vector<std::pair<std::string, std::string>> pairs;
  bool lumps = false;
};

// Shared by main and the task. main's loop waits for finished, and status starts at 1 so that an
// early return which sets only finished counts as a failure.
struct demo {
  options o;
  int status = 1;
  bool finished = false;
};

// The centre is in base coordinates and the resolution in pixels per base unit. The layer and the
// radar's window are both set from these values and so describe the same view.
constexpr const char* kBase = "/world/world.crd";
constexpr int kWidth = 800, kHeight = 600;
constexpr float kCx = 137, kCy = 36, kResolution = 30;

int usage(const char* message) {
  std::fprintf(stderr, "radardemo: %s\n", message);
  std::fprintf(stderr, "usage: radardemo --server qnp://HOST:PORT [--pair CRD,OBJECT]... [--lumps] QUERIES.qn\n");
  return 2;
}

// False for an unknown option, a second file name, a pair without a comma, or a missing server or
// file. An option that lacks its value fails its own test for a next word and falls through to the
// last branch.
bool parse(int argc, char** argv, options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--lumps") {
      o->lumps = true;
    } else if (a == "--server" && i + 1 < argc) {
      o->server = argv[++i];
    } else if (a == "--pair" && i + 1 < argc) {
      const std::string v = argv[++i];
      // Only the first comma separates: "a,b,c" gives "a" and "b,c".
      const std::size_t comma = v.find(',');
      if (comma == std::string::npos) return false;
      o->pairs.emplace_back(v.substr(0, comma), v.substr(comma + 1));
    } else if (!a.empty() && a[0] != '-' && o->queries.empty()) {
      o->queries = a;
    } else {
      return false;
    }
  }
  if (o->pairs.empty()) {
    o->pairs.emplace_back("/japan/jp-tm.crd", "/vector/countries/rus.vct");
    o->pairs.emplace_back("/local/site.crd", "/vector/cities/tokyo.vct");
  }
  return !o->server.empty() && !o->queries.empty();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, as it would then be found at every
// position without end; parse refuses an empty server.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// A null text becomes an empty string, so the printing code can pass on names that a node or lump
// does not have.
std::string bytes(const l_char* text) { return text == nullptr ? std::string() : n_string(&utf8_cm, text); }
std::string bytes(const radar_text& text) { return bytes(text.c_str()); }
radar_text ltext(const std::string& s) { return radar_text(_l_string_1(&utf8_cm, s.c_str())); }

std::string printed(qn_sexp* value) {
  stream* s = s_open_string_write(&utf8_cm);
  print_sexp(s, value, 0);
  // The bytes are copied out, with their length, before the stream that holds them is closed.
  const char* text = s_get_string(s);
  std::string out(text != nullptr ? text : "", text != nullptr ? s_get_string_length(s) : 0);
  s_close(s);
  return out;
}

// The number is printed beside this label, so a code that has none here can still be told from the
// output.
const char* result_text(int result) {
  switch (result) {
    case 0: return "new node";
    case 1: return "node of the pair";
    case 2: return "node of the coordinate system";
    case -1: return "no base URL";
    case -2: return "known unusable node";
    case -3: return "known unusable coordinate system";
    case -4: return "coordinate system does not load";
    case -5: return "object does not load";
    case -6: return "geometry failed";
    case kInsertNoNode: return "no free node";
    default: return "?";
  }
}

void print_ring(demo* d, radar* r) {
  // Held over the whole walk, so that the counts in the first line and the nodes below it belong
  // to one state of the ring.
  i_lock_task(radar_lock);
  std::printf("ring: %d nodes, %d radar matrices, %d pairs dropped\n", crd_live_count(r), r->mtx_count, r->crd_dropped);
  // Entry 0 is the ring's sentinel and not a node. The walk starts behind it and ends on coming
  // back to it, so an empty ring prints no node lines.
  radar_crd* sentinel = &r->crd_ring[0];
  for (radar_crd* n = sentinel->next; n != sentinel; n = n->next) {
    int links = 0;
    for (mtx_link* l = n->mtx_links; l != nullptr; l = l->next_in_node) ++links;
    std::printf("node %s %s use %d reso %.9g limit %.9g cells %d\n",
                replace_all(bytes(n->crd_url ? *n->crd_url : radar_text()), d->o.server, "@SERVER@").c_str(),
                replace_all(bytes(n->object_url ? *n->object_url : radar_text()), d->o.server, "@SERVER@").c_str(),
                n->use, n->reso, n->limit_reso, links);
    // The two arrays run in parallel: entry k of each belongs to the same point.
    const qz_point* points = crd_points_of(r, n);
    const float* resos = crd_resos_of(r, n);
    for (int k = 0; k < kCrdPoints; ++k)
      std::printf("  point %d %.9f %.9f reso %.9g\n", k, points[k].x, points[k].y, resos[k]);
  }
  i_unlock_task(radar_lock, "radardemo");
}

// Work of lump retrieval still under way for the radar (radar_lock held).
int lump_work(radar* r) {
  // The sum mixes unlike counts, so its size means little; the caller only asks whether it is
  // zero.
  int busy = r->loading_counts.count[17] + r->loading_counts.count[18] + r->lump1_running + r->lump2_running;
  radar_crd* sentinel = &r->crd_ring[0];
  for (radar_crd* n = sentinel->next; n != sentinel; n = n->next) busy += n->lump_pending;
  return busy;
}

// Runs lump retrieval until it has nothing left to do (at most a minute)
// and prints each node's lumps.
void retrieve_and_print_lumps(demo* d, radar* r) {
  init_radar_lump();
  wakeup_retrieve_lump_task(r);
  // Starts as busy so that at least one second passes before the first verdict. The lock is taken
  // only for each look and not over the sleep, which leaves it free for other tasks. Running out
  // of rounds is no failure: a warning is printed and then whatever lumps are there.
  int busy = 1;
  for (int second = 0; second < 60 && busy != 0; ++second) {
    sleep_sec(1);
    i_lock_task(radar_lock);
    busy = lump_work(r);
    i_unlock_task(radar_lock, "radardemo");
  }
  if (busy != 0) std::fprintf(stderr, "radardemo: lump retrieval still busy after a minute\n");
  i_lock_task(radar_lock);
  int count = 0;
  // The total comes from the global list, the lines below from each node's links. A lump linked to
  // two nodes is therefore counted once and printed twice.
  for (lump* l = lump_list; l != nullptr; l = l->next) ++count;
  std::printf("lumps: %d\n", count);
  radar_crd* sentinel = &r->crd_ring[0];
  for (radar_crd* n = sentinel->next; n != sentinel; n = n->next) {
    const std::string crd = replace_all(bytes(n->crd_url ? *n->crd_url : radar_text()), d->o.server, "@SERVER@");
    if (n->lump_links == nullptr) std::printf("node %s: no lump\n", crd.c_str());
    for (lump_crd* k = n->lump_links; k != nullptr; k = k->next_in_crd) {
      const lump* l = k->the_lump;
      std::printf("node %s: lump %s path %s rect %.6f %.6f %.6f %.6f %s reso %.6g %.6g %s\n", crd.c_str(),
                  replace_all(bytes(l->name), d->o.server, "@SERVER@").c_str(), bytes(l->path).c_str(),
                  l->min_rect[0], l->min_rect[1], l->min_rect[2], l->min_rect[3], bytes(l->rect_unit).c_str(),
                  l->reso_lo, l->reso_hi, bytes(l->reso_unit).c_str());
    }
  }
  i_unlock_task(radar_lock, "radardemo");
}

// The task's body. It sets up session, base resource, frame and radar in that order, since each
// needs the one before, then feeds the query threads and the pairs to the radar. Every way out
// must set finished, or main waits until its time limit.
void run(void* argument) {
  demo* d = static_cast<demo*>(argument);
  static char prog[] = "radardemo";
  start_frame_tool(prog);
  init_radar();
  GcScope scope("radardemo");
  frame_qv_event = nullptr;
  std::ifstream in(d->o.queries);
  std::stringstream content;
  content << in.rdbuf();
  // An empty file passes: copying nothing marks content as failed, not in. The run then goes on
  // without query forms, and only the given pairs are admitted.
  if (!in) {
    std::fprintf(stderr, "radardemo: cannot read %s\n", d->o.queries.c_str());
    d->finished = true;
    return;
  }
  const int session = open_session(1);
  url_t base_url{};
  get_url2(&base_url, ltext(d->o.server + kBase).c_str());
  resource_entry* base = load_resource(session, &base_url, 0);
  free_url(&base_url);
  // The type is checked as well as the load, since the frame is laid on this resource as its
  // coordinate system.
  if (base == nullptr || base->type != kResourceCoordinate) {
    std::fprintf(stderr, "radardemo: %s%s is not a coordinate system that loads\n", d->o.server.c_str(), kBase);
    d->finished = true;
    return;
  }
  daviri_flame* frame = wf_open();
  frame_status record;
  wf_init_status(&record);
  // The flags name the fields of the record that are filled in, here the size alone.
  record.s.flags = kStatusWidth | kStatusHeight;
  record.s.width = kWidth;
  record.s.height = kHeight;
  wf_set_status(frame, &record);
  std::int32_t layer_id = 0;
  new_win_flame(&layer_id, frame, 1.0f, base, nullptr, kCx, kCy, 0.0f, kResolution);
  auto* r = static_cast<radar*>(frame->radar);
  if (r == nullptr) {
    std::fprintf(stderr, "radardemo: the frame has no radar\n");
    d->finished = true;
    return;
  }
  std::printf("frame %d on %s: radar state %d\n", frame->id, kBase, r->state);
  // The view in base coordinates, and the base URL the ring works in.
  wlock_base_url(r, "radardemo");
  // Taken inside the base URL lock and released before it; code that needs both should keep this
  // order.
  i_lock_task(radar_lock);
  _set_base_url(r, ltext(d->o.server + kBase).c_str());
  // Half the window in base units on each side of the centre: 800 / 60 is about 13.33, so x runs
  // from about 123.67 to 150.33, and 600 / 60 is 10, so y runs from 26 to 46.
  r->win_rect[0] = kCx - kWidth / (2 * kResolution);
  r->win_rect[1] = kCy - kHeight / (2 * kResolution);
  r->win_rect[2] = kCx + kWidth / (2 * kResolution);
  r->win_rect[3] = kCy + kHeight / (2 * kResolution);
  r->win_reso = kResolution;
  i_unlock_task(radar_lock, "radardemo");
  unlock_base_url(r);

  // The real URL goes in before the text is parsed, so the query threads hold addresses that can
  // be loaded. Output takes the opposite way.
  const std::string text = replace_all(content.str(), "@SERVER@", d->o.server);
  stream* s = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* data = n_init_parse(s, d->o.queries.c_str(), nullptr);
  int forms = 0, inserted = 0;
  for (qn_sexp* cell = data; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    ++forms;
    query_thread* chain = sexp_to_q_thread(car(cell));
    inserted += rc_insert_q_thread(r, chain);
    // The chain stays the caller's after the insertion and is freed here for each form.
    free_query_thread(chain);
  }
  std::printf("query forms: %d read, %d threads\n", forms, inserted);
  // This list is freed further down, after the last use of by_age, which only borrows its threads.
  query_thread* threads = rc_get_q_thread(r);
  for (query_thread* t = threads; t != nullptr; t = t->next)
    std::printf("form %s\n", replace_all(printed(q_thread_to_sexp_1(t, 2)), d->o.server, "@SERVER@").c_str());

  // The coordinate systems the threads name, then the given pairs, each
  // filed under the thread naming its coordinate system.
  // Oldest thread first.
  std::vector<query_thread*> by_age;
  // Inserting at the front reverses the list: threads 3, 2, 1 end up as 1, 2, 3.
  for (query_thread* t = threads; t != nullptr; t = t->next) by_age.insert(by_age.begin(), t);
  std::vector<std::pair<std::pair<radar_text, radar_text>, std::int32_t>> pairs;
  for (query_thread* t : by_age) {
    if ((t->flags & kQueryActive) == 0) continue;
    // The upper corner lies below the lower one, so the rectangle encloses no area.
    const float rect[4] = {0, 0, -1, -1};
    qn_sexp* lump = virtual_lump(rect, 0, q_thread_to_sexp_1(t, 0), 0);
    for (qn_sexp* p = lump; get_type(p) == SEXP_PAIR; p = cdr(p))
      pairs.push_back({{as_string(get_el(car(p), 0))->text, as_string(get_el(car(p), 1))->text}, t->id});
  }
  for (const auto& [crd, object] : d->o.pairs) {
    const radar_text crd_url = ltext(d->o.server + crd);
    // A pair whose coordinate system no thread names goes to the head of the list, the newest
    // thread, or to 0 when there are no threads.
    std::int32_t id = threads != nullptr ? threads->id : 0;
    // There is no break, so the last match wins. Given pairs join the list as they are filed, so a
    // later one with the same coordinate system finds the id of the earlier.
    for (const auto& p : pairs)
      if (p.first.first == crd_url) id = p.second;
    pairs.push_back({{crd_url, ltext(d->o.server + object)}, id});
  }
  for (const auto& p : pairs) {
    // A refused pair is only reported. The others are still tried, and the exit status stays 0.
    const int result = _insert_radar_url(r, p.second, session, p.first.first.c_str(), p.first.second.c_str());
    std::printf("admit %s %s (thread %d): %d %s\n",
                replace_all(bytes(p.first.first), d->o.server, "@SERVER@").c_str(),
                replace_all(bytes(p.first.second), d->o.server, "@SERVER@").c_str(), p.second, result,
                result_text(result));
  }
  free_query_thread(threads);
  print_ring(d, r);
  if (d->o.lumps) retrieve_and_print_lumps(d, r);
  close_session(session);
  wf_close(frame);
  d->status = 0;
  // Comes before finished, because main may return, and the process end, as soon as that is set.
  drain_log();
  d->finished = true;
}

}  // namespace

int main(int argc, char** argv) {
  // Lives in main's frame while the task works through a pointer to it, so the task must not touch
  // it after setting finished.
  demo d;
  if (!parse(argc, argv, &d.o)) return usage("bad or missing arguments");
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(&run, &d, 3, "radardemo");
  // Ten minutes at most, which leaves room for the minute lump retrieval may take. Past the limit
  // the exit status is 1.
  loop.run_until([&] { return d.finished; }, static_cast<platform::Nanos>(600 * 1e9));
  std::fflush(stdout);
  return d.finished ? d.status : 1;
}
