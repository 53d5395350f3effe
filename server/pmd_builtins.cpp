// The metadata agent "qzpmd.get": what lumps hold and which resources
// answer a query.
//
//   (pmd-status "DBPATHdb.pmd")
//       -> ((mr ((X0 Y0) (X1 Y1))) (v LO HI)), numbers in the lump's unit
//   (pmd-query DBPATH (quote ((X0 Y0) (X1 Y1))) LO HI FORM)
//       -> ((CRD-URL OBJECT-URL) ...): the lump's resources whose rectangle
//          meets the asked one (edges included), whose resolution range
//          meets [LO, HI], and that FORM accepts
//
// A beam sends its pmd-query forms in one request:
//   (Sequence () (Define qr (quote FORM)) (List (pmd-query ... qr) ...)).
#include "builtins/registry/support.h"
#include "server/connection_state.h"
#include "server/data_server.h"
#include "server/pmd_judge.h"
#include "server/server_builtins.h"
#include "server/texts.h"

namespace {

// Cut off the asked path to get the lump's name: "/lumps/world/db.pmd" looks up "/lumps/world/".
constexpr const char* kStatusFile = "db.pmd";

qn_sexp* with_unit(double value, const std::string& unit) { return get_floating(value, LIT(unit.c_str())); }

qn_sexp* point(double x, double y, const std::string& unit) {
  return List(with_unit(x, unit), with_unit(y, unit), kListEnd);
}

// Widens integers to double, so 10 and 10.0 are equally good coordinates. For other types *out is
// left alone and the caller must refuse the value.
bool number_of(qn_sexp* value, double* out) {
  if (get_type(value) == SEXP_INTEGER) *out = static_cast<double>(as_integer(value)->value);
  else if (get_type(value) == SEXP_FLOATING) *out = as_floating(value)->value;
  else return false;
  return true;
}

QN_NATIVE(sv_pmd_status) {
  ActiveRequest request;
  // Logged before the checks, so refused status requests are recorded as well.
  log_request("pmd-status", 1, std::string(), form);
  reply_delay();
  std::string path;
  if (!string_value_text(item(form, 1), &path) || path.size() > kMaxRouteUrl)
    return server_error(form, kErrTypeMismatch, "pmd-status", "type missmatch");
  data_server* server = the_data_server();
  const std::size_t n = std::char_traits<char>::length(kStatusFile);
  // The length test must come before compare: for a path shorter than the suffix, path.size() - n
  // would wrap around.
  if (server == nullptr || path.size() < n || path.compare(path.size() - n, n, kStatusFile) != 0)
    return server_error(form, kErrInvalidParameter, "pmd-status", "no such lump", path.substr(0, 200));
  const pmd_lump* lump = server->pmd.find(path.substr(0, path.size() - n));
  if (lump == nullptr) return server_error(form, kErrInvalidParameter, "pmd-status", "no such lump", path.substr(0, 200));
  const pmd_rect& r = lump->rect;
  qn_sexp* corners = List(point(r.x0, r.y0, lump->unit), point(r.x1, r.y1, lump->unit), kListEnd);
  return List(List(n_get_symbol("mr"), corners, kListEnd),
              List(n_get_symbol("v"), with_unit(lump->reso_lo, lump->unit), with_unit(lump->reso_hi, lump->unit),
                   kListEnd),
              kListEnd);
}

// May leave *out partly filled when it fails, so the rectangle counts only after a true result.
bool rect_arg(qn_sexp* value, pmd_rect* out) {
  qn_sexp* a = item(value, 0);
  qn_sexp* b = item(value, 1);
  return number_of(item(a, 0), &out->x0) && number_of(item(a, 1), &out->y0) && number_of(item(b, 0), &out->x1) &&
         number_of(item(b, 1), &out->y1);
}

bool meets(const pmd_rect& a, const pmd_rect& b) {
  return a.x0 <= b.x1 && a.x1 >= b.x0 && a.y0 <= b.y1 && a.y1 >= b.y0;
}

// Scans the lump's resources in table order and builds the answer by appending, so pairs come out
// in the order of the catalogue file. When nothing matches, head is still null and that is the
// answer. Each path out writes one log line.
QN_NATIVE(sv_pmd_query) {
  ActiveRequest request;
  std::string db_path;
  pmd_rect asked;
  double lo = 0, hi = 0;
  if (!string_value_text(item(form, 1), &db_path) || db_path.size() > kMaxRouteUrl || !rect_arg(item(form, 2), &asked) ||
      !number_of(item(form, 3), &lo) || !number_of(item(form, 4), &hi)) {
    log_request("pmd-query", 1, "pairs=0", form);
    return server_error(form, kErrTypeMismatch, "pmd-query", "type missmatch");
  }
  data_server* server = the_data_server();
  const pmd_lump* lump = server != nullptr ? server->pmd.find(db_path) : nullptr;
  if (lump == nullptr) {
    log_request("pmd-query", 1, "pairs=0", form);
    return server_error(form, kErrInvalidParameter, "pmd-query", "no such lump", db_path.substr(0, 200));
  }
  qn_sexp* query = item(form, 5);
  qn_sexp* head = nullptr;
  qn_sexp* tail = nullptr;
  int pairs = 0;
  for (const pmd_resource& resource : lump->resources) {
    // The plain number tests come first, so the query form is judged only for resources in the
    // asked area and range; a malformed form is therefore reported only once some resource gets
    // this far.
    if (!meets(resource.rect, asked) || resource.reso_lo > hi || resource.reso_hi < lo) continue;
    // The URLs are made absolute before judging because URL conditions compare against them; the
    // same strings then go into the answer.
    pmd_subject subject{&resource, server->origin + resource.crd, server->origin + resource.path};
    const int verdict = judge_query(query, subject, server->metadata_namespace);
    // One malformed verdict gives up the whole answer, including pairs already collected, hence
    // pairs=0 in the log.
    if (verdict < 0) {
      log_request("pmd-query", 1, "pairs=0", form);
      return server_error(form, kErrInvalidParameter, "pmd-query", "malformed query", printed_form(query).substr(0, 200));
    }
    if (verdict == 0) continue;
    qn_sexp* link = cons(List(utf8_string(subject.crd_url), utf8_string(subject.object_url), kListEnd), nullptr);
    if (tail == nullptr) head = link;
    else as_pair(tail)->cdr = link;
    tail = link;
    // True for the first link only; later links hang from it through cdr.
    if (head == link) gc_set(head, &gc_qz_sexp);
    ++pairs;
  }
  log_request("pmd-query", 1, "pairs=" + std::to_string(pairs), form);
  return head;
}

}  // namespace

void register_pmd_builtins(qnisp_env* env) {
  // The last two numbers count the form's head as well: pmd-query has five arguments and so 6
  // elements.
  register_native(env, "pmd-status", &sv_pmd_status, 1, nullptr, 2, 2);
  register_native(env, "pmd-query", &sv_pmd_query, 1, nullptr, 6, 6);
}
