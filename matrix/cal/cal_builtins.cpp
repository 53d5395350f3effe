// The builtins of cal programs: mxFinish sets a program's jumps, mxCH reads
// channels of nodes, mxSet writes one, mxTrigger asks for accesses, mxLoad
// and mxSave run the matrix's file and network functions, mxThinnedOut
// thins children into their parent. Each finds its token through the
// environment's work pointer.
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "matrix/ops/ops_builtins.h"
#include "runtime/memory/d_alloc.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Lets cal programs read, write, trigger, load, save and thin matrix nodes. Each builtin fetches
// its token from the environment, answers nullptr when there is none, checks its arguments and
// attributes, and reports failures as error values. Channel reads come back as (data code value),
// or as a Children list of such entries; mxSet and mxThinnedOut pick values out of that same
// shape, so a change to it must be made in all of them. Node look-ups by dim code run under
// matrix_lock. init_matrix_builtins binds the functions to their names.
struct name_value {
  const char* name;
  int value;
};
const name_value kAccessNames[] = {{"MI_DEF", MI_DEF},         {"MI_FETCH_1", MI_FETCH_1}, {"MI_FETCH_2", MI_FETCH_2},
                                   {"MI_EDIT_1", MI_EDIT_1},   {"MI_EDIT_2", MI_EDIT_2},   {"MI_VISU_1", MI_VISU_1},
                                   {"MI_VISU_2", MI_VISU_2}};
const name_value kStatusNames[] = {{"MS_OK", kNodeOk},
                                   {"MS_LOADING_ERR_1", kNodeLoadingError},
                                   {"MS_PROCESS_ERR_1", kNodeProcessError},
                                   {"MS_EDIT_ERR_1", kNodeEditError1},
                                   {"MS_EDIT_ERR_2", kNodeEditError2}};

// Narrows a text for comparison with the plain names used here. A character outside 1 to 127 turns
// into '?', which none of those names contains, so such a text cannot match by accident. A null
// text gives an empty string.
std::string ascii(const l_char* text) {
  std::string s;
  for (const l_char* p = text; p != nullptr && *p != 0; ++p) s += *p > 0 && *p < 128 ? static_cast<char>(*p) : '?';
  return s;
}

bool is_text(const l_char* text, const char* want) { return text != nullptr && ascii(text) == want; }

// -2 when the text is none of the names; -1 when absent.
template <std::size_t N>
int lookup_name(const l_char* text, const name_value (&table)[N]) {
  // An absent attribute is kept apart from an unknown name because callers treat them differently:
  // mxFinish passes -1 on and mxTrigger picks a default, while -2 is an error in both.
  if (text == nullptr) return -1;
  std::string s = ascii(text);
  for (const name_value& row : table)
    if (s == row.name) return row.value;
  return -2;
}

// `more` is appended after the message when given, for instance the attribute name and the text
// that was refused.
qn_sexp* invalid_parameter(qn_sexp* form, const char* name, const char* message, qn_sexp* more = nullptr) {
  qn_sexp* detail = more != nullptr ? list(n_get_string(message), more) : list(n_get_string(message));
  return error_at(form, kErrInvalidParameter, name, detail);
}

qn_sexp* type_mismatch(qn_sexp* form, const char* name, const char* message = nullptr) {
  return error_at(form, kErrTypeMismatch, name, message != nullptr ? list(n_get_string(message)) : nullptr);
}

// `reason` tells the failing look-ups apart, such as "parent", "matrix" or "children-loading";
// `detail` carries the result code and dim code where the caller has them, and may be null.
qn_sexp* invalid_object(qn_sexp* form, const char* name, const char* reason, qn_sexp* detail) {
  return error_at(form, kErrInvalidObject, name,
                  list(n_get_string("invalid object in channel of NODE"), n_get_string(reason), detail));
}

// A dim code list given to a builtin: as many elements as the matrix has
// dimensions plus one, and a level the matrix has.
dim_code* checked_dim_code(matrix* m, qn_sexp* value) {
  // For a matrix of two dimensions the list needs three elements, the level first and then one
  // coordinate per dimension. Anything else gives nullptr, which callers report as a type
  // mismatch. A code that is returned belongs to the caller, who frees it with free_dim_code.
  if (get_type(value) != SEXP_PAIR || list_length(value) != m->dimension_count + 1) return nullptr;
  dim_code* code = get_dim_code_from_sexp(value);
  if (code != nullptr && !dim_code_fits(m, code, -1)) {
    free_dim_code(code);
    return nullptr;
  }
  return code;
}

// Wraps the channel's value as (data code value), with the code of the node that was read, so that
// mxThinnedOut can later tell which child a value came from. An error from the channel is passed
// on bare, which lets callers detect it by type. The callers hold matrix_lock.
qn_sexp* channel_read(matrix_node* node, int channel, qn_sexp* form) {
  GcScope scope("channel_read");
  qn_sexp* value = _get_channel_data(node, channel, form);
  if (get_type(value) == SEXP_ERROR) return scope.keep(value);
  return scope.keep(list(n_get_symbol("data"), get_sexp_from_dim_code(node->owner, node->code), value));
}

qn_sexp* qn_mxFinish(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  // The order matters twice: the first two entries are looked up as access names and the last two
  // as status names, and the values go to set_access_jump in this same order.
  const char* names[4] = {"err-jump", "normal-jump", "err-jump-status", "normal-jump-status"};
  int values[4];
  for (int i = 0; i < 4; ++i) {
    const l_char* text = get_sf_attribute(attributes, LIT(names[i]));
    values[i] = i < 2 ? lookup_name(text, kAccessNames) : lookup_name(text, kStatusNames);
    // Returning here, before set_access_jump, means that one bad name leaves the token's jumps as
    // they were, even if the names before it were good.
    if (values[i] == -2)
      return invalid_parameter(form, "mxFinish", "invalid parameter in mxFinish",
                               list(n_get_string(names[i]), get_string(text)));
  }
  set_access_jump(t, values[0], values[1], values[2], values[3]);
  return nullptr;
}

// The node for mxCH and mxTrigger of the types that name a node by dim
// code: the matrix named by the attributes, or the token's.
matrix* matrix_of_attributes(qnisp_env* env, qn_sym_field* attributes, matrix_token* t, qn_sexp* form,
                             qn_sexp** error, const char* name) {
  // Expects matrix_lock to be held and returns with it held, but may release it in between to open
  // a matrix. On nullptr, *error holds the error value to answer with.
  const l_char* url = get_sf_attribute(attributes, LIT("neturl"));
  const l_char* file = get_sf_attribute(attributes, LIT("filename"));
  const l_char* key = get_sf_attribute(attributes, LIT("key"));
  (void)env;
  int r;
  matrix* m = _search_matrix(&r, url, file, key, t);
  if (m == nullptr) {
    // Not open by those names: opened with the opener of the token's matrix.
    matrix* own = t->node->owner;
    if (own->open == nullptr) {
      *error = invalid_object(form, name, "matrix", nullptr);
      return nullptr;
    }
    // The lock is given up for the duration of the open. Other tasks may change matrices
    // meanwhile, so nothing looked up before this point is relied on and the search is run again
    // afterwards.
    i_unlock_task(matrix_lock, name);
    open_matrix(url, file, key, own->open, own->opener_work);
    i_lock_task(matrix_lock);
    m = _search_matrix(&r, url, file, key, t);
    if (m == nullptr) {
      *error = invalid_object(form, name, "matrix", nullptr);
      return nullptr;
    }
  }
  // A matrix that was found but is still loading is reported as a matrix error, not as a missing
  // object, so the two cases stay distinct for the program.
  if (r == kMxLoading) {
    *error = matrix_error(name, form, 1, nullptr);
    return nullptr;
  }
  return m;
}

qn_sexp* qn_mxCH(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxCH");
  const l_char* type = get_sf_attribute(attributes, LIT("type"));
  // With a type of "me", "parent" or "children", or none at all, the node follows from the token
  // and the channel is item 1. With another type, item 1 is a dim code list and the channel moves
  // to item 2.
  bool named = type != nullptr && !is_text(type, "me") && !is_text(type, "parent") && !is_text(type, "children");
  qn_sexp* code_arg = named ? item(form, 1) : nullptr;
  qn_sexp* channel_arg = named ? item(form, 2) : item(form, 1);
  if (get_type(channel_arg) != SEXP_INTEGER || (named && get_type(code_arg) != SEXP_PAIR))
    return type_mismatch(form, "mxCH");
  std::int64_t channel = as_integer(channel_arg)->value;
  // From here on each branch stores its outcome in `answer` instead of returning, so that the
  // single unlock at the end is reached on every path.
  i_lock_task(matrix_lock);
  matrix* m = t->node->owner;
  qn_sexp* answer = nullptr;
  // Compared as a 64-bit number before the casts to int further down, so a huge channel number is
  // refused instead of wrapping into a valid one.
  if (channel < 0 || channel >= m->channel_count) {
    answer = invalid_parameter(form, "mxCH", "invalid parameter in mxCH");
  } else if (type == nullptr || is_text(type, "me")) {
    answer = channel_read(t->node, static_cast<int>(channel), form);
  } else if (is_text(type, "parent")) {
    // Levels run from 0 to total_levels - 1. With four levels, a node at level 3 has no parent,
    // and the answer stays nullptr, which is not an error.
    if (t->node->code[0] < m->total_levels - 1) {
      // Works on a copy, since raising the level in place would change the node's own code. The
      // coordinates stay as they are.
      dim_code* up = copy_dim_code(m, t->node->code);
      ++up[0];
      int r;
      matrix_node* parent = _get_matrix_node_token(&r, m, up, 2, t);
      qn_sexp* detail = list(n_get_string("parent"), get_integer(r, nullptr), get_sexp_from_dim_code(m, up));
      if (parent == nullptr)
        answer = invalid_object(form, "mxCH", "parent", detail);
      else if (r != 0)
        answer = matrix_error("mxCH", form, 1, detail);
      else
        answer = channel_read(parent, static_cast<int>(channel), form);
      free_dim_code(up);
    }
  } else if (is_text(type, "children")) {
    int r;
    mx_dim_code_list* children = _get_children_list(&r, m, t->node->code, 2, t);
    if (r != 0) {
      answer = invalid_object(form, "mxCH", "children-loading", list(get_integer(r, nullptr)));
    } else {
      // Each read is put in front, so the Children list comes out in the reverse order of the
      // children walked. Consumers have to go by the dim code in each entry, not by its place.
      qn_sexp* reads = nullptr;
      for (mx_dim_code_list* c = children; c != nullptr; c = c->next) {
        int cr;
        matrix_node* child = _get_matrix_node_token(&cr, m, c->code, 2, t);
        qn_sexp* detail = list(get_integer(cr, nullptr), get_sexp_from_dim_code(m, c->code));
        // A missing child or an edit error counts as an invalid object, other non-zero results as
        // a matrix error. The first failing child ends the loop, and the reads collected so far
        // are dropped.
        if (child == nullptr || cr == kMxEditError) {
          answer = invalid_object(form, "mxCH", "children loading(2)", detail);
          break;
        }
        if (cr != 0) {
          answer = matrix_error("mxCH", form, 1, detail);
          break;
        }
        qn_sexp* one = channel_read(child, static_cast<int>(channel), form);
        if (get_type(one) == SEXP_ERROR) {
          answer = one;
          break;
        }
        reads = cons(one, reads);
      }
      // `answer` is still null only if no child failed. Without children the result is the bare
      // list (Children).
      if (answer == nullptr) answer = cons(n_get_symbol("Children"), reads);
      free_mx_dim_code_list(children);
    }
  } else {
    qn_sexp* error = nullptr;
    // "matrix" selects the matrix named by the attributes; any other text that reaches this branch
    // addresses a node of the token's own matrix by its dim code.
    matrix* target = is_text(type, "matrix") ? matrix_of_attributes(env, attributes, t, form, &error, "mxCH") : m;
    if (target == nullptr) {
      // matrix_of_attributes has already built the error that explains why there is no target.
      answer = error;
    } else if (channel >= target->channel_count) {
      // The earlier check was against the token's matrix, and a target may have fewer channels, so
      // the number is tested again here.
      answer = invalid_parameter(form, "mxCH", "invalid parameter in mxCH");
    } else {
      dim_code* code = checked_dim_code(target, code_arg);
      if (code == nullptr) {
        answer = type_mismatch(form, "mxCH");
      } else {
        int r;
        matrix_node* node = _get_matrix_node_token(&r, target, code, 2, t);
        // Built before the outcome is known, because both error branches report the result code
        // together with the dim code.
        qn_sexp* detail = list(get_integer(r, nullptr), get_sexp_from_dim_code(target, code));
        const char* reason = target == m ? "others" : "matrix";
        if (node == nullptr)
          answer = invalid_object(form, "mxCH", reason, detail);
        else if (r != 0)
          answer = matrix_error("mxCH", form, 1, detail);
        else
          answer = channel_read(node, static_cast<int>(channel), form);
        free_dim_code(code);
      }
    }
  }
  i_unlock_task(matrix_lock, "mxCH");
  return scope.keep(answer);
}

qn_sexp* qn_mxSet(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  qn_sexp* channel = item(form, 1);
  if (get_type(channel) != SEXP_INTEGER) return type_mismatch(form, "mxSet");
  // Item 2 is expected in the (data code value) shape that mxCH returns, and element 2 of it is
  // the value to store.
  qn_sexp* value = get_el(item(form, 2), 2);
  int r = set_channel_sexp(t->node, static_cast<int>(as_integer(channel)->value), value);
  // A negative result means the channel was refused; zero and above is handed to the program as an
  // integer.
  if (r < 0) return invalid_parameter(form, "mxSet", "invalid parameter in mxSet");
  return get_integer(r, nullptr);
}

qn_sexp* qn_mxTrigger(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxTrigger");
  const l_char* access_text = get_sf_attribute(attributes, LIT("access"));
  int access = lookup_name(access_text, kAccessNames);
  if (access == -2) return invalid_parameter(form, "mxTrigger", "invalid parameter in mxTrigger");
  const l_char* type = get_sf_attribute(attributes, LIT("type"));
  bool named = type != nullptr && !is_text(type, "me") && !is_text(type, "parent") && !is_text(type, "children");
  if (named && get_type(item(form, 1)) != SEXP_PAIR) return type_mismatch(form, "mxTrigger");
  i_lock_task(matrix_lock);
  // Without an access attribute the token's current slot is rounded down to a multiple of 3: slot
  // 7 gives 7 - 1 = 6, and slot 3 stays 3. A negative slot falls back to MI_DEF.
  if (access == -1) access = t->current_slot >= 0 ? t->current_slot - t->current_slot % 3 : MI_DEF;
  matrix* m = t->node->owner;
  qn_sexp* answer = nullptr;
  // Triggers one node by its code. A failure is noted in `answer` just the first time and does not
  // stop the caller, so the remaining children of a "children" trigger are still tried.
  auto trigger_code = [&](matrix* target, dim_code* code) {
    int r;
    matrix_node* node = _get_matrix_node_token(&r, target, code, 0, t);
    if (node != nullptr && r == 0) {
      _matrix_trigger_access(node, access, 1);
      // Gives back the node obtained by the look-up above; it must stay after the trigger, which
      // still uses the node.
      _unlock_node(node, t);
    } else if (answer == nullptr) {
      answer = matrix_error("mxTrigger", form, 1, get_sexp_from_dim_code(target, code));
    }
  };
  if (type == nullptr || is_text(type, "me")) {
    // The token's own node needs no look-up and therefore no _unlock_node.
    _matrix_trigger_access(t->node, access, 1);
  } else if (is_text(type, "parent")) {
    if (t->node->code[0] < m->total_levels - 1) {
      dim_code* up = copy_dim_code(m, t->node->code);
      ++up[0];
      trigger_code(m, up);
      free_dim_code(up);
    }
  } else if (is_text(type, "children")) {
    for (int i = 0; i < t->node->child_count; ++i) trigger_code(m, t->node->child_list[i]);
  } else {
    qn_sexp* error = nullptr;
    matrix* target = is_text(type, "matrix") ? matrix_of_attributes(env, attributes, t, form, &error, "mxTrigger") : m;
    if (target == nullptr) {
      answer = error;
    } else {
      dim_code* code = checked_dim_code(target, item(form, 1));
      if (code == nullptr) {
        answer = type_mismatch(form, "mxTrigger");
      } else {
        trigger_code(target, code);
        free_dim_code(code);
      }
    }
  }
  i_unlock_task(matrix_lock, "mxTrigger");
  return scope.keep(answer);
}

// After the message come three 0 or 1 flags telling which functions the matrix has, in the order
// read_file, read_net, write_file. A matrix with read_file alone reports 1, 0, 0.
qn_sexp* not_supported(qn_sexp* form, const char* name, const char* message, matrix* m) {
  return error_at(form, kErrNotSupported, name,
                  list(n_get_string(message), get_integer(m->read_file != nullptr, nullptr),
                       get_integer(m->read_net != nullptr, nullptr), get_integer(m->write_file != nullptr, nullptr)));
}

qn_sexp* qn_mxLoad(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  matrix* m = t->node->owner;
  const l_char* target = get_sf_attribute(attributes, LIT("target"));
  std::int32_t answer;
  // No target attribute means the same as "file".
  if (target == nullptr || is_text(target, "file")) {
    if (m->read_file == nullptr) return not_supported(form, "mxLoad", "not support read_file operation", m);
    answer = m->read_file(t);
  } else if (is_text(target, "file-n-create")) {
    // Both functions are required up front, so a failed read cannot end with no way to create the
    // file.
    if (m->read_file == nullptr || m->write_file == nullptr)
      return not_supported(form, "mxLoad", "not support read_file operation", m);
    answer = m->read_file(t);
    // A negative read answer leads to a write, whose answer then replaces it; a positive one skips
    // the write and becomes a matrix error below. lock_save comes before write_file here, as it
    // does in mxSave.
    if (answer < 0) {
      lock_save(t->node);
      answer = m->write_file(t);
    }
  } else if (is_text(target, "net")) {
    if (m->read_net == nullptr) return not_supported(form, "mxLoad", "not support read_file operation", m);
    answer = m->read_net(t);
  } else {
    return invalid_parameter(form, "mxLoad", "invalid parameter in mxLoad");
  }
  // The answers share one scheme: negative is an invalid object with the number in its detail,
  // positive a matrix error, and 0 success, which returns nullptr.
  if (answer < 0)
    return error_at(form, kErrInvalidObject, "mxLoad", list(n_get_string("invalid matrix loading"), get_integer(answer, nullptr)));
  if (answer > 0) return matrix_error("mxLoad", form, 2, nullptr);
  return nullptr;
}

qn_sexp* qn_mxSave(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  matrix* m = t->node->owner;
  if (m->write_file == nullptr) return not_supported(form, "mxSave", "not support write_file operation", m);
  // A node in any state but kNodeOk is refused before lock_save is taken. The detail number is 0
  // here, while a failing write_file reports its own negative answer.
  if (t->node->state != kNodeOk)
    return error_at(form, kErrInvalidObject, "mxSave", list(n_get_string("invalid matrix saving"), get_integer(0, nullptr)));
  lock_save(t->node);
  std::int32_t answer = m->write_file(t);
  if (answer < 0)
    return error_at(form, kErrInvalidObject, "mxSave",
                    list(n_get_string("invalid matrix saving"), get_integer(answer, nullptr)));
  if (answer > 0) return matrix_error("mxSave", form, 2, nullptr);
  return nullptr;
}

qn_sexp* qn_mxThinnedOut(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxThinnedOut");
  matrix* m = t->node->owner;
  const l_char* kind = get_sf_attribute(attributes, LIT("type"));
  bool average = false;
  if (kind != nullptr && !is_text(kind, "representative")) {
    // The attribute has to be spelled exactly as in this comparison; any other text apart from
    // "representative" is refused.
    if (!is_text(kind, "avarage"))
      return invalid_parameter(form, "mxThinnedOut", "invalid parameter in mxThinnedOut", get_string(kind));
    average = true;
  }
  // Stays null without a channel attribute; otherwise it is that channel's default data, handed to
  // the allocation of the result block.
  const void* fill = nullptr;
  if (const l_char* ch = get_sf_attribute(attributes, LIT("channel")); ch != nullptr) {
    std::string s = ascii(ch);
    char* end = nullptr;
    long c = std::strtol(s.c_str(), &end, 10);
    // The whole text must be a number: "12x" stops at 'x' and is refused. The empty text needs its
    // own test, because strtol would read it as 0 and leave nothing behind.
    if (s.empty() || *end != 0 || c < 0 || c >= m->channel_count)
      return invalid_parameter(form, "mxThinnedOut", "invalid parameter in mxThinnedOut", n_get_string("channel No."));
    fill = m->channels[c].default_data;
  }
  qn_sexp* targets = item(form, 1);
  if (get_type(targets) != SEXP_PAIR) return type_mismatch(form, "mxThinnedOut", "target-list not a LIST");
  qn_sexp* head = as_pair(targets)->car;
  if (get_type(head) != SEXP_SYMBOL) return type_mismatch(form, "mxThinnedOut", "target-list SYMBOL not a SYMBOL");
  std::string head_name = ascii(as_symbol(head)->name);
  qn_sexp* list_of_targets;
  // A single read is wrapped in a list of one, and a Children list loses its head symbol, so the
  // loop below sees a plain list of (data code value) entries in both cases.
  if (head_name == "data")
    list_of_targets = cons(targets, nullptr);
  else if (head_name == "Children")
    list_of_targets = as_pair(targets)->cdr;
  else
    return type_mismatch(form, "mxThinnedOut", "target-list data or Children is required");
  // One offset per dimension, passed to thined_rep and not used when averaging. With two
  // dimensions, (3 5) gives 3 and 5; elements beyond the dimension count are ignored, and a
  // non-integer counts as 0.
  std::vector<std::int32_t> start(static_cast<std::size_t>(m->dimension_count), 0);
  if (!average) {
    qn_sexp* s = item(form, 2);
    if (list_length(s) >= 2) {
      int i = 0;
      for (qn_sexp* c = s; get_type(c) == SEXP_PAIR && i < m->dimension_count; c = as_pair(c)->cdr, ++i) {
        qn_sexp* v = as_pair(c)->car;
        start[static_cast<std::size_t>(i)] = get_type(v) == SEXP_INTEGER ? static_cast<std::int32_t>(as_integer(v)->value) : 0;
      }
    }
  }
  // An empty Children list ends here, since the element type is taken from the first entry and
  // there would be none.
  if (get_type(list_of_targets) != SEXP_PAIR) return type_mismatch(form, "mxThinnedOut", "CH data type");
  const mx_type* type = nullptr;
  // The first entry decides the type for the whole run. The type must also offer the requested way
  // of thinning, as either function pointer may be null.
  if (any_vector_block_of(get_el(as_pair(list_of_targets)->car, 2), &type) == nullptr ||
      (average ? type->thined_avg == nullptr : type->thined_rep == nullptr))
    return type_mismatch(form, "mxThinnedOut", "CH data type");
  i_lock_task(matrix_lock);
  // The result block is laid out for the token's own node, the parent of the targets. matrix_lock
  // is held just for this call and again for each thinning step, not across the checks between
  // them.
  void* block = mxt_alloc_vector_by_dim_code(m, type, kAllocCollected, t->node->code, fill);
  i_unlock_task(matrix_lock, "mxThinnedOut");
  if (block == nullptr) return type_mismatch(form, "mxThinnedOut", "CH data type");
  // The collected block is put into a pointer value before the loop allocates anything more, with
  // gc_text as its mark function.
  qn_sexp* result = get_ptr(block, gc_text);
  for (qn_sexp* c = list_of_targets; get_type(c) == SEXP_PAIR; c = as_pair(c)->cdr) {
    qn_sexp* target = as_pair(c)->car;
    qn_sexp* code_list = get_el(target, 1);
    if (list_length(code_list) != m->dimension_count + 1)
      return type_mismatch(form, "mxThinnedOut", "cannot convert dim_code");
    dim_code* code = get_dim_code_from_sexp(code_list);
    // Each target must lie exactly one level below the token's node: for a node at level 2, only
    // codes of level 1 are accepted.
    if (code == nullptr || code[0] != t->node->code[0] - 1) {
      free_dim_code(code);
      return type_mismatch(form, "mxThinnedOut", "cannot convert dim_code");
    }
    // Asks for the type found on the first entry, so a later entry of another type is refused
    // instead of being read with the wrong layout.
    void* child = vector_block_of(type, get_el(target, 2));
    if (child == nullptr) {
      free_dim_code(code);
      return type_mismatch(form, "mxThinnedOut", "CH data type(2)");
    }
    i_lock_task(matrix_lock);
    // Each call adds one child's share to the same block. If a later entry fails, the partly
    // filled block is not returned; the program gets the error alone.
    int n = average ? type->thined_avg(type, m, code, 1, block, child)
                    : type->thined_rep(type, m, code, start.data(), 1, block, child);
    i_unlock_task(matrix_lock, "mxThinnedOut");
    free_dim_code(code);
    if (n < 0)
      return error_at(form, kErrInvalidObject, "mxThinnedOut",
                      list(n_get_string("invalid matrix loading"), get_integer(n, nullptr)));
  }
  // The result has the same shape as a read by mxCH, under the parent's code, so it can be given
  // to mxSet as its value argument.
  return scope.keep(list(n_get_symbol("data"), get_sexp_from_dim_code(m, t->node->code), result));
}

}  // namespace

void init_matrix_builtins(qnisp_env* env) {
  // The last two numbers are the shortest and longest form, with the name itself counted: mxSet
  // reads items 1 and 2 and therefore has 3 and 3, while mxLoad and mxSave take attributes or
  // nothing and have 1 and 1.
  register_native(env, "mxCH", qn_mxCH, 1, nullptr, 1, 3);
  register_native(env, "mxSet", qn_mxSet, 1, nullptr, 3, 3);
  register_native(env, "mxTrigger", qn_mxTrigger, 1, nullptr, 1, 3);
  register_native(env, "mxThinnedOut", qn_mxThinnedOut, 1, nullptr, 2, 3);
  register_native(env, "mxLoad", qn_mxLoad, 1, nullptr, 1, 1);
  register_native(env, "mxSave", qn_mxSave, 1, nullptr, 1, 1);
  register_native(env, "mxFinish", qn_mxFinish, 1, nullptr, 1, 3);
  init_ops_builtins(env);
}
