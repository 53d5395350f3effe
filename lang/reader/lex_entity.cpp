// Entities and character references, applied before the state machine sees
// a character, at both levels and inside strings: "&#65;", "&#x41;", "&c65;"
// and "&cx41;" give a literal character (never markup); "&name;" expands the
// entity's text, which is read through the same step.
#include "lang/reader/lex.h"

#include "lang/heap/heap.h"

namespace {

constexpr std::uint32_t kErrInvalidEntity = 0x80020508;
// Entity names are compared on their first characters only; a longer name
// is read to its ';' and is unknown.
constexpr int kEntityNameMax = 64;

l_char entity_error(qz_file* ctx) {
  lex_error(ctx, kErrInvalidEntity, "invalid entity", nullptr);
  return 0;
}

int entity_depth(const qz_file* ctx) {
  int depth = 0;
  for (const qz_entity_frame* f = ctx->entity_stack; f != nullptr; f = f->next) ++depth;
  return depth;
}

// A character of the innermost open expansion, else of the input.
l_char get_1ent(qz_file* ctx) {
  while (ctx->entity_stack != nullptr) {
    qz_entity_frame* f = ctx->entity_stack;
    const l_char c = f->entity->value[f->position];
    if (c != 0) {
      ++f->position;
      return c;
    }
    pop_ent_stack(ctx);
  }
  return decode_1char(ctx);
}

int digit_in(l_char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_number(l_char c) { return c == 'x' || c == 'X' || (c >= '0' && c <= '9'); }

// The digits of a numeric reference, from `first` up to ';'. 0 (with the
// error queued) for a malformed one, one that names no character (0) or one
// beyond 32 bits.
l_char numeric_reference(qz_file* ctx, l_char first) {
  int base = 10;
  l_char c = first;
  if (c == 'x' || c == 'X') {
    base = 16;
    c = get_1ent(ctx);
  }
  std::uint64_t value = 0;
  int digits = 0;
  for (; c != ';'; c = get_1ent(ctx)) {
    const int d = digit_in(c, base);
    if (d < 0) return entity_error(ctx);
    if (value <= 0xFFFFFFFFu) value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    ++digits;
  }
  if (digits == 0 || value == 0 || value > 0xFFFFFFFFu) return entity_error(ctx);
  return static_cast<l_char>(static_cast<std::uint32_t>(value));
}

struct entity_name {
  l_char text[kEntityNameMax + 1];
  int length = 0;
  bool too_long = false;
  void add(l_char c) {
    if (length < kEntityNameMax) {
      text[length++] = c;
    } else {
      too_long = true;
    }
  }
};

// Adds the characters from c on up to ';' to the name; false (with the
// error queued) when the input ends first.
bool read_name(qz_file* ctx, entity_name* name, l_char c) {
  for (; c != ';'; c = get_1ent(ctx)) {
    if (c == 0) {
      entity_error(ctx);
      return false;
    }
    name->add(c);
  }
  name->text[name->length] = 0;
  return true;
}

}  // namespace

l_char qz_lex_entity(int* literal, qz_file* ctx, int mode) {
  if (ctx->has_pushed) {
    ctx->has_pushed = false;
    *literal = ctx->pushed_literal;
    return ctx->pushed;
  }
  *literal = 0;
  for (;;) {
    const l_char c = get_1ent(ctx);
    if (mode == 0 || c != '&') return c;
    entity_name name;
    const l_char c1 = get_1ent(ctx);
    if (c1 == '#') {
      const l_char code = numeric_reference(ctx, get_1ent(ctx));
      if (code != 0) *literal = 1;
      return code;
    }
    if (c1 == 'c' || c1 == 'C') {
      const l_char c2 = get_1ent(ctx);
      if (starts_number(c2)) {
        const l_char code = numeric_reference(ctx, c2);
        if (code != 0) *literal = 1;
        return code;
      }
      // "&c" not followed by a number begins an entity name.
      name.add(c1);
      if (!read_name(ctx, &name, c2)) return 0;
    } else if (!read_name(ctx, &name, c1)) {
      return 0;
    }
    qz_entity* entity = name.too_long ? nullptr : search_entity(ctx, name.text);
    if (entity == nullptr || entity_depth(ctx) >= get_reader_limits().max_entity_depth) {
      return entity_error(ctx);
    }
    push_ent_stack(ctx, entity, mode);
  }
}

void new_entity(qz_file* ctx, const l_char* name, const l_char* value) {
  lock_mem();
  auto* entity = static_cast<qz_entity*>(mmalloc(sizeof(qz_entity), &gc_text));
  entity->next = ctx->entities;
  ctx->entities = entity;
  entity->name = heap_copy_lstr(name);
  entity->value = heap_copy_lstr(value);
  unlock_mem();
}

qz_entity* search_entity(qz_file* ctx, const l_char* name) {
  for (qz_entity* e = ctx->entities; e != nullptr; e = e->next) {
    if (l_strcmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

void push_ent_stack(qz_file* ctx, qz_entity* entity, int mode) {
  auto* frame = static_cast<qz_entity_frame*>(mmalloc(sizeof(qz_entity_frame), &gc_text));
  frame->entity = entity;
  frame->position = 0;
  frame->mode = mode;
  frame->next = ctx->entity_stack;
  ctx->entity_stack = frame;
}

void pop_ent_stack(qz_file* ctx) {
  if (ctx->entity_stack != nullptr) ctx->entity_stack = ctx->entity_stack->next;
}
