// Text loads read one character at a time through the stream's decoder,
// so the terminator pattern is matched on characters whatever the file's
// encoding. A match is the longest one at the leftmost start; characters
// read past it are kept for the next element. An empty match would cut
// the text forever at the same place, so a match takes at least one
// character.
#include "builtins/load/delayed_load.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/regex/regex.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::int32_t kReadAhead = 4096;

enum class next_char { got, end, failed };

next_char load_long_char(delayed_load* load, l_char* out) {
  if (load->pending != nullptr && load->pending_position < load->pending_count) {
    *out = load->pending[load->pending_position++];
    if (load->pending_position == load->pending_count) {
      d_f_ree(load->pending);
      load->pending = nullptr;
      load->pending_count = load->pending_position = 0;
    }
    return next_char::got;
  }
  if (load->s == nullptr) return next_char::end;
  if (load->bytes == nullptr) load->bytes = static_cast<unsigned char*>(d_alloc(kReadAhead));
  while (true) {
    if (load->byte_position == load->byte_count) {
      std::int32_t n = s_read(load->s, load->bytes, kReadAhead);
      if (n == 0) return next_char::end;
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return next_char::failed;
      }
      load->byte_count = n;
      load->byte_position = 0;
    }
    unsigned char byte = load->bytes[load->byte_position++];
    if (load->cm->decode(out, load->cm_state, byte) == 1) return next_char::got;
  }
}

enum class check_result { match, moved, undecided };

// One try of the terminator at *start over the characters read so far.
check_result en_state_checker(automaton* fa, const std::vector<l_char>& text, std::size_t* start,
                              std::size_t* end, bool at_end) {
  fa_state* state = fa != nullptr ? fa->start : nullptr;
  if (state == nullptr) {
    ++*start;
    return check_result::moved;
  }
  std::size_t accept_end = 0;
  bool accepted = false;
  for (std::size_t position = *start;; ++position) {
    if ((state->flags & FA_ACCEPT) != 0 && position > *start) {
      accept_end = position;
      accepted = true;
    }
    if (position == text.size()) {
      if (accepted && (state->count == 0 || at_end)) {
        *end = accept_end;
        return check_result::match;
      }
      if (at_end) break;
      return check_result::undecided;
    }
    fa_state* next = get_next_state(state, text[position]);
    if (next == nullptr) break;
    state = next;
  }
  if (accepted) {
    *end = accept_end;
    return check_result::match;
  }
  ++*start;
  return check_result::moved;
}

// Puts the characters after `from` in front of what is still pending.
void keep_pending(delayed_load* load, const std::vector<l_char>& text, std::size_t from) {
  std::int32_t left = load->pending != nullptr ? load->pending_count - load->pending_position : 0;
  std::int32_t count = static_cast<std::int32_t>(text.size() - from) + left;
  if (count == 0) return;
  auto* merged = static_cast<l_char*>(d_alloc(count * static_cast<std::int32_t>(sizeof(l_char))));
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), merged);
  if (left > 0) std::memcpy(merged + (text.size() - from), load->pending + load->pending_position, left * sizeof(l_char));
  if (load->pending != nullptr) d_f_ree(load->pending);
  load->pending = merged;
  load->pending_count = count;
  load->pending_position = 0;
}

// Tries start positions until one matches or more characters are needed.
bool find_match(delayed_load* load, std::vector<l_char>* text, std::size_t* start, bool at_end) {
  while (*start < text->size()) {
    std::size_t end = 0;
    check_result result = en_state_checker(load->terminator, *text, start, &end, at_end);
    if (result == check_result::undecided) return false;
    if (result == check_result::match) {
      keep_pending(load, *text, end);
      text->resize(*start);
      return true;
    }
  }
  return false;
}

int hex_digit(l_char c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

}  // namespace

bool read_text_piece(delayed_load* load, std::vector<l_char>* text, bool* end) {
  std::size_t start = 0;
  while (true) {
    l_char c = 0;
    next_char got = load_long_char(load, &c);
    if (got == next_char::failed) return false;
    if (got == next_char::end) {
      *end = true;
      // A match still open at the end of the file ends there.
      if (load->terminator != nullptr && find_match(load, text, &start, true)) *end = load->pending == nullptr;
      return true;
    }
    text->push_back(c);
    if (load->terminator != nullptr && find_match(load, text, &start, false)) return true;
  }
}

void escape_handling(std::vector<l_char>* text) {
  std::vector<l_char>& t = *text;
  std::size_t out = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '&' && i + 2 < t.size() && (t[i + 1] == 'c' || t[i + 1] == 'C') && (t[i + 2] == 'x' || t[i + 2] == 'X')) {
      std::size_t j = i + 3;
      std::uint32_t code = 0;
      while (j < t.size() && hex_digit(t[j]) >= 0) code = code * 16 + static_cast<std::uint32_t>(hex_digit(t[j++]));
      if (j > i + 3 && (j == t.size() || t[j] == ';')) {
        if (code == 0) {
          t.resize(out);
          return;
        }
        t[out++] = code;
        i = j < t.size() ? j : j - 1;
        continue;
      }
    }
    t[out++] = t[i];
  }
  t.resize(out);
}
