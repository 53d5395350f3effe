#include "builtins/file/copy_in_sbuf_stream.h"

#include <vector>

namespace {

constexpr std::int32_t kPiece = 4096;

// One piece of at most n bytes; *ended is set when the stream's end came
// inside it. 1 when bytes were appended, else the reading's result.
int one_piece(sbuf_chain* chain, stream* s, std::int32_t n, SEM* lock, bool* ended) {
  std::vector<unsigned char> piece(static_cast<std::size_t>(n > 0 ? n : 1));
  std::int32_t count = 0;
  int result = n > 0 ? en_do(&count, &s_read, s, piece.data(), n) : 1;
  *ended = result == 0;
  if (count == 0) return n == 0 ? 1 : result;
  copy_in_sbuf(chain, piece.data(), count, lock);
  return 1;
}

}  // namespace

int copy_in_sbuf_stream(sbuf_chain* chain, stream* s, std::int32_t n, SEM* lock) {
  bool ended = false;
  if (n >= 0) return one_piece(chain, s, n, lock, &ended);
  while (true) {
    int result = one_piece(chain, s, kPiece, lock, &ended);
    if (result != 1) return result;
    // The end came inside the piece: asking again would only meet it anew.
    if (ended) return 0;
  }
}
