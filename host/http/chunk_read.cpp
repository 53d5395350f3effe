#include "host/http/chunk_read.h"

#include "host/http/scan_http.h"
#include "host/stream.h"

#include <list>

namespace {

struct chunk_reader {
  stream* s;
  std::int32_t left;       // bytes still to come in the current chunk
  bool need_line_end;      // the current chunk's data is done, CR LF follows
  bool finished;           // the last chunk and the trailer were read
  bool failed;             // framing broke; the next read answers -1
};

// Registered streams. All tasks run on one thread and nothing below
// switches tasks while it walks or changes the list, so it needs no lock;
// only the task reading a stream registers and unregisters it.
std::list<chunk_reader>& readers() {
  static std::list<chunk_reader> list;
  return list;
}

chunk_reader* find(stream* s) {
  for (chunk_reader& reader : readers())
    if (reader.s == s) return &reader;
  return nullptr;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A size line: hexadecimal digits, then anything (extensions) up to the
// line feed. The size, or -1.
std::int32_t read_chunk_size(stream* s) {
  std::int64_t size = 0;
  int digits = 0;
  bool in_digits = true;
  for (int length = 0; length < kHttpLineLimit; ++length) {
    char byte;
    if (s_read(s, &byte, 1) != 1) return -1;
    if (byte == '\n') return digits > 0 ? static_cast<std::int32_t>(size) : -1;
    int value = in_digits ? digit_value(byte) : -1;
    if (value < 0) {
      in_digits = false;
      continue;
    }
    size = size * 16 + value;
    if (size > INT32_MAX) return -1;
    ++digits;
  }
  return -1;
}

bool read_line_end(stream* s) {
  char end[2];
  std::int32_t count = 0;
  return en_do(&count, s_read, s, end, 2) == 1 && end[0] == '\r' && end[1] == '\n';
}

// Trailer lines after the last chunk, up to the empty line.
bool read_trailer(stream* s) {
  std::vector<std::string> tokens;
  for (int line = 0; line < kHttpHeaderLineLimit; ++line) {
    if (scan_HTTP_one_line(&tokens, s) < 0) return false;
    if (tokens.empty()) return true;
  }
  return false;
}

// Moves to the next chunk's data: 1 when there is some, 0 at the end of
// the body, -1 on a framing error.
int next_chunk(chunk_reader* reader) {
  stream* s = reader->s;
  if (reader->need_line_end) {
    if (!read_line_end(s)) return -1;
    reader->need_line_end = false;
    std::int32_t size = read_chunk_size(s);
    if (size < 0) return -1;
    reader->left = size;
  }
  if (reader->left > 0) return 1;
  if (!read_trailer(s)) return -1;
  reader->finished = true;
  return 0;
}

}  // namespace

std::int32_t chunk_read_start(stream* s) {
  chunk_reader* reader = find(s);
  if (reader == nullptr) {
    readers().push_back(chunk_reader{s, 0, false, false, false});
    reader = &readers().back();
  }
  *reader = chunk_reader{s, 0, false, false, false};
  std::int32_t size = read_chunk_size(s);
  reader = find(s);
  if (reader == nullptr) return -1;
  reader->left = size < 0 ? 0 : size;
  if (size < 0) reader->failed = true;
  return size;
}

void chunk_read_end(stream* s) {
  readers().remove_if([s](const chunk_reader& reader) { return reader.s == s; });
}

int chunk_read_registered(stream* s) { return find(s) != nullptr ? 1 : 0; }

std::int32_t s_chunk_read(stream* s, void* buffer, std::int32_t length) {
  if (find(s) == nullptr) return s_read(s, buffer, length);
  if (length <= 0) return -1;
  auto* bytes = static_cast<char*>(buffer);
  std::int32_t count = 0;
  while (count < length) {
    chunk_reader* reader = find(s);
    if (reader == nullptr) return count > 0 ? count : -1;
    if (reader->failed) return count > 0 ? count : -1;
    if (reader->finished) return count;
    if (reader->left == 0) {
      if (next_chunk(reader) < 0) {
        if (chunk_reader* still = find(s)) still->failed = true;
        return count > 0 ? count : -1;  // the bytes before the break first
      }
      continue;
    }
    std::int32_t want = length - count < reader->left ? length - count : reader->left;
    std::int32_t got = s_read(s, bytes + count, want);
    reader = find(s);
    if (got <= 0) {  // the body was cut short
      if (reader != nullptr) reader->failed = true;
      return count > 0 ? count : -1;
    }
    if (reader == nullptr) return count + got;
    count += got;
    reader->left -= got;
    if (reader->left == 0) reader->need_line_end = true;
  }
  return count;
}
