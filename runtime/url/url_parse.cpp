// The URL parser. The grammar, in the order the text is taken apart:
//   1. the first "?" or "#" cuts off the query or the fragment, which is
//      not split further (so "?a#b" is the query "a#b");
//   2. "scheme://host[:port]" when "://" occurs with something after it,
//      else the whole text is a path;
//   3. the path: directory up to its last "/", file after it, and a first
//      segment "/@name" taken out as the server.
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"

#include <cstdint>
#include <limits>

namespace {

// A span [begin, end) of the text being parsed.
struct span {
  const l_char* begin;
  const l_char* end;
  std::int32_t size() const { return static_cast<std::int32_t>(end - begin); }
};

class url_parser {
 public:
  url_parser(url_t* out, const char* file, int line) : out_(out), file_(file), line_(line) {}

  int parse(const l_char* text) {
    span rest{text, seek_ptr(text)};
    const span tail = cut_query_or_fragment(rest);
    const l_char* separator = find_scheme_separator(rest);
    if (separator != nullptr) {
      out_->scheme = copy(span{rest.begin, separator});
      rest.begin = separator + 3;
      if (parse_host_and_port(rest) != 0) return -1;
    } else {
      split_path(rest);
    }
    if (out_->port == 0 && out_->scheme != nullptr) {
      const int known = get_wkp(out_->scheme);
      out_->port = known < 0 ? 0 : known;
    }
    if (tail.begin != nullptr) {
      l_string* slot = *tail.begin == '?' ? &out_->query : &out_->fragment;
      *slot = copy(span{tail.begin + 1, tail.end});
    }
    take_server_segment();
    return 0;
  }

 private:
  // Shortens `text` to what comes before the first "?" or "#" and answers
  // the part from that character on (an empty span when there is none).
  static span cut_query_or_fragment(span& text) {
    for (const l_char* p = text.begin; p != text.end; ++p) {
      if (*p == '?' || *p == '#') {
        const span tail{p, text.end};
        text.end = p;
        return tail;
      }
    }
    return span{nullptr, nullptr};
  }

  // The first "://" that has at least one character after it.
  static const l_char* find_scheme_separator(span text) {
    for (const l_char* p = text.begin; text.end - p >= 4; ++p) {
      if (p[0] == ':' && p[1] == '/' && p[2] == '/') return p;
    }
    return nullptr;
  }

  // `text` starts right after "://". 0, or -1 for a malformed part.
  int parse_host_and_port(span text) {
    const l_char* p = text.begin;
    while (p != text.end && *p != ':' && *p != '/') ++p;
    if (p != text.begin) out_->host = copy(span{text.begin, p});
    if (p != text.end && *p == ':') {
      // A port needs a host in front of it and at least one digit.
      if (out_->host == nullptr) return -1;
      ++p;
      const l_char* digits = p;
      std::int64_t port = 0;
      for (; p != text.end && *p >= '0' && *p <= '9'; ++p) {
        port = port * 10 + (*p - '0');
        if (port > std::numeric_limits<std::int32_t>::max()) return -1;
      }
      if (p == digits) return -1;
      out_->port = static_cast<std::int32_t>(port);
      if (p != text.end && *p != '/') return -1;
    }
    if (p == text.end) {
      out_->directory = root_directory();
    } else {
      split_path(span{p, text.end});
    }
    return 0;
  }

  void split_path(span path) {
    const l_char* last_slash = nullptr;
    for (const l_char* p = path.begin; p != path.end; ++p) {
      if (*p == '/') last_slash = p;
    }
    if (last_slash == nullptr) {
      if (path.size() > 0) out_->file = copy(path);
      return;
    }
    out_->directory = copy(span{path.begin, last_slash + 1});
    if (last_slash + 1 != path.end) out_->file = copy(span{last_slash + 1, path.end});
  }

  // A directory "/@name/rest/" becomes the server "name" and the
  // directory "/rest/".
  void take_server_segment() {
    l_char* directory = out_->directory;
    if (directory == nullptr || directory[0] != '/' || directory[1] != '@') return;
    const l_char* name = directory + 2;
    const l_char* after = name;
    while (*after != 0 && *after != '/') ++after;
    out_->server = copy(span{name, after});
    out_->directory = *after == 0 ? root_directory() : copy(span{after, seek_ptr(after)});
    d_f_ree(directory);
  }

  l_string copy(span part) const {
    l_string text = static_cast<l_string>(
        xx_d_alloc(static_cast<std::int32_t>((part.size() + 1) * sizeof(l_char)), file_, line_));
    for (std::int32_t i = 0; i < part.size(); ++i) text[i] = part.begin[i];
    text[part.size()] = 0;
    return text;
  }

  l_string root_directory() const {
    static constexpr l_char kSlash[] = {'/'};
    return copy(span{kSlash, kSlash + 1});
  }

  url_t* out_;
  const char* file_;
  int line_;
};

}  // namespace

int xx_get_url2(url_t* out, const l_char* text, const char* file, int line) {
  zero_url(out);
  if (text == nullptr) return -1;
  return url_parser(out, file, line).parse(text);
}
