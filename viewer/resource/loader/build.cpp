// Building entries from the meta and data forms a server sent: the type
// from the meta's category and file elements, the entry through the
// type's creator, and the data document evaluated in the data environment.
#include "lang/eval/eval.h"
#include "lang/eval/eval_budget.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/report.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/loader/loader_internal.h"
#include "viewer/resource/meta/reply_url.h"
#include "viewer/resource/sandbox/data_env.h"
#include "viewer/resource/units/unit.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// An ASCII literal as an l-string, kept for the run.
struct ltext {
  // The cast to unsigned char keeps codes above 127 from being sign-extended, and the closing zero
  // lets the object pass as a plain l_char pointer. That pointer is valid only while the object
  // lives.
  explicit ltext(const char* text) {
    for (const char* p = text; *p != 0; ++p) codes.push_back(static_cast<unsigned char>(*p));
    codes.push_back(0);
  }
  operator const l_char*() const { return codes.data(); }
  std::vector<l_char> codes;
};

const ltext kMeta("meta"), kCategory("category"), kFile("file"), kType("type");

// Walks the pairs and ignores an improper tail; the result is null when the argument is not a
// pair.
qn_sexp* last_element(qn_sexp* list) {
  qn_sexp* last = nullptr;
  for (qn_sexp* p = list; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) last = as_pair(p)->car;
  return last;
}

// The file element a row needs: of the row's file type, or the first for "*".
qn_sexp* file_element(qn_sexp* meta, const char* file_type) {
  if (file_type[0] == '*' && file_type[1] == 0) return get_el_by_symbol(meta, kFile);
  ltext wanted(file_type);
  return get_el_by_symbol(meta, kFile, static_cast<const l_char*>(kType), static_cast<const l_char*>(wanted));
}

// The meta element of the request's meta form and its row; 0, or the
// failure code (logged).
int choose_type(LOAD_RESOURCE_WORK* r, qn_sexp** meta_out) {
  qn_sexp* meta = get_el_by_symbol(r->meta, kMeta);
  qn_sexp* category = meta != nullptr ? get_el_by_symbol(meta, kCategory) : nullptr;
  if (category == nullptr) {
    log_form(LOG_ERROR, "meta_result = LRWE_ERROR_FORMAT1", r->meta);
    return kLrwNoCategory;
  }
  qn_sexp* value = get_el(category, 1);
  // Tells a category without a value from one whose value has the wrong type: (category) ends as
  // kLrwCategoryEmpty, (category 5) as kLrwCategoryNotString.
  if (get_type(as_pair(category)->cdr) != SEXP_PAIR) {
    log_form(LOG_ERROR, "meta_result = LRWE_ERROR_FORMAT2", r->meta);
    return kLrwCategoryEmpty;
  }
  if (get_type(value) != SEXP_STRING) {
    log_form(LOG_ERROR, "meta_result = LRWE_ERROR_FORMAT3", r->meta);
    return kLrwCategoryNotString;
  }
  new_meta_cache(&r->url, meta, 'm');
  // A copy: the conversion's buffer is reused by later conversions.
  const char* converted = n_string(std_cm, as_string(value)->text);
  const std::string category_copy = converted != nullptr ? converted : "";
  const char* category_text = category_copy.c_str();
  std::u32string url_text = lrw_url_text(r);
  std::vector<l_char> base;
  for (char32_t c : url_text) base.push_back(static_cast<l_char>(c));
  base.push_back(0);
  // Several rows may share a category, and the first that fits wins, so their order matters. A row
  // is passed over when its file element is missing or its target cannot be used; kLrwNoType is
  // the answer once no row is left.
  for (const res_type_entry* row = get_resource_type(nullptr, category_text); row != nullptr;
       row = get_resource_type(row, category_text)) {
    qn_sexp* file = file_element(meta, row->file_type);
    if (file == nullptr) continue;
    if ((row->flags & kResTypeTargetFromFile) != 0) {
      qn_sexp* target = get_el(file, 1);
      if (get_type(target) != SEXP_STRING) continue;
      l_char* composed = compose_url(base.data(), as_string(target)->text);
      if (composed == nullptr) continue;
      // A server may not point the client at services of the local machine.
      if (!follow_reply_url(base.data(), composed)) {
        log_printf(LOG_ERROR, LOG_QZ, nullptr, "target on a loopback address refused for %s\n",
                   form_text(get_string(base.data())).c_str());
        d_f_ree(composed);
        continue;
      }
      // The request owns its target text, so an earlier one is freed before the new one takes its
      // place.
      if (r->target != nullptr) d_f_ree(r->target);
      r->target = composed;
    }
    r->type_row = row;
    *meta_out = meta;
    return 0;
  }
  return kLrwNoType;
}

void print_report(const char* head, qn_sexp* a, const char* middle, qn_sexp* b) {
  std::string text = head;
  text += form_text(a);
  text += middle;
  if (b != nullptr) text += form_text(b);
  text += "\n";
  std::fputs(text.c_str(), stderr);
}

}  // namespace

// Evaluates the last element of the data form. Callers check first that the form is a pair, and
// they must test the result for an error value, which is how a failed evaluation is reported.
qn_sexp* eval_data_document(resource_entry* entry, qn_sexp* data_form) {
  qn_sexp* document = last_element(data_form);
  qnisp_env* env = data_env_for(entry);
  gc_set(get_env(env), gc_qz_sexp);
  EvalBudget budget;  // a served document may never end
  return eval(env, document);
}

// Works in four passes over the batch: choose types, finish the unit-only requests, build entries,
// then end the successful ones. Each request that arrives in state kLrwLoading is ended exactly
// once, either at its first failure or in the last pass. Requests in other states are left alone.
void _load_resource_list1(int session, LOAD_RESOURCE_WORK* requests) {
  std::vector<LOAD_RESOURCE_WORK*> open;
  for (LOAD_RESOURCE_WORK* r = requests; r != nullptr; r = r->batch)
    if (r->state == kLrwLoading) open.push_back(r);
  // A request that has ended is dropped from `open` and never touched
  // again: its caller may free it at once.
  std::vector<qn_sexp*> metas(open.size(), nullptr);
  // Marks ended requests instead of erasing them, so that one index stays valid for open, metas
  // and live alike.
  std::vector<bool> live(open.size(), true);
  auto end = [&](std::size_t i, int code, resource_entry* entry) {
    res_end_op(open[i], code, entry);
    live[i] = false;
  };

  for (std::size_t i = 0; i < open.size(); ++i) {
    int code = choose_type(open[i], &metas[i]);
    if (code != 0) end(i, code, nullptr);
  }
  for (std::size_t i = 0; i < open.size(); ++i) {
    // Unit-only requests have been through choose_type as well, so a meta form with a bad category
    // fails them before this point. They end here without an entry.
    if (!live[i] || open[i]->kind != 1) continue;
    // Registers the coordinate's shared unit record from its meta.
    std::u32string url = lrw_url_text(open[i]);
    std::basic_string<l_char> text(url.begin(), url.end());
    c_unit unit{};
    setup_c_unit(&unit, session, text.c_str(), open[i]->meta);
    free_c_unit(&unit);
    end(i, kLrwDone, nullptr);
  }
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (!live[i]) continue;
    LOAD_RESOURCE_WORK* r = open[i];
    // The URL may have been registered by now, and then the existing entry answers the request
    // instead of a second one being built. Its status is read and the request ended under one hold
    // of the lock.
    if (resource_entry* existing = search_resource_by_entry(&r->url)) {
      lock_res();
      if (existing->initial_status == kStatusError) {
        log_printf(LOG_ERROR, LOG_QZ, nullptr, "LRWE_ERROR_HEADER_INIT\n");
        _res_end_op(r, kLrwHeaderRefused, existing);
      } else {
        _res_end_op(r, kLrwDone, existing);
      }
      unlock_res();
      live[i] = false;
      continue;
    }
    const int type = r->type_row->type;
    resource_entry* entry = new_resource_entry(type, &r->url);
    if (entry == nullptr) {
      end(i, kLrwHeaderRefused, nullptr);
      continue;
    }
    url_t target{};
    // Without a target, or with one that get_url2 cannot read, the entry's own URL serves as the
    // target.
    if (r->target != nullptr && get_url2(&target, r->target) == 0)
      set_resource_target(entry, &target);
    else
      set_resource_target(entry, &r->url);
    free_url(&target);

    GcScope outer("new_resouce");
    qn_sexp* error = set_resource_header(entry, metas[i]);
    if (error != nullptr && get_type(error) == SEXP_ERROR) {
      log_form(LOG_ERROR, "LRWE_ERROR_HEADER_INIT-meta_result", r->meta);
      log_form(LOG_ERROR, "LRWE_ERROR_HEADER_INIT-error", error);
      // From here on a failed load still hands its entry to end, so the error is recorded on the
      // entry before the requester is told.
      set_init_status_error(entry, error);
      end(i, kLrwHeaderRefused, entry);
      continue;
    }
    // The range test guards the table index. A type without a creator is no failure: only an error
    // value in created stops the build.
    qv_new_fn creator = type >= 1 && type <= 4 ? qv_new_table[type] : nullptr;
    qn_sexp* created = creator != nullptr ? creator(entry, metas[i], 0) : nullptr;
    if (get_type(created) == SEXP_ERROR) {
      print_report("ERR ", created, "", nullptr);
      set_init_status_error(entry, created);
      end(i, kLrwCreatorFailed, entry);
      continue;
    }
    new_resource_option();
    if (type == kResourceCoordinate) call_qv_event(3, "insert-coord");
    // Only types with a data environment need a data document; the others skip straight to
    // success.
    if (qv_resource_env[type] != nullptr) {
      GcScope inner("new_resouce2");
      // Stored before the checks, so the entry keeps the form it was given even when evaluation
      // fails.
      entry->pending_data = r->data;
      if (get_type(r->data) != SEXP_PAIR) {
        std::fprintf(stderr, "--------- ERROR %i\n", type);
        print_report("", r->data, "\n", created);
        set_init_status_error(entry, nullptr);
        end(i, kLrwNoDataForm, entry);
        continue;
      }
      qn_sexp* result = eval_data_document(entry, r->data);
      if (get_type(result) == SEXP_ERROR) {
        print_report("ERROR BODY 1\n", r->data, "\n", result);
        set_init_status_error(entry, result);
        end(i, kLrwDataFailed, entry);
        continue;
      }
    }
    // Reached only when each step above succeeded. The request stays live, and the last pass
    // reports this entry.
    r->entry = entry;
  }
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (!live[i]) continue;
    LOAD_RESOURCE_WORK* r = open[i];
    lock_res();
    // A type without a prepare function has no extension to fetch, so it counts as extended at
    // once. The flag is set under the same lock and before the request ends, so a requester told
    // of the load already finds it. For other types the extension stage sets it later.
    if (r->entry != nullptr && r->type_row != nullptr && r->type_row->prepare == nullptr)
      r->entry->flags |= kEntryExtensionDone;
    _res_end_op(r, kLrwDone, r->entry);
    unlock_res();
    live[i] = false;
  }
}
