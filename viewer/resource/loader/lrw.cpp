// Load requests: making and freeing them, the first list, ending them and
// asking their state.
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/server_key.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "store/control/rcache.h"
#include "store/control/rcache_task.h"
#include "viewer/resource/loader/loader_internal.h"
#include "viewer/resource/units/unit.h"

#include <cstring>
#include <string>
#include <unordered_map>

// Makes and frees load requests, keeps a record of those under way, and hands a request's ending
// to whoever waits for it. first_list and its index change together, so a later request for the
// same kind and URL finds the first and joins it. The index key is made again from the URL and
// kind at removal, so neither may change while a request is listed. Ending goes through end_common
// with res_lock held: state and entry are set first, then sleepers and joined requests are woken.
// The list holds bare pointers, so a listed request must end through _res_end_op before it is
// freed.
LOAD_RESOURCE_WORK* first_list = nullptr;

namespace {

int live_requests = 0;

// The first list by kind and URL, so that a list of many requests is
// joined in time linear in its length: a request's URL text is made once
// for the index, not once per request it is compared with. Holds exactly
// the requests of first_list (one per kind and URL).
std::unordered_map<std::u32string, LOAD_RESOURCE_WORK*>& first_index() {
  static auto* index = new std::unordered_map<std::u32string, LOAD_RESOURCE_WORK*>();
  return *index;
}

// The kind goes in front as one character, so a URL loaded as both kinds has two separate keys:
// kind 1 with "ab" gives the three characters 1, 'a', 'b'.
std::u32string first_key(const std::u32string& url, int kind) {
  std::u32string key(1, static_cast<char32_t>(kind));
  return key.append(url);
}

bool ends_with(const l_char* file, const char* suffix) {
  if (file == nullptr) return false;
  int n = l_strlen(file);
  int m = static_cast<int>(std::strlen(suffix));
  if (n < m) return false;
  for (int i = 0; i < m; ++i)
    if (file[n - m + i] != static_cast<unsigned char>(suffix[i])) return false;
  return true;
}

}  // namespace

std::u32string url_record_text(const url_t* url) {
  std::u32string out;
  if (url == nullptr || url->scheme == nullptr) return out;
  const l_char* text = get_url_str2(url);
  if (text == nullptr) return out;
  for (const l_char* p = text; *p != 0; ++p) out += static_cast<char32_t>(*p);
  return out;
}

std::u32string lrw_url_text(const LOAD_RESOURCE_WORK* request) { return url_record_text(&request->url); }

void lock_res() { i_lock_task(res_lock); }
void unlock_res() { i_unlock_task(res_lock, "res_lock"); }
// The lock is free during the sleep, so what the caller read before may have changed; it must test
// its condition again afterwards.
void sleep_res(const void* channel) {
  i_sleep_task(channel, res_lock);
  i_lock_task(res_lock);
}

LOAD_RESOURCE_WORK* new_lrw(LOAD_RESOURCE_WORK* list) {
  auto* request = lrw_of(new_queue_node(sizeof(LOAD_RESOURCE_WORK)));
  request->state = kLrwMade;
  request->next = list;
  ++live_requests;
  return request;
}

// The request owns the key: the old one is freed here, the last one in free_lrw.
void set_lrw_key(LOAD_RESOURCE_WORK* request, const url_t* url) {
  if (request->node.key != nullptr) d_f_ree(request->node.key);
  request->node.key = get_server_key(url, nullptr);
}

// Frees the URL, target and key along with the request, but not the entry, which callers go on
// using. Nothing is unlinked here, so no list, queue or joined chain may still lead to the
// request.
void free_lrw(LOAD_RESOURCE_WORK* request) {
  free_url(&request->url);
  if (request->target != nullptr) d_f_ree(request->target);
  if (request->node.key != nullptr) d_f_ree(request->node.key);
  d_f_ree(request);
  --live_requests;
}

int lrw_live_count() { return live_requests; }

void free_lrw_req_next(LOAD_RESOURCE_WORK* list) {
  while (list != nullptr) {
    LOAD_RESOURCE_WORK* next = list->next;
    free_lrw(list);
    list = next;
  }
}

void free_lrw_que_next(LOAD_RESOURCE_WORK* batch) {
  while (batch != nullptr) {
    LOAD_RESOURCE_WORK* next = batch->batch;
    free_lrw(batch);
    batch = next;
  }
}

// Smaller numbers are served first: "a.crd" gets 0, while "a.txt" or a missing file part gets 2.
// The comparison is case-sensitive.
int get_que_pri(const url_t* url) {
  const l_char* file = url->file;
  if (ends_with(file, ".crd") || ends_with(file, ".vct") || ends_with(file, ".lst")) return 0;
  return 2;
}

// Requests that failed or are still loading are skipped, so null can also mean "listed but not
// done".
resource_entry* get_lrw(LOAD_RESOURCE_WORK* list, const url_t* url) {
  std::u32string wanted = url_record_text(url);
  for (LOAD_RESOURCE_WORK* r = list; r != nullptr; r = r->next) {
    if (r->state != kLrwDone) continue;
    // With an empty wanted URL the first finished request decides: its entry is the answer only if
    // it has no scheme either.
    if (wanted.empty() && r->url.scheme != nullptr) return nullptr;
    if (lrw_url_text(r) == wanted) return r->entry;
  }
  return nullptr;
}

// ---- First list ----

LOAD_RESOURCE_WORK* _search_first_list(const std::u32string& url, int kind) {
  const auto found = first_index().find(first_key(url, kind));
  return found != first_index().end() ? found->second : nullptr;
}

void _insert_first_list(LOAD_RESOURCE_WORK* request) {
  request->first_link = first_list;
  first_list = request;
  // This replaces an index entry with the same key, so search and insertion belong under one hold
  // of res_lock.
  first_index()[first_key(lrw_url_text(request), request->kind)] = request;
}

namespace {

void delete_first_list(LOAD_RESOURCE_WORK* request) {
  LOAD_RESOURCE_WORK** link = &first_list;
  while (*link != nullptr && *link != request) link = &(*link)->first_link;
  if (*link == nullptr) er_panic("_delete_first_list");
  *link = request->first_link;
  request->first_link = nullptr;
  const auto indexed = first_index().find(first_key(lrw_url_text(request), request->kind));
  // The index may name another request with the same key by now; that one must stay findable.
  if (indexed != first_index().end() && indexed->second == request) first_index().erase(indexed);
}

// Needs res_lock held, so that no waiter sees the new state without its entry. Joined requests get
// the same code and entry but are not freed; their owners do that.
void end_common(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry, bool failed_flags) {
  request->state = code;
  request->entry = entry;
  if (code < 0 && request->url.scheme != nullptr) purge_rcache(lrw_url_text(request));
  if (entry != nullptr) {
    // Set on failure too: this flag says the load is over, not that it succeeded.
    entry->flags |= kEntryLoadEnded;
    if (code < 0 && failed_flags) entry->flags |= kEntryLoadFailed;
    wakeup_task(entry);
    rcache_invoke();
  }
  if (request->wake != nullptr) wakeup_task(request->wake);
  for (LOAD_RESOURCE_WORK* j = request->first_joined; j != nullptr;) {
    // Read first, because the link is cleared below.
    LOAD_RESOURCE_WORK* next = j->next_joined;
    j->state = code;
    j->entry = entry;
    j->next_joined = nullptr;
    if (j->wake != nullptr) wakeup_task(j->wake);
    j = next;
  }
  request->first_joined = nullptr;
  // A reply worker may hold a map for this request's URL.
  wake_reply_stage();
}

}  // namespace

void _res_end_op(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry) {
  end_common(request, code, entry, true);
  // Still under the same hold of res_lock, so nobody can join between the wake-ups and the
  // removal. Panics if the request was never listed.
  delete_first_list(request);
}

void res_end_op(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry) {
  lock_res();
  _res_end_op(request, code, entry);
  unlock_res();
}

// Leaves first_list alone and never sets kEntryLoadFailed, even for a negative code.
void _res_end_op_2(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry) {
  end_common(request, code, entry, false);
}

void set_lrw_err(LOAD_RESOURCE_WORK* request, int code) {
  lock_res();
  _res_end_op_2(request, code, request->entry);
  unlock_res();
}

// Answers 0 when the state is one of those listed and the masked flags equal value, else -1. With
// value 0 and mask 0 only the state counts, and that is the one form a request without an entry
// can pass.
int check_lrw_status(LOAD_RESOURCE_WORK* request, const std::int32_t* states, int count,
                     std::uint32_t value, std::uint32_t mask) {
  lock_res();
  int answer = -1;
  bool listed = false;
  for (int i = 0; i < count; ++i)
    if (request->state == states[i]) listed = true;
  if (listed) {
    if (request->entry != nullptr)
      answer = (request->entry->flags & mask) == value ? 0 : -1;
    else
      answer = value == 0 && mask == 0 ? 0 : -1;
  }
  unlock_res();
  return answer;
}

int resource_check(const l_char* url_text, int kind) {
  url_t url{};
  if (get_url2(&url, url_text) != 0) {
    free_url(&url);
    return 0;
  }
  std::u32string text = url_record_text(&url);
  int answer = 0;
  lock_res();
  // An entry decides before first_list is asked, and the kind plays no part then. An error status
  // gives 5 even when the load has ended.
  resource_entry* entry = _search_resource_by_entry(&url);
  if (entry != nullptr) {
    if (entry->initial_status == kStatusError)
      answer = 5;
    else if ((entry->flags & kEntryLoadEnded) != 0)
      answer = 4;
    else
      answer = 1;
  } else if (_search_first_list(text, kind) != nullptr) {
    answer = 1;
  } else if (kind == 1 && loader_unit_known(text)) {
    answer = 4;
  }
  unlock_res();
  free_url(&url);
  return answer;
}

bool loader_unit_known(const std::u32string& url) {
  std::basic_string<l_char> text(url.begin(), url.end());
  c_unit* unit = search_c_unit(text.c_str());
  return unit != nullptr && unit->base_url != nullptr;
}
