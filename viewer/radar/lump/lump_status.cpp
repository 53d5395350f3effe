// A lump's own metadata, asked of its data server with pmd-status.
#include "viewer/radar/lump/lump_retrieval.h"

#include "builtins/session/session_switch.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/fields/get_field.h"
#include "lang/builtin/support.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/geometry/geometry_lists.h"

namespace {

// Asks a data server for a lump's own metadata and builds the lump from the reply.
// setup_radar_lump points the lump's URL at the status file, sends the request through
// send_pmd_status, and reads the rectangle from the field mr and the resolution range from v. The
// lump is created only after every part has been read, so a failure returns null with no
// half-built lump left behind.
constexpr const char* kStatusFile = "db.pmd";

lump_remote_fn lump_remote = nullptr;

qn_sexp* send_pmd_status(int session, const url_t* url, qn_sexp* forms) {
  // A replacement must return a realised reply itself, as only the session path below passes
  // through realize_sexp.
  if (lump_remote != nullptr) return lump_remote(session, url, forms);
  radar_text agent = radar_ltext("qzpmd.get"), user = radar_ltext("user"), method = radar_ltext("Get");
  qnp_request request;
  request.env = Env0;
  request.url = url;
  request.agent = agent.c_str();
  request.user = user.c_str();
  request.method = method.c_str();
  request.forms = forms;
  request.where = as_pair(forms)->car;
  return realize_sexp(remote_session(session, request));
}

bool number(qn_sexp* value, float* out, radar_text* unit) {
  const l_char* u = nullptr;
  if (get_type(value) == SEXP_INTEGER) {
    *out = static_cast<float>(as_integer(value)->value);
    u = as_integer(value)->unit;
  } else if (get_type(value) == SEXP_FLOATING) {
    *out = static_cast<float>(as_floating(value)->value);
    u = as_floating(value)->unit;
  } else {
    return false;
  }
  *unit = u != nullptr ? radar_text(u) : radar_text();
  return true;
}

}  // namespace

void set_lump_remote(lump_remote_fn remote) { lump_remote = remote; }

lump* setup_radar_lump(int session, const l_char* name, const l_char* db_path) {
  GcScope scope("setup_radar_lump");
  // The two parts are joined as they are: "/a/" gives "/a/db.pmd", with no separator added.
  radar_text path = radar_text(db_path) + radar_ltext(kStatusFile);
  url_t url{};
  if (get_url2(&url, name) != 0 || url.host == nullptr) {
    free_url(&url);
    return nullptr;
  }
  // The URL owns its file part, so the old text is freed first and the new one is an allocated
  // copy that free_url can release.
  if (url.file != nullptr) d_f_ree(url.file);
  url.file = nl_copy_str(&ascii_cm, kStatusFile);
  qn_sexp* request = list(get_symbol(radar_ltext("pmd-status").c_str()), get_string(path.c_str()));
  qn_sexp* reply = scope.keep(send_pmd_status(session, &url, list(request)), gc_qz_sexp);
  free_url(&url);
  if (get_type(reply) == SEXP_ERROR || get_type(reply) != SEXP_PAIR) return nullptr;
  qn_sexp* mr = nullptr;
  // Starts non-zero, so a field that get_field never reports on is taken as missing.
  int status = -2;
  radar_text mr_name = radar_ltext("mr");
  get_field(reply, mr_name.c_str(), "sexp", &mr, &status, nullptr);
  if (status != 0 || mr == nullptr) return nullptr;
  float rect[4];
  if (get_minrect(nullptr, rect, mr) != 0) return nullptr;
  qn_sexp* v = get_el_by_symbol(reply, radar_ltext("v").c_str());
  float lo = 0, hi = 0;
  radar_text lo_unit, hi_unit;
  // Item 0 is the symbol v itself; the lower bound is item 1 and the upper bound item 2, and both
  // must be numbers.
  if (v == nullptr || !number(item(v, 1), &lo, &lo_unit) || !number(item(v, 2), &hi, &hi_unit)) return nullptr;
  lump* l = _new_radar_lump(name, path.c_str());
  for (int i = 0; i < 4; ++i) l->min_rect[i] = rect[i];
  l->reso_lo = lo;
  l->reso_hi = hi;
  // The lower bound's unit wins, then the upper's: no unit and "km" give "km", and two bare
  // numbers give "m".
  l->reso_unit = !lo_unit.empty() ? lo_unit : !hi_unit.empty() ? hi_unit : radar_ltext("m");
  l->rect_unit = get_minrect_unit(mr);
  call_qv_event(6, "insert");
  return l;
}
