/*
 * Lays out nested values as styled text in a sequence: strings and numbers go in at the context's
 * position, plain lists are walked in order, and a list headed by a symbol is evaluated as a tag.
 * The tag handlers get no context argument; they find it through ___html_info, which tr_html and
 * tr_html_into bind in a new environment before rendering. Attributes come from the top of the
 * attribute stack, which CENTER and A push and pop around their contents. init_tr_html has to run
 * before html_env can serve as the tag environment.
 */
#include "text/html/tr_html.h"

#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/values/env.h"
#include "runtime/charcode/code_manager.h"

#include <cstdio>
#include <string>
#include <vector>

qnisp_env* html_env = nullptr;

namespace {

const l_char* L(const char* text) { return _l_string_2(&ascii_cm, text); }

void insert_ascii(tr_html_context* c, const std::string& text) {
  std::vector<l_char> v(text.begin(), text.end());
  v.push_back(0);
  tr_html_string_data(c, v.data(), -1);
}

void insert_char(tr_html_context* c, l_char code) { tr_html_string_data(c, &code, 1); }

qn_sexp* render(tr_html_context* c, qn_sexp* value);

// Stops at the first error value and hands it up; other results, such as the integer 0 from FONT,
// are dropped.
qn_sexp* render_list(tr_html_context* c, qn_sexp* list) {
  for (; get_type(list) == SEXP_PAIR; list = cdr(list)) {
    qn_sexp* v = render(c, car(list));
    if (get_type(v) == SEXP_ERROR) return v;
  }
  return nullptr;
}

qn_sexp* render(tr_html_context* c, qn_sexp* value) {
  char buffer[64];
  switch (get_type(value)) {
    case SEXP_STRING:
      tr_html_string_data(c, as_string(value)->text, -1);
      return nullptr;
    case SEXP_INTEGER: {
      const qn_integer* i = as_integer(value);
      std::snprintf(buffer, sizeof buffer, "%lli", static_cast<long long>(i->value));
      std::string t = buffer;
      insert_ascii(c, t);
      if (i->unit != nullptr && i->unit[0] != 0) tr_html_string_data(c, i->unit, -1);
      return nullptr;
    }
    case SEXP_FLOATING: {
      const qn_floating* f = as_floating(value);
      std::snprintf(buffer, sizeof buffer, "%f", f->value);
      insert_ascii(c, buffer);
      if (f->unit != nullptr && f->unit[0] != 0) tr_html_string_data(c, f->unit, -1);
      return nullptr;
    }
    case SEXP_PAIR:
      // The tag's result is not inserted as text; it is returned so that an error can stop the
      // lists around it.
      if (get_type(car(value)) == SEXP_SYMBOL) return eval(c->env, value);
      return render_list(c, value);
    default:
      return nullptr;
  }
}

tr_html_context* info(qnisp_env* env) { return tr_get_html_info(env); }

int hex_digit(l_char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

qn_sexp* tag_font(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  tr_html_context* c = info(env);
  if (c == nullptr) return nullptr;
  const l_char* colour = get_sf_attribute(attributes, L("COLOR"));
  if (colour != nullptr) {
    if (*colour == '#') ++colour;
    // Hexadecimal RRGGBB as far as it reads: "#zz" gives black, as a
    // truncated hex reading would.
    std::uint32_t rgb = 0;
    int digits = 0;
    // A short value fills the low digits: "#12" reads as 0x000012, a dark blue.
    for (; digits < 6 && hex_digit(colour[digits]) >= 0; ++digits) rgb = rgb << 4 | hex_digit(colour[digits]);
    // Each 8-bit part goes into the upper bits of a 10-bit field, red lowest: ff8000 becomes 255
    // << 2 | 128 << 12 = 525308.
    const std::uint32_t rr = (rgb >> 16) & 0xff, gg = (rgb >> 8) & 0xff, bb = rgb & 0xff;
    _tr_set_attr_value(&c->stack->attrs, TR_ATTR_COLOR, static_cast<std::int32_t>(rr << 2 | gg << 12 | bb << 22));
  }
  // Text written inside the tag takes the colour too (it holds for the
  // rest of the enclosing level all the same).
  qn_sexp* v = render_list(c, cdr(form));
  return v != nullptr ? v : n_get_integer(0, nullptr);
}

qn_sexp* tag_br(qnisp_env* env, qn_sexp*, qnisp_env*, qn_sym_field*, std::intptr_t) {
  tr_html_context* c = info(env);
  if (c != nullptr) insert_char(c, 10);
  return nullptr;
}

qn_sexp* tag_center(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  tr_html_context* c = info(env);
  if (c == nullptr) return nullptr;
  // A centred block starts on a line of its own unless it is at the start or already follows a
  // break, as after BR. The break goes in before the push, so it carries the outer attributes.
  if (c->last_char != 0 && c->last_char != 10) insert_char(c, 10);
  tr_push_attr_stack(c);
  tr_line_attr centre{TR_LA_ALIGN, TR_CENTER, 0, 0};
  _tr_set_line_attr(&c->stack->attrs, &centre);
  qn_sexp* v = render_list(c, cdr(form));
  tr_pop_attr_stack(c);
  return v;
}

qn_sexp* tag_a(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  tr_html_context* c = info(env);
  if (c == nullptr) return nullptr;
  tr_push_attr_stack(c);
  tr_lock(c->sequence);
  _tr_set_attr_reference(c->sequence, &c->stack->attrs, get_sf_attribute(attributes, L("HREF")));
  tr_unlock(c->sequence);
  qn_sexp* v = render_list(c, cdr(form));
  tr_pop_attr_stack(c);
  return v;
}

}  // namespace

void init_tr_html() {
  if (html_env != nullptr) return;
  html_env = new_env(nullptr);
  set_env(html_env, L("FONT"), get_func_prim(tag_font, 0, nullptr, 1, kFormLengthUnlimited));
  set_env(html_env, L("BR"), get_func_prim(tag_br, 1, nullptr, 1, 1));
  set_env(html_env, L("CENTER"), get_func_prim(tag_center, 0, nullptr, 1, kFormLengthUnlimited));
  set_env(html_env, L("A"), get_func_prim(tag_a, 0, nullptr, 1, kFormLengthUnlimited));
  set_env(Env1, L("___HTML"), get_env(html_env));
}

// Gives null when the name is not bound to a pointer; the tags then return null without rendering
// their contents.
tr_html_context* tr_get_html_info(qnisp_env* env) {
  qn_sexp* v = nullptr;
  if (_eval_symbol(&v, env, L("___html_info")) != 0 || get_type(v) != SEXP_POINTER) return nullptr;
  return static_cast<tr_html_context*>(as_pointer(v)->target);
}

// A negative length means zero-terminated codes. The text takes its look from the top of the
// stack, which must therefore not be empty; empty text leaves pos and last_char as they were.
void tr_html_string_data(tr_html_context* c, const l_char* codes, int length) {
  if (length < 0) length = l_strlen(codes);
  if (length <= 0) return;
  std::vector<std::uint32_t> v(codes, codes + length);
  tr_ptr out;
  tr_insert_string(&out, c->sequence, c->pos.buf, c->pos.index, length, c->stack->style, c->stack->attrs, nullptr,
                   c->stack->size, v.data());
  c->pos = out;
  c->last_char = v.back();
}

void tr_push_attr_stack(tr_html_context* c) {
  auto* node = new tr_attr_stack{};
  if (c->stack != nullptr) {
    // A copy, so that what a tag changes ends with its pop and the outer level keeps its own list.
    node->attrs = _tr_copy_attr(c->stack->attrs);
    node->style = c->stack->style;
    node->size = c->stack->size;
  }
  node->next = c->stack;
  c->stack = node;
}

void tr_pop_attr_stack(tr_html_context* c) {
  tr_attr_stack* top = c->stack;
  if (top == nullptr) return;
  c->stack = top->next;
  _tr_free_attr(top->attrs);
  delete top;
}

// Resets the position, environment and sequence but not the stack, which must be null or valid on
// entry because the push copies from its top. The stack and sequence stay open on return, after an
// error too, until tr_close_html.
qn_sexp* tr_html(tr_html_context* c, qn_sexp* content, int priority) {
  c->pos = {nullptr, 0};
  c->last_char = 0;
  c->env = nullptr;
  c->sequence = nullptr;
  gc_push(nullptr, nullptr, "tr_html");
  c->env = new_env(c->tag_env);
  set_env(c->env, L("___html_info"), get_ptr(c, nullptr));
  tr_push_attr_stack(c);
  c->stack->style = c->style;
  c->stack->size = c->size;
  c->sequence = tr_new_sequence(c->ops, priority, c->argument);
  tr_new_box(c->sequence, nullptr, &c->box);
  qn_sexp* v = render(c, content);
  gc_pop(nullptr, nullptr);
  return get_type(v) == SEXP_ERROR ? v : nullptr;
}

qn_sexp* tr_html_into(tr_html_context* c, qn_sexp* content, const tr_attr* attrs) {
  gc_push(nullptr, nullptr, "tr_html_into");
  c->env = new_env(c->tag_env);
  set_env(c->env, L("___html_info"), get_ptr(c, nullptr));
  tr_push_attr_stack(c);
  c->stack->style = c->style;
  c->stack->size = c->size;
  // Replaces the list the push made, and the loop below pops every level, so the stack has to be
  // empty on entry.
  c->stack->attrs = _tr_copy_attr(attrs);
  qn_sexp* v = render(c, content);
  while (c->stack != nullptr) tr_pop_attr_stack(c);
  gc_pop(nullptr, nullptr);
  return get_type(v) == SEXP_ERROR ? v : nullptr;
}

void tr_close_html(tr_html_context* c) {
  while (c->stack != nullptr) tr_pop_attr_stack(c);
  if (c->sequence != nullptr) tr_close_sequence(c->sequence);
  c->sequence = nullptr;
}

int get_onmap_string_pic(sp_string_pic* out, lc_writing_style* style, qn_sexp* content) {
  tr_html_context c{};
  c.ops = &string_pic_op;
  _tr_set_default_lattr(&c.box.lattr);
  c.box.max_line = -1;
  c.box.max_doc = -1;
  c.tag_env = html_env;
  c.style = style;
  c.size = 160;
  // An error value is ignored here: the label shows what was laid out before it.
  tr_html(&c, content, 3);
  tr_wait_stable_sequence(c.sequence);
  const int r = sp_get_sequence_pic(out, c.sequence);
  tr_close_html(&c);
  return r;
}
