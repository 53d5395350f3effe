// The environments of the server: the base table (pure builtins copied
// from the library by name, and the protocol forms) and one child per
// agent.
#include "server/data_server.h"

#include "builtins/registry/support.h"
#include "host/interp/interp.h"
#include "host/interp/peer/peer_env.h"
#include "lang/heap/gc.h"
#include "server/catalogue_forms.h"
#include "server/connection_state.h"
#include "server/server_builtins.h"
#include "server/texts.h"
#include "runtime/scheduler/task.h"

#include <cstdio>

namespace {

// What a peer may call besides the server's own forms: conditionals,
// definitions into its own connection's table, lists, elements, strings,
// URL texts, regular expressions, numbers and units. Nothing here opens
// files, processes, interpreters or sessions, changes settings, sleeps,
// loops (While, For: a peer's form would size the loop), assigns into
// tables above the connection's own (set), or hands out environments
// (Env0, CurrentEnvironment, NewEnvironment, Eval ...).
constexpr const char* kPureBuiltins[] = {
    // the core
    "list", "/", "div", "rem", "define", "=", "Equ", "Neq", "<=", "Lteq", "Lt", "<", ">=", "Gteq", "Gt", ">", "+",
    "add", "*", "mul", "-", "sub", "quote", "if", "append", "cons", "let", "cdr", "car", "and", "or", "xor", "not",
    "And", "Or", "Xor", "Not",
    // control and definitions
    "If", "Switch", "Sequence", "IfDef", "Let", "Lambda", "Define", "ErrHandler",
    // lists and elements
    "ListLength", "GetElement", "GE", "CutOut", "Append", "Reverse", "Sort", "Categorize", "NaturalJoin",
    "Projection", "ListEval", "V2H", "h2v", "MakeElement", "GetAttribute", "SetAttribute", "GetTag", "EA", "SetEA",
    "EE", "GetSymbolCore",
    // strings, URL texts, patterns
    "CutString", "StringLength", "GetChar", "SetChar", "DivideString", "ReplaceString", "Word2String", "RegCmp",
    "RegSwitch", "ComposeURL", "ComposePath", "Trunc", "Leaf", "Prefix", "URLStringCode", "DecodeURLString",
    // types, sizes, numbers with units, time
    "Cast", "TypeOf", "GetType", "GetSize", "ConvertUnit", "SetUnit", "GetUnit", "GetQNTime",
};

struct agent_row {
  const char* name;
  // What the agent answers besides Get and the batch List.
  void (*register_more)(qnisp_env*);
  const char* collector_name;
};
// "standard" serves the catalogue's files; "qzstd" also answers routing;
// "qzpmd.get" the lumps' metadata and the beams' queries; "qzr64" the
// old-format raster tiles; "qzpdbp" the
// objects' information and the pyramids' point tiles; "standard" and
// "qzpdbp" answer the tiled resources' QN tiles.
constexpr agent_row kAgents[] = {
    {"standard", &register_tile_builtins, "__dataserver_agent_standard"},
    {"qzstd", &register_routing_builtins, "__dataserver_agent_qzstd"},
    {"qzpmd.get", &register_pmd_builtins, "__dataserver_agent_qzpmd"},
    {"qzpdbp", &register_point_data_builtins, "__dataserver_agent_qzpdbp"},
    {"qzr64", &register_qzr64_builtins, "__dataserver_agent_qzr64"},
};
constexpr const char* kAgentNames[] = {"standard", "qzstd", "qzpmd.get", "qzpdbp", "qzr64"};
constexpr int kAgentCount = 5;

data_server* g_server = nullptr;
qnisp_env* g_agent_envs[kAgentCount] = {};
// One more agent a program built on this server adds (the view agent).
std::string g_extra_name;
void (*g_extra_register)(qnisp_env*) = nullptr;
qnisp_env* g_extra_env = nullptr;

void copy_pure_builtins(qnisp_env* base) {
  for (const char* name : kPureBuiltins) {
    qn_sexp* value = nullptr;
    if (_eval_symbol(&value, Env1, LIT(name)) != 0 || get_type(value) != SEXP_FUNCTION) {
      std::fprintf(stderr, "keldar-dataserver: builtin %s is missing; peers go without it\n", name);
      continue;
    }
    set_env(base, LIT(name), value);
  }
}

// Reads routing.qn: (route (src P) (map M) (dest D)) ... ; a missing file
// is an empty table.
std::string load_routes(data_server* server) {
  std::string text;
  catalogue_status status = server->catalogue.read("/routing.qn", &text);
  if (status == catalogue_status::not_found) return std::string();
  if (status != catalogue_status::ok) return std::string("routing.qn: ") + catalogue_status_text(status);
  GcScope scope("load_routes");
  qn_sexp* forms = forms_of_text(text, "routing.qn");
  for (qn_sexp* cell = forms; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* route = as_pair(cell)->car;
    if (get_type(route) == SEXP_ERROR) return "routing.qn: " + printed_form(route);
    const l_char* head = get_type(route) == SEXP_PAIR ? symbol_name(as_pair(route)->car) : nullptr;
    if (head == nullptr || utf8_text(head) != "route") continue;
    route_edge edge;
    std::string* fields[] = {&edge.source, &edge.map, &edge.destination};
    const char* names[] = {"src", "map", "dest"};
    for (int i = 0; i < 3; ++i) {
      qn_sexp* element = get_el_by_symbol(route, LIT(names[i]));
      if (!string_value_text(item(element, 1), fields[i]))
        return "routing.qn: a route without a " + std::string(names[i]) + " string: " + printed_form(route);
    }
    if (!server->routes.add(edge)) return "routing.qn: more than " + std::to_string(kMaxRouteEdges) + " routes";
  }
  return std::string();
}

// Reads pmd.qn, the lumps and their resources; a missing file is an
// empty table (no lump answers).
std::string load_pmd(data_server* server) {
  std::string text;
  catalogue_status status = server->catalogue.read("/pmd.qn", &text);
  if (status == catalogue_status::not_found) return std::string();
  if (status != catalogue_status::ok) return std::string("pmd.qn: ") + catalogue_status_text(status);
  return server->pmd.load(text);
}

// Keeps the server's environments alive for the collector: a table in
// Env0, which no peer reaches (the base env has no parent).
void hold_for_collector(qnisp_env* env, const char* name) { set_env(Env0, LIT(name), get_env(env)); }

}  // namespace

data_server* the_data_server() { return g_server; }

void reply_delay() {
  if (g_server != nullptr && g_server->reply_delay_sec > 0) sleep_sec(g_server->reply_delay_sec);
}

const char* const* agent_names(int* count) {
  *count = kAgentCount;
  return kAgentNames;
}

qnisp_env* agent_env(const std::string& name) {
  for (int i = 0; i < kAgentCount; ++i)
    if (name == kAgents[i].name) return g_agent_envs[i];
  if (!g_extra_name.empty() && name == g_extra_name) return g_extra_env;
  return nullptr;
}

void add_server_agent(const char* name, void (*register_builtins)(qnisp_env*)) {
  g_extra_name = name;
  g_extra_register = register_builtins;
}

std::string init_data_server(data_server* server) {
  std::string routes = load_routes(server);
  if (!routes.empty()) return routes;
  std::string lumps = load_pmd(server);
  if (!lumps.empty()) return lumps;
  GcScope scope("init_data_server");
  qnisp_env* base = new_env(nullptr);
  set_uenv(base, get_uenv(Env0));
  copy_pure_builtins(base);
  register_protocol_builtins(base);
  hold_for_collector(base, "__dataserver_base");
  if (!set_peer_boundary_env(base)) return "cannot mark the server's environment as the peers' boundary";
  for (int i = 0; i < kAgentCount; ++i) {
    qnisp_env* agent = new_env(base);
    register_get_builtins(agent);
    if (kAgents[i].register_more != nullptr) kAgents[i].register_more(agent);
    set_env(agent, LIT("AgentName"), n_get_string(kAgents[i].name));
    g_agent_envs[i] = agent;
    hold_for_collector(agent, kAgents[i].collector_name);
  }
  if (g_extra_register != nullptr) {
    g_extra_env = new_env(base);
    g_extra_register(g_extra_env);
    set_env(g_extra_env, LIT("AgentName"), n_get_string(g_extra_name.c_str()));
    hold_for_collector(g_extra_env, "__dataserver_agent_extra");
  }
  server->base_env = base;
  g_server = server;
  return std::string();
}

void log_request(const std::string& op, int batch, const std::string& counts, qn_sexp* form) {
  if (g_server == nullptr || !g_server->log.is_open()) return;
  connection_info connection = current_connection();
  request_log_line line;
  line.connection = connection.id;
  line.agent = connection.agent;
  line.user = connection.user;
  line.op = op;
  line.batch = batch;
  line.counts = counts;
  line.active = ActiveRequest::count() > 0 ? ActiveRequest::count() : 1;
  line.form = printed_form(form);
  g_server->log.write(line);
}
