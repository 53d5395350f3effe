/*
 * Hands out styles by URL and formats cards and map labels with them. A search for an unknown URL
 * adds an unfetched entry and wakes the loader task, which fetches it without the lock, stores the
 * outcome under style_lock and wakes the sleepers on that entry. Searchers then hold the entry
 * through its handed count until release_style_file, which keeps eviction off it while its value
 * is in use. Styles set by the builtin enter the same tree already defined and are not fetched.
 * init_style has to run first, since it creates the lock and the loader.
 */
#include "viewer/radar/style/style_cache.h"

#include "builtins/session/session_switch.h"
#include "host/session/session_qnp.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"
#include "viewer/radar/style/style_format.h"

#include <cstdio>
#include <map>
#include <string>

SEM* style_lock = nullptr;
// Linked to itself, which is how an empty ring looks. It is a sentinel, so it is not in the tree,
// and walks stop on reaching it.
style_entry style_root{&style_root, &style_root, nullptr, 0, 0, nullptr, 0, false};
// Counts entries made by searches only, so it can be smaller than the tree.
std::int32_t style_tree_size = 0;
std::int32_t max_style_tree_size = kStyleCacheStartLimit;
scheme_entry* default_scheme = nullptr;

namespace {

using l_text = std::basic_string<l_char>;

// Ordered by URL; looked up by the URL's characters without a copy.
using style_map = std::map<l_text, style_entry*, std::less<>>;
style_map& style_tree() {
  static style_map tree;
  return tree;
}

std::basic_string_view<l_char> view_of(const l_char* text) {
  return text != nullptr ? std::basic_string_view<l_char>(text) : std::basic_string_view<l_char>();
}

style_fetch_fn g_fetch = nullptr;
// The hook that was installed before style_root_walk, which has to go on calling it so that its
// values stay marked.
gc_hook g_previous_viewer_root = nullptr;
int g_session = 0;

l_text text_of(const l_char* text) { return text != nullptr ? l_text(text) : l_text(); }

// Null gives an empty string. Example: 0xE9 is below 0x800 and becomes 0xC0 | 3 and 0x80 | 0x29,
// the bytes C3 A9.
std::string utf8_of(const l_char* text) {
  std::string out;
  for (const l_char* p = text; p != nullptr && *p != 0; ++p) {
    const std::uint32_t c = static_cast<std::uint32_t>(*p);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// ---- The ring, most recently used first ----

void delete_sring(style_entry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->next = e->prev = e;
}

// Overwrites the entry's links, so an entry already in the ring has to be unlinked first, as
// to_front does.
void insert_sring(style_entry* e) {
  e->next = style_root.next;
  e->prev = &style_root;
  style_root.next->prev = e;
  style_root.next = e;
}

void to_front(style_entry* e) {
  delete_sring(e);
  insert_sring(e);
}

// The caller holds style_lock. The entry owns its copy of the URL, and the tree's key is another
// copy. counted stays false; a search sets it afterwards.
style_entry* new_entry(const l_char* url, int kind, int state, qn_sexp* value) {
  auto* e = new style_entry{};
  e->url = ll_copy_str(url);
  e->kind = static_cast<std::int16_t>(kind);
  e->state = static_cast<std::int16_t>(state);
  e->value = value;
  e->next = e->prev = e;
  style_tree()[text_of(url)] = e;
  insert_sring(e);
  return e;
}

// The tree entry goes first because its key is built from the URL freed below. Adjusting
// style_tree_size is left to the caller.
void free_entry(style_entry* e) {
  style_tree().erase(text_of(e->url));
  delete_sring(e);
  d_f_ree(e->url);
  delete e;
}

// An entry may go when it was made by a search, is neither defined by QN
// nor waiting for its fetch, and no search has it out.
bool evictable(const style_entry* e) {
  return e->counted && e->state != kStyleDefined && e->state != kStyleNotFetched && e->handed == 0;
}

// While more entries than the limit were made by searches, the least
// recently used evictable one goes; when none can, the limit doubles.
void _evict_styles() {
  // With a limit of 10 and 11 counted entries, one is freed; if none of them can go, the limit
  // becomes 20 instead.
  while (style_tree_size > max_style_tree_size) {
    style_entry* victim = nullptr;
    for (style_entry* e = style_root.prev; e != &style_root; e = e->prev)
      if (evictable(e)) {
        victim = e;
        break;
      }
    if (victim == nullptr) {
      max_style_tree_size *= 2;
      return;
    }
    free_entry(victim);
    --style_tree_size;
  }
}

// ---- Fetching ----

qn_sexp* fetch_from_server(const url_t* url) {
  if (g_session == 0) g_session = open_session(1);
  l_char* path = get_url_filepath(url);
  qn_sexp* forms = List(List(n_get_symbol("Get"), n_get_string(utf8_of(path).c_str()), kListEnd), kListEnd);
  d_f_ree(path);
  qnp_request request;
  request.env = Env0;
  request.url = url;
  request.agent = LIT("standard");
  request.user = LIT("user");
  request.method = LIT("Get");
  request.forms = forms;
  qn_sexp* reply = remote_session(g_session, request);
  // The reply is the value of the Get, the style's forms; a reply that
  // wraps it in a list of values is unwrapped.
  if (get_type(reply) != SEXP_PAIR) return reply;
  qn_sexp* first = as_pair(reply)->car;
  // A reply (((a) (b))) is unwrapped to ((a) (b)), while ((a b)) stays, because its only element
  // starts with an atom and is itself a form.
  if (as_pair(reply)->cdr == nullptr && get_type(first) == SEXP_PAIR && get_type(as_pair(first)->car) == SEXP_PAIR)
    return first;
  return reply;
}

// Runs in the loader task without style_lock; the entry stays alive because the loader counts
// itself in handed.
void fetch_style_file(style_entry* entry) {
  url_t url{};
  const bool parsed = get_url2(&url, entry->url) == 0 && url.scheme != nullptr;
  std::int16_t state = kStyleFailed;
  std::int16_t kind = entry->kind;
  qn_sexp* value = nullptr;
  if (parsed) {
    // The matching gc_pop comes after the value is stored in the entry, from where gc_style marks
    // it.
    gc_push(nullptr, nullptr, "fetch_style_file");
    qn_sexp* reply = (g_fetch != nullptr ? g_fetch : &fetch_from_server)(&url);
    // A failed fetch keeps what the server said as the style's value.
    if (get_type(reply) == SEXP_ERROR) {
      std::fprintf(stderr, "style get error %s\n", style_printed(reply).c_str());
      value = reply;
    } else if (reply != nullptr && get_type(reply) != SEXP_PAIR) {
      std::fprintf(stderr, "get: type missmatch return\n%s\n", style_printed(reply).c_str());
      value = reply;
    } else {
      // A null reply also lands here and counts as a successful fetch of an empty style.
      state = kStyleFetched;
      // Definitions are evaluated only from a fetch that succeeded.
      if (kind == kStyleQnText || kind == kStyleQnEnv) {
        kind = kStyleQnEnv;
        // Evaluated before the lock is taken, so that other searches are not held up by a style's
        // forms.
        value = get_qn_env(reply);
      } else {
        value = reply;
      }
    }
    // The three fields change under one hold, so a search cannot see the fetched state with the
    // old kind or value.
    i_lock_task(style_lock);
    entry->state = state;
    entry->kind = kind;
    entry->value = value;
    i_unlock_task(style_lock, "fetch_style_file");
    gc_pop(nullptr, nullptr);
  } else {
    i_lock_task(style_lock);
    entry->state = kStyleFailed;
    i_unlock_task(style_lock, "fetch_style_file");
  }
  free_url(&url);
  // Comes after the final state is set, on both branches: a woken sleeper looks the URL up again
  // and would go back to sleep on an unfetched state.
  wakeup_task(entry);
}

void style_load_task(void*) {
  for (;;) {
    i_lock_task(style_lock);
    style_entry* waiting = nullptr;
    // Goes from the front, so the most recently used waiting style is fetched first. The scan
    // starts over after each fetch because the ring may have changed meanwhile.
    for (style_entry* e = style_root.next; e != &style_root; e = e->next)
      if (e->state == kStyleNotFetched) {
        waiting = e;
        break;
      }
    if (waiting != nullptr) {
      // Held while it is fetched: eviction leaves it alone.
      ++waiting->handed;
      i_unlock_task(style_lock, "style_load_task");
      fetch_style_file(waiting);
      i_lock_task(style_lock);
      --waiting->handed;
      i_unlock_task(style_lock, "style_load_task");
      continue;
    }
    // Reached only when nothing waits for a fetch. The lock is held from the scan up to the sleep,
    // so that a search cannot add an entry unseen between the two.
    _evict_styles();
    std::fprintf(stderr, "**** sleep\n");
    i_sleep_task(&style_root, style_lock);
    std::fprintf(stderr, "**** wakeup\n");
  }
}

void style_root_walk() {
  if (g_previous_viewer_root != nullptr) g_previous_viewer_root();
  gc_style();
}

// ---- Builtins ----

// "text/qn" 1, "text/xsl" 3, absent the default 1; -1 for another text.
int type_of(const l_char* text) {
  if (text == nullptr) return kStyleQnText;
  const std::string t = utf8_of(text);
  if (t == "text/qn") return kStyleQnText;
  if (t == "text/xsl") return kStyleXslText;
  return -1;
}

qn_sexp* attribute_error(qn_sexp* form, std::uint32_t code, const char* function, const char* name,
                         const char* message) {
  return error_at(form, code, function,
                  List(n_get_string("attribute"), n_get_string(name), n_get_string(message), kListEnd));
}

// (qv-set-default-scheme) with the attributes scheme, card, onmap,
// card.type and onmap.type.
QN_NATIVE(qv_set_default_scheme) {
  const l_char* scheme = get_sf_attribute(attributes, LIT("scheme"));
  const l_char* card = get_sf_attribute(attributes, LIT("card"));
  const l_char* onmap = get_sf_attribute(attributes, LIT("onmap"));
  const int card_type = type_of(get_sf_attribute(attributes, LIT("card.type")));
  const int onmap_type = type_of(get_sf_attribute(attributes, LIT("onmap.type")));
  const char* bad_type = nullptr;
  // The first bad one in attribute order.
  for (const qn_sym_field* a = attributes; a != nullptr && bad_type == nullptr; a = a->next) {
    const std::string name = utf8_of(a->name);
    if ((name == "card.type" && card_type < 0) || (name == "onmap.type" && onmap_type < 0))
      bad_type = name == "card.type" ? "card.type" : "onmap.type";
  }
  if (bad_type != nullptr)
    return attribute_error(form, kErrTypeMismatch, "qv-set-default-scheme", bad_type, "type missmatch");
  if (scheme == nullptr)
    return attribute_error(form, kErrInvalidParameter, "qv-set-default-scheme", "scheme", "is required");
  if (card == nullptr) return attribute_error(form, kErrInvalidParameter, "qv-set-default-scheme", "card", "is required");
  if (onmap == nullptr)
    return attribute_error(form, kErrInvalidParameter, "qv-set-default-scheme", "onmap", "is required");
  insert_scheme_locked(&default_scheme, scheme, card_type, onmap_type, card, onmap);
  return nullptr;
}

// (qv-set-default-style form ...) with the attributes name and type; the
// forms are not evaluated by the call.
QN_NATIVE(qv_set_default_style) {
  const l_char* name = get_sf_attribute(attributes, LIT("name"));
  const int type = type_of(get_sf_attribute(attributes, LIT("type")));
  if (name == nullptr) return attribute_error(form, kErrInvalidParameter, "qv-set-default-style", "name", "is required");
  if (type < 0) return attribute_error(form, kErrTypeMismatch, "qv-set-default-style", "type", "type missmatch");
  qn_sexp* forms = get_type(form) == SEXP_PAIR ? as_pair(form)->cdr : nullptr;
  // Definitions are evaluated here, before insert_style_file takes style_lock, hence the kind
  // kStyleQnEnv at once. The xsl forms are stored as they are.
  if (type == kStyleQnText)
    insert_style_file(name, kStyleQnEnv, kStyleDefined, get_qn_env(forms));
  else
    insert_style_file(name, kStyleXslText, kStyleDefined, forms);
  return nullptr;
}

// The resource's URL and its target's, as texts.
// The URL as it prints (in the task's release ring), or null.
const l_char* url_lstr(const url_t& url) { return url.scheme != nullptr ? get_url_str2(&url) : nullptr; }

qn_sexp* styled_info(resource_entry* resource, int which, qn_sexp* form, float* resolution) {
  // Zeroed first so that each early return reports no resolution.
  if (resolution != nullptr) *resolution = 0.0f;
  // Only a tagged list can name its scheme; anything else stays as it is.
  if (get_type(form) != SEXP_PAIR || get_type(as_pair(form)->car) != SEXP_SYMBOL) return form;
  static const l_char kScheme[] = {'s', 'c', 'h', 'e', 'm', 'e', 0}, kXml[] = {'x', 'm', 'l', 0};
  const l_char* scheme = get_sf_attribute(as_symbol(as_pair(form)->car)->fields, kScheme);
  // Waits for the fetch, so the calling task can sleep here. The returned style is held and must
  // reach the release below.
  style_entry* style = get_info_style(resource, scheme != nullptr ? scheme : kXml, which, true);
  if (style == nullptr) return form;
  qn_sexp* result = form;
  if (style->value == nullptr) {
    std::fprintf(stderr, "STYLE ZERO %p\n", static_cast<void*>(style));
  } else if (style->kind == kStyleQnEnv) {
    // Runs without style_lock; the hold is what keeps the entry from being freed. An xsl style
    // does not get here and leaves the form as it came.
    result = format_in_style(style->value, resource != nullptr ? url_lstr(resource->entry_url) : nullptr,
                             resource != nullptr ? url_lstr(resource->target_url) : nullptr, form, resolution);
  }
  release_style_file(style);
  return result;
}

}  // namespace

void set_style_fetcher(style_fetch_fn fetch) { g_fetch = fetch; }

void init_style() {
  static bool started = false;
  // A second call would empty a tree in use and start another loader, so it returns at once.
  if (started) return;
  started = true;
  style_tree().clear();
  default_scheme = nullptr;
  i_new_lock(&style_lock, kLockNumberStyle);
  style_root.next = style_root.prev = &style_root;
  style_tree_size = 0;
  max_style_tree_size = kStyleCacheStartLimit;
  // Created after the lock and the ring, which the task uses from its first step.
  create_task(&style_load_task, nullptr, kStyleLoaderPriority, "style_load_task");
  register_native(Env0, "qv-set-default-style", &qv_set_default_style, 0, nullptr, 2, 0x7fffffff);
  register_native(Env0, "qv-set-default-scheme", &qv_set_default_scheme, 1, nullptr, 1, 1);
  g_previous_viewer_root = gc_get_root(gc_root::viewer);
  gc_set_root(gc_root::viewer, &style_root_walk);
}

void insert_scheme_locked(scheme_entry** list, const l_char* name, int card_type, int onmap_type,
                          const l_char* card_url, const l_char* onmap_url) {
  // get_info_style reads scheme URLs in place, so a list may change only under this lock.
  i_lock_task(style_lock);
  insert_scheme(list, name, card_type, onmap_type, card_url, onmap_url);
  i_unlock_task(style_lock, "insert_scheme");
}

bool search_scheme(const scheme_entry* list, const l_char* name, scheme_copy* out) {
  i_lock_task(style_lock);
  const scheme_entry* e = find_scheme(list, name);
  if (e != nullptr) {
    out->card_type = e->card_type;
    out->onmap_type = e->onmap_type;
    // Copied while the lock is held, so the caller's strings outlive later changes to the list.
    // out is untouched when the name is not found.
    out->card_url = utf8_of(e->card_url);
    out->onmap_url = utf8_of(e->onmap_url);
  }
  i_unlock_task(style_lock, "search_scheme");
  return e != nullptr;
}

// The caller holds style_lock. An entry that exists keeps its counted and handed values; only
// kind, state, value and its place in the ring change.
style_entry* _insert_style_file(const l_char* url, int kind, int state, qn_sexp* value) {
  auto found = style_tree().find(view_of(url));
  if (found == style_tree().end()) return new_entry(url, kind, state, value);
  style_entry* e = found->second;
  e->kind = static_cast<std::int16_t>(kind);
  e->state = static_cast<std::int16_t>(state);
  e->value = value;
  to_front(e);
  return e;
}

style_entry* insert_style_file(const l_char* url, int kind, int state, qn_sexp* value) {
  i_lock_task(style_lock);
  style_entry* e = _insert_style_file(url, kind, state, value);
  i_unlock_task(style_lock, "insert_style_file");
  return e;
}

style_entry* search_style_file(const l_char* url, int kind, bool wait) {
  if (url == nullptr) return nullptr;
  i_lock_task(style_lock);
  // The lock passes to the callee, which releases it on each return path.
  return search_style_file_locked(url, kind, wait);
}

// kind matters only for an entry made here; one that exists keeps its own.
style_entry* search_style_file_locked(const l_char* url, int kind, bool wait) {
  for (;;) {
    auto found = style_tree().find(view_of(url));
    style_entry* e = nullptr;
    if (found == style_tree().end()) {
      e = new_entry(url, kind, kStyleNotFetched, nullptr);
      e->counted = true;
      ++style_tree_size;
      // The loader may be asleep with nothing to do. It cannot scan until the lock is given up,
      // and by then the entry is in the ring.
      wakeup_task(&style_root);
    } else {
      e = found->second;
      to_front(e);
    }
    if (e->state == kStyleFetched || e->state == kStyleDefined) {
      ++e->handed;
      i_unlock_task(style_lock, "search_style_file");
      return e;
    }
    // A failed entry is not fetched again while it stays in the cache. Once it has been evicted, a
    // later search starts afresh.
    if (e->state == kStyleFailed || !wait) {
      i_unlock_task(style_lock, "search_style_file");
      return nullptr;
    }
    // Until its fetch ends; the entry is held so that it stays.
    ++e->handed;
    // The sleep gives the lock up and comes back without it, hence the lock call after it.
    i_sleep_task(e, style_lock);
    i_lock_task(style_lock);
    --e->handed;
  }
}

void release_style_file(style_entry* entry) {
  if (entry == nullptr) return;
  i_lock_task(style_lock);
  if (entry->handed > 0) --entry->handed;
  i_unlock_task(style_lock, "release_style_file");
}

style_entry* get_info_style(resource_entry* resource, const l_char* scheme, int which, bool wait) {
  // One hold of style_lock for the scheme and its style: the scheme's URL
  // is used where it is, not copied.
  i_lock_task(style_lock);
  const scheme_entry* own =
      resource != nullptr && resource->type == kResourceVector ? find_scheme(resource->vector.schemes, scheme) : nullptr;
  if (own != nullptr) {
    const l_char* url = which == 2 ? own->card_url : own->onmap_url;
    // A missing or empty URL falls through to the default list, as does a style that failed or is
    // not ready.
    if (url != nullptr && url[0] != 0) {
      style_entry* e = search_style_file_locked(url, which == 2 ? own->card_type : own->onmap_type, wait);
      if (e != nullptr) return e;
      // The search has released the lock even when it gives null, so it is taken again before the
      // default list is read.
      i_lock_task(style_lock);
    }
  }
  const scheme_entry* fallback = find_scheme(default_scheme, scheme);
  const l_char* url = fallback == nullptr ? nullptr : which == 2 ? fallback->card_url : fallback->onmap_url;
  if (url == nullptr || url[0] == 0) {
    i_unlock_task(style_lock, "get_info_style");
    return nullptr;
  }
  return search_style_file_locked(url, which == 2 ? fallback->card_type : fallback->onmap_type, wait);
}

qn_sexp* get_card_info(resource_entry* resource, qn_sexp* form) { return styled_info(resource, 2, form, nullptr); }

qn_sexp* get_onmap_info(resource_entry* resource, qn_sexp* form, float* resolution) {
  return styled_info(resource, 3, form, resolution);
}

void gc_style() {
  // The walk runs on one thread between task switches: no entry changes
  // while it marks, and taking style_lock here could wait on a task that
  // is itself collecting.
  for (const auto& [url, e] : style_tree()) gc_qz_sexp(e->value);
}

style_entry* peek_style_file(const l_char* url) {
  i_lock_task(style_lock);
  auto found = style_tree().find(view_of(url));
  style_entry* e = found != style_tree().end() ? found->second : nullptr;
  i_unlock_task(style_lock, "peek_style_file");
  return e;
}

// Counts defined styles too, unlike style_tree_size.
int style_tree_count() {
  i_lock_task(style_lock);
  const int n = static_cast<int>(style_tree().size());
  i_unlock_task(style_lock, "style_tree_count");
  return n;
}
