// The tag layer over the state machine: a tag and its attributes become one
// token whose value is the tag symbol, comments are skipped, and a bracket
// form [symbol name="text" ...] becomes one symbol with fields.
#include "lang/reader/lex.h"

#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/panic.h"

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace {


// The attribute name being read, kept aside while the next tokens reuse
// the token buffer.
const l_char* keep_name(qz_file* ctx, const l_char* name, int length) {
  if (length + 1 > ctx->name_capacity) {
    const std::int32_t capacity = length + 1 > 16 ? length + 1 : 16;
    ctx->name_text = static_cast<l_char*>(mmalloc(capacity * static_cast<std::int32_t>(sizeof(l_char)), &gc_text));
    ctx->name_capacity = capacity;
  }
  std::memcpy(ctx->name_text, name, static_cast<std::size_t>(length) * sizeof(l_char));
  ctx->name_text[length] = 0;
  return ctx->name_text;
}

// The attribute chain of the symbol being read, with its fields found by
// name in constant time once the chain is long, so that a tag of very many
// attributes reads in linear time.
class attribute_chain {
 public:
  explicit attribute_chain(qn_symbol* symbol) : symbol_(symbol) {
    for (qn_sym_field* f = symbol->fields; f != nullptr; f = f->next) note(f);
  }

  // A field whose name the symbol has already gets the new text in place
  // (the chain is the symbol's own while it is being read); a new name is
  // appended.
  void add(qz_file* ctx, const l_char* name, const l_char* value) {
    lock_mem();
    if (qn_sym_field* same = find(name)) {
      same->value = heap_copy_lstr(value);
      unlock_mem();
      return;
    }
    auto* node = static_cast<qn_sym_field*>(mmalloc(sizeof(qn_sym_field), &gc_text));
    node->name = shared_name(ctx, name, l_strlen(name));
    node->value = heap_copy_lstr(value);
    if (last_ != nullptr) {
      last_->next = node;
    } else {
      symbol_->fields = node;
    }
    note(node);
    unlock_mem();
  }

 private:
  // Below this many fields a walk of the chain is quicker than hashing.
  static constexpr std::size_t kIndexedFrom = 8;

  struct name_hash {
    std::size_t operator()(const l_char* text) const {
      std::uint64_t h = 14695981039346656037ull;
      for (; *text != 0; ++text) h = (h ^ static_cast<std::uint32_t>(*text)) * 1099511628211ull;
      return static_cast<std::size_t>(h);
    }
  };
  struct name_equal {
    bool operator()(const l_char* a, const l_char* b) const { return l_strcmp(a, b) == 0; }
  };

  qn_sym_field* find(const l_char* name) {
    if (count_ < kIndexedFrom) {
      for (qn_sym_field* f = symbol_->fields; f != nullptr; f = f->next)
        if (l_strcmp(f->name, name) == 0) return f;
      return nullptr;
    }
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }

  void note(qn_sym_field* field) {
    last_ = field;
    if (++count_ < kIndexedFrom) return;
    if (count_ == kIndexedFrom) {
      for (qn_sym_field* f = symbol_->fields; f != nullptr; f = f->next) by_name_.emplace(f->name, f);
    } else {
      by_name_.emplace(field->name, field);
    }
  }

  qn_symbol* symbol_;
  qn_sym_field* last_ = nullptr;
  std::size_t count_ = 0;
  // Keys are the fields' own name texts, alive as long as the symbol.
  std::unordered_map<const l_char*, qn_sym_field*, name_hash, name_equal> by_name_;
};

int tag_error(qz_file* ctx, const char* message) {
  ctx->tag = nullptr;
  lex_error(ctx, kErrToken, "token error 4", kLexFileName, kLexTokenText, message, nullptr);
  return kTokNothing;
}

int complete(qz_file* ctx, int token) {
  ctx->current = ctx->tag;
  ctx->tag = nullptr;
  return token;
}

int abandon(qz_file* ctx, int token) {
  ctx->tag = nullptr;
  return token;
}

int end_for(int kind) {
  switch (kind) {
    case kTokTagCdata: return kTokEndCdata;
    case kTokTagPi: return kTokEndPi;
    case kTokTagDecl: return kTokEndDecl;
    case kTokTagBracket: return kTokEndBracket;
    default: return -2;
  }
}

bool is_tag_end(int token) { return token >= kTokEndCdata && token <= kTokEndComment; }

// The attributes of a tag of the given kind, up to the tag's end.
int read_attributes(qz_file* ctx, int kind) {
  auto* symbol = as_symbol(ctx->current);
  ctx->tag = symbol;
  attribute_chain chain(symbol);
  const l_char* on = _l_string_2(std_cm, "!on");
  int token = _qz_lex(ctx, 1);
  for (;;) {
    if (token == kTokAttrName) {
      const l_char* name = keep_name(ctx, ctx->token, ctx->token_length);
      const int next = _qz_lex(ctx, 1);
      if (next != kTokEqual) {
        chain.add(ctx, name, on);
        token = next;
        continue;
      }
      const int value = _qz_lex(ctx, 1);
      if (value == kTokCancel) return abandon(ctx, value);
      if (value != kTokQuotedText && value != kTokAttrName) return tag_error(ctx, "text is required 1");
      chain.add(ctx, name, token_terminated(ctx));
      token = _qz_lex(ctx, 1);
      continue;
    }
    if (token == kTokQuotedText) {
      chain.add(ctx, _l_string_2(std_cm, "!text"), token_terminated(ctx));
      token = _qz_lex(ctx, 1);
      continue;
    }
    if (token == kTokTagClose) {
      if (kind != kTokTagOpenAttrs && !html(ctx)) return tag_error(ctx, "not correspond end tag");
      return complete(ctx, html(ctx) && check_html_emp(symbol) == 0 ? kTokTagEmpty : kTokTagOpen);
    }
    if (is_tag_end(token)) {
      if (token == kTokEndEmpty && kind == kTokTagOpenAttrs) return complete(ctx, kTokTagEmpty);
      if (token == end_for(kind)) return complete(ctx, kind);
      return tag_error(ctx, "not correspond end tag");
    }
    if (token == kTokCancel || token == kTokNothing || token == kTokClosed) return abandon(ctx, token);
    return tag_error(ctx, "attribute syntax error.");
  }
}

int bracket_error(qz_file* ctx, const char* message) {
  ctx->flags &= ~kReadBracket;
  ctx->text_only = false;
  return tag_error(ctx, message);
}

// The type of a datum token read while the fields are read: their names
// and texts stay in the token buffer and make no values.
int datum_type(const qz_file* ctx) { return ctx->current != nullptr ? raw_type(ctx->current) : ctx->text_type; }

// After "[": a symbol, then name = "text" fields, then "]".
int read_bracket(qz_file* ctx) {
  ctx->flags |= kReadBracket;
  int token = _qz_lex(ctx, 1);
  if (token == kTokCancel) return token;
  if (token != kTokDatum || raw_type(ctx->current) != SEXP_SYMBOL) return bracket_error(ctx, "symbol is required");
  auto* symbol = as_symbol(ctx->current);
  ctx->tag = symbol;
  attribute_chain chain(symbol);
  ctx->text_only = true;
  for (;;) {
    token = _qz_lex(ctx, 1);
    if (token == kTokBracketClose) {
      ctx->flags &= ~kReadBracket;
      ctx->text_only = false;
      return complete(ctx, kTokDatum);
    }
    if (token == kTokCancel) {
      ctx->text_only = false;
      return abandon(ctx, token);
    }
    if (token != kTokDatum) return bracket_error(ctx, "only field description can be used in a tag");
    if (datum_type(ctx) != SEXP_SYMBOL) return bracket_error(ctx, "field name is required");
    const l_char* name = keep_name(ctx, ctx->token, ctx->token_length);
    if (_qz_lex(ctx, 1) != kTokEqual) return bracket_error(ctx, "'=' is required");
    if (_qz_lex(ctx, 1) != kTokDatum) return bracket_error(ctx, "text is required 2");
    if (datum_type(ctx) != SEXP_STRING) return bracket_error(ctx, "text is required 3");
    chain.add(ctx, name, token_terminated(ctx));
  }
}

}  // namespace

int _qz_lex(qz_file* ctx, int mode) {
  // A tag's attributes are read to the tag's end whatever level the parser
  // has set meanwhile.
  if (ctx->state == kLexTagInside) return lex_tag_inside(ctx, mode);
  if ((ctx->flags & kReadSexp) != 0) return lex_sexp(ctx, mode);
  switch (ctx->state) {
    case kLexXmlItems:
      return lex_xml_items(ctx, mode);
    case kLexXmlAfterWord:
      return lex_xml_after_word(ctx, mode);
    default:
      std::printf("qz_lex(1) %i\n", ctx->state);
      er_panic("qz_lex(1)");
  }
}

int __qz_lex(qz_file* ctx) {
  for (;;) {
    const int token = _qz_lex(ctx, 1);
    switch (token) {
      case kTokTagOpen:
        if (html(ctx) && check_html_emp(ctx->current) == 0) return kTokTagEmpty;
        return token;
      case kTokTagOpenAttrs: case kTokTagCdata: case kTokTagPi: case kTokTagDecl: case kTokTagBracket:
        return read_attributes(ctx, token);
      case kTokTagComment: {
        const int end = lex_comment(ctx);
        if (end != kTokEndComment) return end;
        continue;
      }
      case kTokBracketOpen:
        return read_bracket(ctx);
      default:
        return token;
    }
  }
}

int qz_lex(qz_file* ctx) {
  if ((ctx->flags & kReadClosed) != 0 && !ctx->has_pushed && ctx->entity_stack == nullptr) return kTokClosed;
  return __qz_lex(ctx);
}
