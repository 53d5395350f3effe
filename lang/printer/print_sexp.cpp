// The printer's walk over a value. Nested lists, elements and error details
// are kept on the walker's own stack of steps instead of the task's stack:
// a list is followed along its rests, and each element is printed before
// the step that continues its list.
#include "lang/printer/print.h"

#include "lang/printer/print_forms.h"
#include "lang/printer/print_out.h"

#include <vector>

namespace {

enum class step_kind : std::uint8_t { value, list_rest, element_rest, text };

// 32 bytes: a step is pushed and popped for every value printed.
struct step {
  step_kind kind;
  bool not_first;        // value: a list that is not its parent's first element
  std::int32_t depth;    // nesting depth
  std::uint32_t flags;
  qn_sexp* v;            // value: the value; list_rest, element_rest: the rest
  // The kind tells which member is valid; value and list_rest steps carry a null tag.
  union {
    const qn_symbol* tag;  // element_rest: the element's symbol
    const char* text;      // text: what to write
  };
};

// The walker's stack of steps: pushing is inline, growing is not.
class step_stack {
 public:
  bool empty() const { return size_ == 0; }
  void push(const step& s) {
    // Doubling works because the vector starts with 64 steps and never shrinks. Growing moves the
    // steps, so no reference into the stack may be held across a push.
    if (size_ == steps_.size()) steps_.resize(steps_.size() * 2);
    steps_[size_++] = s;
  }
  // Returns a copy, which stays valid while its handler pushes more steps. The stack must not be
  // empty.
  step pop() { return steps_[--size_]; }

 private:
  std::vector<step> steps_ = std::vector<step>(64);
  std::size_t size_ = 0;
};

constexpr std::uint32_t kFormBits = kPrintXml | kPrintHtml;

bool xml_form(std::uint32_t flags) { return (flags & kFormBits) != 0; }
bool text_mode(std::uint32_t flags) { return (flags & kPrintText) != 0; }
bool indent(std::uint32_t flags) { return (flags & kPrintIndent) != 0; }
// The depth word keeps 16 bits of depth.
int indent_of(std::int32_t depth) { return depth & 0xFFFF; }

// Each handler writes what comes first and pushes what comes later in reverse order, the last part
// first. The stack is empty again when print returns, so one walker can print several values in
// turn.
class walker {
 public:
  explicit walker(print_out& out) : out_(out) {}

  // For (a b), the list writes "(" and pushes its rest, then a. So a is printed first, and the
  // rest then writes a blank and pushes b in the same way, until the empty rest writes ")".
  void print(qn_sexp* v, std::uint32_t flags) {
    push_value(v, flags, 0, false);
    while (!steps_.empty()) {
      const step s = steps_.pop();
      // After a failure the remaining steps are popped but not run, which still empties the stack.
      // A raw value skipped this way is not released.
      if (out_.failed()) continue;
      switch (s.kind) {
        case step_kind::value: value(s); break;
        case step_kind::list_rest: list_rest(s); break;
        case step_kind::element_rest: element_rest(s); break;
        case step_kind::text: out_.ascii(s.text); break;
      }
    }
  }

 private:
  void push_value(qn_sexp* v, std::uint32_t flags, std::int32_t depth, bool not_first) {
    step s{step_kind::value, not_first, depth, flags, v, {nullptr}};
    steps_.push(s);
  }
  void push_rest(step_kind kind, qn_sexp* rest, const step& s) {
    step r{kind, false, s.depth, s.flags, rest, {nullptr}};
    r.tag = s.tag;
    steps_.push(r);
  }
  // Only the pointer is kept, so the text must outlive the step; the callers pass literals.
  void push_text(const char* text) {
    step s{step_kind::text, false, 0, 0, nullptr, {nullptr}};
    s.text = text;
    steps_.push(s);
  }

  void value(const step& s) {
    qn_sexp* v = s.v;
    const std::uint32_t flags = s.flags;
    switch (get_type(v)) {
      case SEXP_NULL:
        if (!text_mode(flags)) out_.ascii("()");
        break;
      case SEXP_ERROR: {
        auto* e = as_error(v);
        print_error_head(out_, e, flags);
        // Pushed before the detail, so it is written after it.
        push_text(")");
        // The detail is printed in list form, so that it reads back.
        const std::uint32_t detail_flags = (flags & ~(kFormBits | kPrintText)) | kPrintNested;
        push_value(e->detail, detail_flags, s.depth + 1, false);
        break;
      }
      case SEXP_PAIR:
        if (xml_form(flags)) {
          pair_xh(s);
        } else {
          pair_l(s);
        }
        break;
      case SEXP_SYMBOL:
        print_symbol(out_, as_symbol(v), flags);
        break;
      case SEXP_STRING:
        if (xml_form(flags)) {
          print_string_xh(out_, as_string(v), flags);
        } else {
          print_string_l(out_, as_string(v), flags);
        }
        break;
      case SEXP_INTEGER:
        print_integer(out_, as_integer(v), flags);
        break;
      case SEXP_FLOATING:
        print_floating(out_, as_floating(v), flags);
        break;
      case SEXP_FUNCTION:
        print_function(out_, as_function(v));
        break;
      case SEXP_POINTER:
        print_pointer(out_, as_pointer(v));
        break;
      case SEXP_RAW:
        print_raw(out_, as_raw(v), flags);
        break;
      case SEXP_ENV:
        print_environment(out_, as_env_value(v));
        break;
      default:
        break;
    }
  }

  void pair_l(const step& s) {
    // With indentation, a list that is not the first element starts a new line. In (a (b)) the
    // inner list has depth 1 and so gets one space, while the outer list stays where it is.
    if (indent(s.flags) && s.not_first) {
      out_.put('\n');
      out_.spaces(indent_of(s.depth));
    }
    if (!text_mode(s.flags)) out_.put('(');
    auto* p = as_pair(s.v);
    // The rest keeps the depth of the list itself, and only elements go one deeper. A long list
    // therefore holds one waiting step at a time, however many elements it has.
    push_rest(step_kind::list_rest, p->cdr, s);
    push_value(p->car, s.flags | kPrintNested, s.depth + 1, false);
  }

  void list_rest(const step& s) {
    const int type = get_type(s.v);
    if (type == SEXP_PAIR) {
      auto* p = as_pair(s.v);
      out_.put(' ');
      push_rest(step_kind::list_rest, p->cdr, s);
      push_value(p->car, s.flags | kPrintNested, s.depth + 1, true);
    } else if (type == SEXP_NULL) {
      if (!text_mode(s.flags)) out_.put(')');
    } else {
      // A rest that is neither a pair nor empty is a dotted tail: the pair of a and 5 prints as
      // (a.5), with no blanks around the dot. Text mode drops the parentheses but keeps the dot.
      out_.put('.');
      push_text(text_mode(s.flags) ? "" : ")");
      push_value(s.v, s.flags | kPrintNested, s.depth + 1, false);
    }
  }

  // A list becomes an element only when its head is a symbol whose name passes check_valid_tag;
  // otherwise it prints in list form. An element without content ends as <br> in HTML and as <br/>
  // in XML, or with "?>" when the name starts with "?".
  void pair_xh(const step& s) {
    auto* p = as_pair(s.v);
    qn_sexp* head = p->car;
    if (get_type(head) != SEXP_SYMBOL || check_valid_tag(as_symbol(head)->name) != 0) {
      pair_l(s);
      return;
    }
    const qn_symbol* tag = as_symbol(head);
    out_.put('<');
    out_.text(tag->name);
    print_fields_xh(out_, tag->fields, s.flags);
    if (get_type(p->cdr) != SEXP_NULL) {
      out_.put('>');
      if (indent(s.flags)) out_.put('\n');
      // The tag goes along with the rest because the end tag needs its name after the contents are
      // done.
      step r{step_kind::element_rest, false, s.depth, s.flags, p->cdr, {tag}};
      steps_.push(r);
    } else if ((s.flags & kPrintHtml) != 0) {
      out_.put('>');
    } else {
      out_.ascii(tag->name[0] == '?' ? "?>" : "/>");
    }
  }

  // The list (b "x" "y") prints as <b>x y </b>, since the separator follows each element,
  // including the last.
  void element_rest(const step& s) {
    const int type = get_type(s.v);
    if (type == SEXP_NULL) {
      if (indent(s.flags)) out_.spaces(indent_of(s.depth));
      out_.ascii("</");
      out_.text(s.tag->name);
      out_.put('>');
      return;
    }
    // Each further element, not nested, followed by a blank; a rest that
    // is not a list is the last of them.
    qn_sexp* element = s.v;
    // Stays null after an improper tail, and the next step must see that as the empty list in
    // order to write the end tag.
    qn_sexp* rest = nullptr;
    if (type == SEXP_PAIR) {
      element = as_pair(s.v)->car;
      rest = as_pair(s.v)->cdr;
    }
    if (indent(s.flags)) out_.spaces(indent_of(s.depth + 1));
    // Popped in reverse: the element, its separator, then the remaining content.
    push_rest(step_kind::element_rest, rest, s);
    push_text(indent(s.flags) ? "\n" : " ");
    // Clearing the nested flag brings the contents back to the XML level, even when the element
    // itself stood inside a list.
    push_value(element, s.flags & ~kPrintNested, s.depth + 1, false);
  }

  print_out& out_;
  step_stack steps_;
};

}  // namespace

// Returns 0 for a usable name and -1 otherwise. Blanks, control characters and the characters
// listed would end or confuse a tag. An empty text passes.
int check_valid_tag(const l_char* text) {
  if (text == nullptr) return -1;
  for (const l_char* p = text; *p != 0; ++p) {
    const l_char c = *p;
    if (c >= 0 && c <= 32) return -1;
    switch (c) {
      case '"': case '%': case '&': case '\'': case '(': case ')': case '+': case '/':
      case '<': case '=': case '>': case '\\': case '^':
        return -1;
      default:
        break;
    }
  }
  return 0;
}

int e_print_sexp(stream* s, int* error, qn_sexp* value, std::uint32_t flags) {
  print_out out(s);
  walker w(out);
  // Each element of the list is printed as a value of its own at depth 0, followed by a line
  // break, without the outer parentheses. An empty list is not a pair and takes the other branch.
  if ((flags & kPrintListLines) != 0 && get_type(value) == SEXP_PAIR) {
    const std::uint32_t each = flags & ~kPrintListLines;
    for (qn_sexp* rest = value; get_type(rest) == SEXP_PAIR && !out.failed(); rest = as_pair(rest)->cdr) {
      w.print(as_pair(rest)->car, each);
      out.put('\n');
    }
  } else {
    w.print(value, flags & ~kPrintListLines);
  }
  // Short output reaches the stream only here, so failure has to be tested after this call. *error
  // is set on failure alone.
  out.flush();
  if (!out.failed()) return 0;
  if (error != nullptr) *error = out.error();
  return -1;
}

int print_sexp(stream* s, qn_sexp* value, std::uint32_t flags) { return e_print_sexp(s, nullptr, value, flags); }
