// Status attributes of creator forms, handler texts and their records, the
// "flags" attribute and the status list that GetStatus answers.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/style/style.h"

#include <cstdio>
#include <cstring>
#include <vector>
#include <cctype>

namespace {

// Every live translator record; its environment is kept alive through it.
// Records change only on the event-loop thread between switches, so no
// collection sees one half-linked.
VSysArgTranslator* vsat_list = nullptr;

// Translates between the text attributes of creator forms and an object's status record, in both
// directions. get_sts_from_sf fills a record and returns a mask of the fields that count,
// vobj_get_status_list turns a record and such a mask back into a list, and
// vobj_status_flag_from_fs reads the mask from names. Handler attributes allocate a copied name or
// a translator record, which goes on the caller's free list to be released later. Translator
// records are also linked into a global list, which the collector walks to keep their environments
// alive.
void gc_vobj_utils() {
  for (VSysArgTranslator* r = vsat_list; r != nullptr; r = r->next)
    if (r->env != nullptr) gc_qzlisp_env(r->env);
}

void free_plain(int, void* data) { d_f_ree(data); }

l_char* copy_text(const l_char* text) { return ll_copy_str(text); }

// Widens byte text into a block the caller must free with d_f_ree. The unsigned cast keeps bytes
// from 128 up from turning negative.
l_char* copy_bytes(const char* text) {
  int n = static_cast<int>(std::strlen(text));
  auto* out = static_cast<l_char*>(d_alloc(sizeof(l_char) * (n + 1)));
  for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[n] = 0;
  return out;
}

void push_free(VObject::FreeList** list, void* data, void (*function)(int, void*)) {
  *list = new VObject::FreeList{data, function, *list};
}

// "%hd,%hd": one number sets both, none leaves the pair.
void read_pair(const l_char* text, VSize* pair) {
  short a = 0;
  short b = 0;
  std::string bytes = vobj_bytes(text);
  // The count is 0 for text without a number and EOF for empty text; neither branch then runs and
  // the pair keeps its values.
  int n = std::sscanf(bytes.c_str(), "%hd,%hd", &a, &b);
  if (n == 1) *pair = {a, a};
  else if (n == 2) *pair = {a, b};
}

// The reset, the two single components and the pair, in that order.
std::uint32_t read_size(const qn_sym_field* attrs, VSize* pair, const char* base, const char* first,
                        const char* second, std::uint32_t bit) {
  std::uint32_t flags = 0;
  *pair = {-1, -1};
  std::string a = std::string(base) + "." + first;
  std::string b = std::string(base) + "." + second;
  if (const l_char* t = vobj_attr(attrs, a.c_str())) {
    pair->w = static_cast<std::int16_t>(vobj_atoi(t));
    flags |= bit;
  }
  if (const l_char* t = vobj_attr(attrs, b.c_str())) {
    pair->h = static_cast<std::int16_t>(vobj_atoi(t));
    flags |= bit;
  }
  // The pair is read last and so overrides the components: spacing.w of 4 with spacing "7" gives
  // {7, 7}. Text without a number leaves the components as they are but still sets the bit.
  if (const l_char* t = vobj_attr(attrs, base)) {
    read_pair(t, pair);
    flags |= bit;
  }
  return flags;
}

// Leaves *out alone and returns false when the attribute is absent, so that callers set a flag bit
// only for a value that was given.
bool number_attr(const qn_sym_field* attrs, const char* name, std::int32_t* out) {
  const l_char* t = vobj_attr(attrs, name);
  if (t == nullptr) return false;
  *out = vobj_atoi(t);
  return true;
}

// The codes are those of vobj_get_align_by_name: 0, 1, 2 for EXPAND and 3 for FILL. The mask keeps
// the index inside the table of four, here and in align_v_name.
const char* align_h_name(unsigned v) {
  static const char* names[] = {"TOP", "BOTTOM", "EXPAND", "FILL"};
  return names[v & 3];
}
const char* align_v_name(unsigned v) {
  static const char* names[] = {"LEFT", "RIGHT", "EXPAND", "FILL"};
  return names[v & 3];
}

struct sts_flag {
  const char* name;
  std::uint32_t bit;
};
// alignv and alignh share one bit, so asking for either reports both.
constexpr sts_flag kStsFlags[] = {
    {"parent", VSF_PARENT},       {"children", VSF_CHILDREN},
    {"id", VSF_ID},               {"attr", VSF_ATTR},
    {"value", VSF_VALUE},         {"ws", VSF_WS},
    {"fsize", VSF_FSIZE},         {"descriptor", VSF_DESC},
    {"vert_desc", VSF_VERTD},     {"visible", VSF_VISIBLE},
    {"enabled", VSF_ENABLED},     {"homogeneous", VSF_HOMOGEN},
    {"spacing", VSF_SPACING},     {"alignv", VSF_ALIGN},
    {"alignh", VSF_ALIGN},        {"padding", VSF_PADDING},
    {"cursor", VSF_CURSOR},       {"value_event_handler", VSF_VALUE_EH},
    {"descriptor_event_handler", VSF_DESC_EH}, {"destroy_handler", VSF_DESTROY_H},
    {"min_size", VSF_MIN_SIZE},   {"size", VSF_SIZE},
    {"position", VSF_POSITION},
};

qn_sexp* sym(const char* name) { return n_get_symbol(name); }
qn_sexp* num(std::int64_t v) { return get_integer(v, nullptr); }
qn_sexp* item2(const char* name, qn_sexp* value) { return List(sym(name), value, kListEnd); }

std::string pair_text(VSize s) { return std::to_string(s.w) + "," + std::to_string(s.h); }

// Pushes the three items of a pair: TEXT, then the two components.
void push_pair(qn_sexp** list, const char* name, const char* a, const char* b, VSize s) {
  *list = cons(item2(name, n_get_string(pair_text(s).c_str())), *list);
  *list = cons(item2((std::string(name) + "." + a).c_str(), num(s.w)), *list);
  *list = cons(item2((std::string(name) + "." + b).c_str(), num(s.h)), *list);
}

// Gives a name only for a handler that runs the script glue and whose data starts with a nonzero
// 32-bit word. Anything else, native handlers included, reads as an empty string.
qn_sexp* handler_name(const VHandler& h) {
  if (h.function == &vobj_callback_glue && h.data != nullptr && *static_cast<std::uint32_t*>(h.data) != 0)
    return get_string(static_cast<const l_char*>(h.data));
  return n_get_string("");
}

}  // namespace

// Recognises the prefixes "c/" and "e/" and returns null for other text, which vobj_set_handler
// then takes as a plain function name. A "c/" text keeps the given environment and uses the
// attribute's name; what follows the slash is not read. The caller owns the new record and still
// has to link it with insert_vsat_list.
VSysArgTranslator* get_vsat(qnisp_env* env, const l_char* text, const char* attribute) {
  if (text == nullptr || text[0] == 0 || text[1] != '/' || (text[0] != 'e' && text[0] != 'c')) return nullptr;
  auto* record = new VSysArgTranslator;
  record->env = env;
  if (text[0] == 'c') {
    record->name = copy_bytes(attribute != nullptr ? attribute : "get_vsat");
    return record;
  }
  // e/ENV/NAME: ENV's value when it is an environment.
  const l_char* env_name = text + 2;
  const l_char* slash = env_name;
  while (*slash != 0 && *slash != '/') ++slash;
  std::string env_bytes(env_name, slash);
  std::vector<l_char> name_codes(env_name, slash);
  name_codes.push_back(0);
  // If the name is unbound or bound to something else than an environment, the record keeps the
  // environment passed in.
  if (env_element* e = find_nearest_binding(env, name_codes.data()); e != nullptr && get_type(e->value) == SEXP_ENV)
    record->env = as_env_value(e->value)->env;
  // "e/win/click" looks up win and stores the name click. "e/win" has no second slash, so the
  // attribute's name is stored instead.
  if (*slash == '/') record->name = copy_text(slash + 1);
  else record->name = copy_bytes(attribute != nullptr ? attribute : "get_vsat");
  return record;
}

// Installs the collector's root function with the first record and then links at the head. The
// record must not be in the list already: inserting the head again would make it point to itself,
// and no walk of the list would end.
void insert_vsat_list(VSysArgTranslator* record) {
  static bool hooked = false;
  if (!hooked) {
    gc_set_root(gc_root::vobj_utils, &gc_vobj_utils);
    hooked = true;
  }
  record->next = vsat_list;
  vsat_list = record;
}

// Walks the links rather than the records, so the head needs no special case. A record that is not
// in the list is left untouched.
void delete_vsat_list(VSysArgTranslator* record) {
  for (VSysArgTranslator** p = &vsat_list; *p != nullptr; p = &(*p)->next)
    if (*p == record) {
      *p = record->next;
      record->next = nullptr;
      return;
    }
}

int vsat_list_length() {
  int n = 0;
  for (VSysArgTranslator* r = vsat_list; r != nullptr; r = r->next) ++n;
  return n;
}

// Each call unlinks the record, but only mode 2, the one vobj_free_list_release passes, frees it.
// A call with another mode may come first, because unlinking an absent record does nothing.
void free_VSysArgTranslator(int mode, void* data) {
  auto* record = static_cast<VSysArgTranslator*>(data);
  delete_vsat_list(record);
  if (mode == 2) {
    d_f_ree(record->name);
    delete record;
  }
}

void vobj_free_list_release(VObject::FreeList* list) {
  while (list != nullptr) {
    // The successor is read before the node is deleted. Data without a function of its own goes to
    // d_f_ree and must come from the matching allocator.
    VObject::FreeList* next = list->next;
    if (list->function != nullptr) list->function(2, list->data);
    else d_f_ree(list->data);
    delete list;
    list = next;
  }
}

// The handler only points to its name or translator record, and the free list owns it. The list
// must therefore not be released while the handler can still be called.
void vobj_set_handler(qnisp_env* env, VHandler* handler, const l_char* text, const char* attribute,
                      VObject::FreeList** free_list) {
  // Empty text clears the handler and allocates nothing. get_sts_from_sf sets the handler's bit
  // all the same, so the cleared handler counts as given.
  if (text[0] == 0) {
    *handler = {};
    return;
  }
  if (VSysArgTranslator* record = get_vsat(env, text, attribute)) {
    insert_vsat_list(record);
    push_free(free_list, record, &free_VSysArgTranslator);
    *handler = {&vobj_callback_glue, record};
    return;
  }
  l_char* name = copy_text(text);
  push_free(free_list, name, &free_plain);
  *handler = {&vobj_callback_glue, name};
}

// Case is ignored, and both directions share their codes, so "top" is as good as "LEFT" and gives
// 0. EXPAND and any unknown name give 2.
unsigned vobj_get_align_by_name(const l_char* text) {
  std::string t = vobj_bytes(text);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (t == "LEFT" || t == "TOP") return 0;
  if (t == "RIGHT" || t == "BOTTOM") return 1;
  if (t == "FILL") return 3;
  return 2;
}

std::uint32_t get_sts_from_sf(qnisp_env* env, VObjectStatus* st, std::uint32_t flags, const qn_sym_field* attrs,
                              VObject::FreeList** free_list) {
  // flags only gains bits from here on; this copy remembers whether an alignment was already among
  // the defaults.
  std::uint32_t incoming = flags;
  std::int32_t n = 0;
  if (number_attr(attrs, "value", &st->value)) flags |= VSF_VALUE;
  if (const l_char* t = vobj_attr(attrs, "ws")) {
    st->ws = get_ws(t);
    flags |= VSF_WS;
  }
  if (number_attr(attrs, "fsize", &st->fsize)) flags |= VSF_FSIZE;
  if (const l_char* t = vobj_attr(attrs, "descriptor")) {
    // The text is neither copied nor put on the free list, so the record must not outlive the
    // attribute's text.
    st->descriptor = const_cast<l_char*>(t);
    flags |= VSF_DESC;
  }
  if (number_attr(attrs, "vert_desc", &n)) {
    // Only the lowest bit counts: 2 gives 0 and 3 gives 1.
    st->vert_desc = n & 1;
    flags |= VSF_VERTD;
  }
  if (number_attr(attrs, "visible", &n)) {
    st->visible = n != 0;
    flags |= VSF_VISIBLE;
  }
  if (number_attr(attrs, "enabled", &n)) {
    st->enabled = n != 0;
    flags |= VSF_ENABLED;
  }
  if (number_attr(attrs, "homogeneous", &n)) {
    st->homogeneous = n != 0;
    flags |= VSF_HOMOGEN;
  }
  flags |= read_size(attrs, &st->spacing, "spacing", "w", "h", VSF_SPACING);
  // With a default alignment, one attribute replaces its own direction and the other keeps its
  // default. Without one, the direction not given becomes 2, EXPAND. If neither attribute is
  // present, no bit is added.
  bool keep_align = (incoming & VSF_ALIGN) != 0;
  if (!keep_align) st->alignh = st->alignv = 2;
  const l_char* av = vobj_attr(attrs, "alignv");
  const l_char* ah = vobj_attr(attrs, "alignh");
  if (av != nullptr) st->alignv = vobj_get_align_by_name(av);
  if (ah != nullptr) st->alignh = vobj_get_align_by_name(ah);
  if (av != nullptr || ah != nullptr) {
    flags |= VSF_ALIGN;
    if (!keep_align) {
      if (av == nullptr) st->alignv = 2;
      if (ah == nullptr) st->alignh = 2;
    }
  }
  flags |= read_size(attrs, &st->padding, "padding", "w", "h", VSF_PADDING);
  struct handler_attr {
    const char* name;
    VHandler* handler;
    std::uint32_t bit;
  } handlers[] = {{"value_event_handler", &st->value_event_handler, VSF_VALUE_EH},
                  {"descriptor_event_handler", &st->descriptor_event_handler, VSF_DESC_EH},
                  {"destroy_handler", &st->destroy_handler, VSF_DESTROY_H}};
  for (const handler_attr& h : handlers)
    if (const l_char* t = vobj_attr(attrs, h.name)) {
      // The attribute's name goes along as the fallback name for translator texts that carry none.
      vobj_set_handler(env, h.handler, t, h.name, free_list);
      flags |= h.bit;
    }
  flags |= read_size(attrs, &st->min_size, "min_size", "w", "h", VSF_MIN_SIZE);
  flags |= read_size(attrs, &st->size, "size", "w", "h", VSF_SIZE);
  flags |= read_size(attrs, &st->position, "position", "x", "y", VSF_POSITION);
  return flags;
}

// Returns 0 for an unknown name, on which vobj_status_flag_from_fs goes on to ask the class
// parsers.
std::uint32_t vobj_sts_flag_by_name(const std::string& name) {
  for (const sts_flag& f : kStsFlags)
    if (name == f.name) return f.bit;
  return 0;
}

// Reads the names in "flags" into a mask: "size, value" gives VSF_SIZE | VSF_VALUE. The result is
// -2 when the attribute is absent, with nothing changed, -1 for a name nobody knows or one of 32
// characters or more, and 0 on success. After -1 the mask and the parsers may hold bits of earlier
// names, so use them only after 0. The parser array ends at an entry whose parser is null.
int vobj_status_flag_from_fs(qn_sexp*, const qn_sym_field* attributes, std::uint32_t* flags,
                             vobj_class_flag_parser* parsers) {
  const l_char* text = vobj_attr(attributes, "flags");
  if (text == nullptr) return -2;
  *flags = 0;
  // Bits are added to found name by name, so results of an earlier call must be cleared first.
  for (vobj_class_flag_parser* p = parsers; p != nullptr && p->parser != nullptr; ++p) p->found = 0;
  const l_char* c = text;
  while (true) {
    while (*c == ' ') ++c;
    std::string name;
    while (*c != 0 && *c != ',') {
      name.push_back(*c > 0 && *c < 128 ? static_cast<char>(*c) : '?');
      ++c;
    }
    if (name.size() >= 32) return -1;
    std::uint32_t bit = vobj_sts_flag_by_name(name);
    if (bit != 0) {
      *flags |= bit;
    } else {
      bool known = false;
      for (vobj_class_flag_parser* p = parsers; p != nullptr && p->parser != nullptr && !known; ++p)
        if (std::uint32_t b = p->parser(name); b != 0) {
          // The first parser that knows the name takes it, and the ones after it are not asked.
          p->found |= b;
          known = true;
        }
      if (!known) return -1;
    }
    if (*c == 0) break;
    ++c;  // the comma
  }
  return 0;
}

// Each item is pushed at the front, so the list runs against the order of the tests: VSF_ID and
// VSF_VALUE give (status (value V) (id N)). Without a requested flag the result is null, not a
// bare status head.
qn_sexp* vobj_get_status_list(const VObjectStatus* st, std::uint32_t flags) {
  qn_sexp* list = nullptr;
  if (flags & VSF_PARENT) list = cons(item2("parent", num(vobj_id_of(st->parent))), list);
  if (flags & VSF_CHILDREN) {
    qn_sexp* ids = nullptr;
    // Pushing turns the children round, and the reverse below restores their order. The ids form
    // one nested list, as in (children (3 4)).
    for (VObjectList* c = st->children; c != nullptr; c = c->next) ids = cons(num(vobj_id_of(c->object)), ids);
    list = cons(cons(sym("children"), cons(reverse(ids), nullptr)), list);
  }
  if (flags & VSF_ID) list = cons(item2("id", num(st->id)), list);
  if (flags & VSF_ATTR) list = cons(item2("attr", num(st->attr)), list);
  if (flags & VSF_VALUE) list = cons(item2("value", num(st->value)), list);
  if (flags & VSF_WS) {
    const l_char* name = st->ws != nullptr ? static_cast<lc_writing_style*>(st->ws)->name : nullptr;
    list = cons(item2("ws", name != nullptr ? get_string(name) : n_get_string("")), list);
  }
  if (flags & VSF_FSIZE) list = cons(item2("fsize", num(st->fsize)), list);
  if (flags & VSF_DESC) list = cons(item2("descriptor", get_string(st->descriptor)), list);
  if (flags & VSF_VERTD) list = cons(item2("vert_desc", num(st->vert_desc)), list);
  if (flags & VSF_VISIBLE) list = cons(item2("visible", num(st->visible)), list);
  if (flags & VSF_ENABLED) list = cons(item2("enabled", num(st->enabled)), list);
  if (flags & VSF_HOMOGEN) list = cons(item2("homogeneous", num(st->homogeneous)), list);
  // A pair yields three items: {4, 8} gives spacing "4,8", spacing.w 4 and spacing.h 8, the form
  // in which read_size accepts them.
  if (flags & VSF_SPACING) push_pair(&list, "spacing", "w", "h", st->spacing);
  if (flags & VSF_ALIGN) {
    list = cons(item2("alignh", n_get_string(align_h_name(st->alignh))), list);
    list = cons(item2("alignv", n_get_string(align_v_name(st->alignv))), list);
  }
  if (flags & VSF_PADDING) push_pair(&list, "padding", "w", "h", st->padding);
  if (flags & VSF_VALUE_EH) list = cons(item2("value_event_handler", handler_name(st->value_event_handler)), list);
  if (flags & VSF_DESC_EH)
    list = cons(item2("descriptor_event_handler", handler_name(st->descriptor_event_handler)), list);
  if (flags & VSF_DESTROY_H) list = cons(item2("destroy_handler", handler_name(st->destroy_handler)), list);
  if (flags & VSF_MIN_SIZE) push_pair(&list, "min_size", "w", "h", st->min_size);
  if (flags & VSF_SIZE) push_pair(&list, "size", "w", "h", st->size);
  if (flags & VSF_POSITION) push_pair(&list, "position", "x", "y", st->position);
  if (list == nullptr) return nullptr;
  return cons(sym("status"), list);
}
