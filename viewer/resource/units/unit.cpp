// The shared unit records of coordinate URLs.
#include "viewer/resource/units/unit.h"

#include "builtins/session/session_switch.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/report.h"
#include "runtime/url/url.h"
#include "viewer/resource/builtins/resource_header.h"
#include "viewer/resource/maps/map.h"
#include "viewer/resource/meta/load_meta.h"
#include "viewer/resource/meta/meta_text.h"

SEM* cu_lock = nullptr;
c_unit* cu_list = nullptr;

namespace {

const l_char* ltext(const char* ascii) { return to_l_string(std_cm, ascii); }

bool same_text(const l_char* a, const l_char* b) { return a != nullptr && b != nullptr && l_strcmp(a, b) == 0; }

l_char* copy_or_null(const l_char* text) { return text != nullptr ? ll_copy_str(text) : nullptr; }

// The base-unit text as stored: "base" unchanged, anything else resolved
// against the coordinate URL (kept as given when it cannot be resolved,
// so that its fetch fails on its own rather than the record staying a
// placeholder).
l_char* stored_base(const l_char* url, const l_char* base_url) {
  if (same_text(base_url, ltext("base"))) return ll_copy_str(base_url);
  l_char* composed = compose_url(url, base_url);
  return composed != nullptr ? composed : ll_copy_str(base_url);
}

void fill_record(c_unit* record, const l_char* url, const l_char* base_url, const l_char* unit_text) {
  free_c_unit(record);
  record->url = ll_copy_str(url);
  record->base_url = base_url != nullptr ? stored_base(url, base_url) : nullptr;
  record->unit = copy_or_null(unit_text);
}

// The copy an entry or a map end holds (no link, no unit environment yet).
void copy_into(c_unit* unit, const c_unit* shared) {
  free_c_unit(unit);
  unit->url = copy_or_null(shared->url);
  unit->base_url = copy_or_null(shared->base_url);
  unit->unit = copy_or_null(shared->unit);
  unit->unit_env = nullptr;
}

// Takes a placeholder off the list (its reader failed) and wakes the
// tasks sleeping on it, so that one of them reads the meta afresh.
void _withdraw_placeholder(c_unit* placeholder) {
  for (c_unit** link = &cu_list; *link != nullptr; link = &(*link)->next) {
    if (*link == placeholder) {
      *link = placeholder->next;
      break;
    }
  }
  wakeup_task(placeholder);
  free_c_unit(placeholder);
  d_f_ree(placeholder);
}

void log_value(int level, const char* label, qn_sexp* value) {
  log_printf(level, LOG_QZ, nullptr, "%s %s\n", label, meta_form_text(value).c_str());
}

// The unit of a resource entry, keyed by its own entry URL.
void entry_unit_setup(resource_entry* entry, qn_sexp* meta) {
  const l_char* url = get_url_str2(&entry->entry_url);
  if (url == nullptr) return;
  setup_c_unit(&entry->unit, -1, url, meta);
}

// A map end's unit from its coordinate URL's meta.
void map_end_unit_setup(c_unit* unit, const l_char* url) { setup_c_unit(unit, -1, url, nullptr); }

}  // namespace

void init_coordinate_unit() {
  if (cu_lock == nullptr) i_new_lock(&cu_lock, kLockNumberCu);
  meta_unit_setup = &entry_unit_setup;
  map_unit_setup = &map_end_unit_setup;
}

c_unit* _search_c_unit(const l_char* url) {
  for (c_unit* record = cu_list; record != nullptr; record = record->next)
    if (same_text(record->url, url)) return record;
  return nullptr;
}

c_unit* search_c_unit(const l_char* url) {
  i_lock_task(cu_lock);
  c_unit* record = _search_c_unit(url);
  i_unlock_task(cu_lock, "search_c_unit");
  return record;
}

c_unit* _new_c_unit(const l_char* url, const l_char* base_url, const l_char* unit_text) {
  auto* record = static_cast<c_unit*>(d_alloc(sizeof(c_unit)));
  zero_c_unit(record);
  fill_record(record, url, base_url, unit_text);
  record->next = cu_list;
  cu_list = record;
  return record;
}

c_unit* _set_c_unit(const l_char* url, const l_char* base_url, const l_char* unit_text) {
  c_unit* record = _search_c_unit(url);
  if (record == nullptr) return _new_c_unit(url, base_url, unit_text);
  c_unit* next = record->next;
  fill_record(record, url, base_url, unit_text);
  record->next = next;
  wakeup_task(record);
  return record;
}

void read_base_unit(qn_sexp* meta, const l_char** uri, const l_char** unit_text) {
  *uri = ltext("base");
  *unit_text = ltext("m");
  qn_sexp* element = meta;
  bool headed_meta = get_type(meta) == SEXP_PAIR && get_type(car(meta)) == SEXP_SYMBOL &&
                     same_text(as_symbol(car(meta))->name, ltext("meta"));
  if (!headed_meta) element = get_el_by_symbol(meta, ltext("meta"));
  qn_sexp* base = element != nullptr ? get_el_by_symbol(element, ltext("base-unit")) : nullptr;
  if (base == nullptr) return;
  qn_sym_field* fields = as_symbol(car(base))->fields;
  if (const l_char* given = get_sf_attribute(fields, ltext("uri"))) *uri = given;
  if (const l_char* given = get_sf_attribute(fields, ltext("unit"))) *unit_text = given;
}

namespace {

// A text of this call's own: the texts handed in may live in the shared
// conversion buffers, which the unit script's evaluation reuses.
class owned_text {
 public:
  explicit owned_text(const l_char* text) : text_(copy_or_null(text)) {}
  ~owned_text() {
    if (text_ != nullptr) d_f_ree(text_);
  }
  owned_text(const owned_text&) = delete;
  owned_text& operator=(const owned_text&) = delete;
  const l_char* get() const { return text_; }

 private:
  l_char* text_;
};

}  // namespace

void setup_c_unit(c_unit* unit, int session, const l_char* given_url, qn_sexp* meta) {
  const owned_text own_url(given_url);
  const l_char* url = own_url.get();
  free_c_unit(unit);
  unit->unit_env = nullptr;
  GcScope scope("setup_c_unit");
  int own_session = -1;

  // A coordinate the loader is loading registers its unit when it is
  // built: wait for that first (before any placeholder, which the build
  // itself would wait for) rather than asking for its meta a second time.
  if (meta == nullptr) {
    c_unit* known = search_c_unit(url);
    if (known == nullptr || known->base_url == nullptr) wait_meta_pending(url);
  }

  // The first task to ask for a URL leaves a placeholder and reads the
  // meta; the others sleep on it, so one request serves them all.
  c_unit* placeholder = nullptr;
  i_lock_task(cu_lock);
  for (;;) {
    unit->unit_env = nullptr;
    c_unit* record = _search_c_unit(url);
    if (record == nullptr) {
      placeholder = _new_c_unit(url, nullptr, nullptr);
      break;
    }
    if (record->base_url != nullptr) {
      copy_into(unit, record);
      break;
    }
    i_sleep_task(record, cu_lock);
    i_lock_task(cu_lock);
  }
  i_unlock_task(cu_lock, "setup_c_unit");

  if (placeholder != nullptr) {
    if (meta == nullptr) {
      if (session == -1) session = own_session = open_session(1);
      meta = load_meta_alone(session, "meta", url);
      int type = get_type(meta);
      if (type != SEXP_PAIR) {
        if (type == SEXP_ERROR)
          log_value(LOG_WARNING, "setup_c_unit error", meta);
        else
          log_printf(LOG_WARNING, LOG_QZ, nullptr, "setup_c_unit error (type missmatch)\n");
        i_lock_task(cu_lock);
        _withdraw_placeholder(placeholder);
        i_unlock_task(cu_lock, "setup_c_unit");
        if (own_session != -1) close_session(own_session);
        return;
      }
    }
    const l_char* uri;
    const l_char* unit_text;
    read_base_unit(meta, &uri, &unit_text);
    const owned_text own_uri(uri);
    const owned_text own_unit_text(unit_text);
    uri = own_uri.get();
    unit_text = own_unit_text.get();
    // The unit environment is resolved before the record is filled and its
    // waiters woken: they then find it registered under the base-unit URL
    // instead of each fetching the script again.
    fill_record(unit, url, uri, unit_text);
    setup_uenv(unit, session);
    i_lock_task(cu_lock);
    _set_c_unit(url, uri, unit_text);
    i_unlock_task(cu_lock, "setup_c_unit");
  } else {
    setup_uenv(unit, session);
  }
  if (own_session != -1) close_session(own_session);
}

c_unit* set_c_unit(c_unit* unit, const l_char* url, const l_char* base_url, const l_char* unit_text) {
  i_lock_task(cu_lock);
  c_unit* record = _set_c_unit(url, base_url, unit_text);
  copy_into(unit, record);
  setup_uenv(unit, -1);
  i_unlock_task(cu_lock, "set_c_unit");
  return record;
}
