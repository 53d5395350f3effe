// The pattern parser: codes scanned left to right into a tree of ranges,
// quantifiers, alternations and concatenations.
#include "runtime/regex/re_tree.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

namespace {

re_tree* new_node(std::int32_t kind, re_tree* left, re_tree* right) {
  auto* t = static_cast<re_tree*>(d_alloc(sizeof(re_tree)));
  t->kind = kind;
  t->low = 0;
  t->high = 0;
  t->left = left;
  t->right = right;
  return t;
}

re_tree* char_a_tree(std::uint32_t low, std::uint32_t high) {
  re_tree* t = new_node(RE_RANGE, nullptr, nullptr);
  t->low = low;
  t->high = high;
  return t;
}

re_tree* star_a_tree(re_tree* child) { return new_node(RE_STAR, child, nullptr); }
re_tree* plus_a_tree(re_tree* child) { return new_node(RE_PLUS, child, nullptr); }
re_tree* q_a_tree(re_tree* child) { return new_node(RE_Q, child, nullptr); }
re_tree* or_a_tree(re_tree* left, re_tree* right) { return new_node(RE_OR, left, right); }

// Concatenation that tolerates a missing left side (the first element).
re_tree* and_a_tree(re_tree* left, re_tree* right) {
  return left == nullptr ? right : new_node(RE_AND, left, right);
}

// Any code but the controls and the no-character block.
re_tree* dot_a_tree() {
  return or_a_tree(char_a_tree(32, 0x7FFFFFFF),
                   or_a_tree(char_a_tree(0x80000000u, 0xDFFEFFFFu),
                             char_a_tree(0xE0000000u, 0xFFFFFFFFu)));
}

std::uint32_t code_at(const l_char* p) { return static_cast<std::uint32_t>(*p); }

// The partner of the opener at p: nesting of the same pair counts and the
// code after a backslash is skipped. Null when there is none before end.
const l_char* skip_punc(const l_char* p, const l_char* end, l_char open, l_char close) {
  int depth = 0;
  for (; p < end; ++p) {
    if (*p == '\\') {
      ++p;
      continue;
    }
    if (*p == open) {
      ++depth;
    } else if (*p == close && --depth == 0) {
      return p;
    }
  }
  return nullptr;
}

// The codes between the brackets: characters and ranges a-b. Null for an
// empty class, a class that ends in "-" and a range whose ends are out of
// order.
re_tree* char_class_a_tree(const l_char* begin, const l_char* end) {
  if (begin == end || end[-1] == '-') return nullptr;
  re_tree* tree = nullptr;
  for (const l_char* p = begin; p < end;) {
    std::uint32_t low = code_at(p);
    std::uint32_t high = low;
    if (p + 2 < end && p[1] == '-') {
      high = code_at(p + 2);
      p += 3;
      if (high < low) {
        free_a_tree(tree);
        return nullptr;
      }
    } else {
      ++p;
    }
    re_tree* range = char_a_tree(low, high);
    tree = tree == nullptr ? range : or_a_tree(tree, range);
  }
  return tree;
}

std::uint32_t escaped_code(l_char c) {
  switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return static_cast<std::uint32_t>(c);
  }
}

}  // namespace

void free_a_tree(re_tree* tree) {
  if (tree == nullptr) return;
  switch (tree->kind) {
    case RE_RANGE:
      break;
    case RE_STAR:
    case RE_PLUS:
    case RE_Q:
      free_a_tree(tree->left);
      break;
    case RE_OR:
    case RE_AND:
      free_a_tree(tree->left);
      free_a_tree(tree->right);
      break;
    default:
      er_panic("free_a_type");
  }
  d_f_ree(tree);
}

// One level of the pattern (the whole of it or a group's inside). The
// concatenation so far is `done` followed by the last element `last`, which
// a quantifier wraps. A bar splits the level: what came before is the left
// alternative, the rest of the level (parsed the same way) the right one.
// An empty group, an empty or invalid class, or a bar at either end of a
// level is a syntax error.
re_tree* make_a_tree(const l_char* begin, const l_char* end, bool* error) {
  re_tree* done = nullptr;
  re_tree* last = nullptr;
  auto fail = [&]() -> re_tree* {
    free_a_tree(done);
    free_a_tree(last);
    *error = true;
    return nullptr;
  };
  auto push = [&](re_tree* element) {
    done = and_a_tree(done, last);
    last = element;
  };
  for (const l_char* p = begin; p < end; ++p) {
    const l_char c = *p;
    switch (c) {
      case '\\':
        if (p + 1 >= end) return fail();
        ++p;
        push(char_a_tree(escaped_code(*p), escaped_code(*p)));
        break;
      case '.':
        push(dot_a_tree());
        break;
      case '[': {
        const l_char* close = skip_punc(p, end, '[', ']');
        if (close == nullptr) return fail();
        re_tree* set = char_class_a_tree(p + 1, close);
        if (set == nullptr) return fail();
        push(set);
        p = close;
        break;
      }
      case '(': {
        const l_char* close = skip_punc(p, end, '(', ')');
        if (close == nullptr || close == p + 1) return fail();
        re_tree* group = make_a_tree(p + 1, close, error);
        if (group == nullptr) return fail();
        push(group);
        p = close;
        break;
      }
      case '*':
      case '+':
      case '?':
        if (last == nullptr) {
          push(char_a_tree(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c)));
        } else {
          last = c == '*' ? star_a_tree(last) : c == '+' ? plus_a_tree(last) : q_a_tree(last);
        }
        break;
      case '|': {
        if (last == nullptr || p + 1 >= end) return fail();
        re_tree* right = make_a_tree(p + 1, end, error);
        if (right == nullptr) return fail();
        return or_a_tree(and_a_tree(done, last), right);
      }
      default:
        push(char_a_tree(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c)));
        break;
    }
  }
  return and_a_tree(done, last);
}
