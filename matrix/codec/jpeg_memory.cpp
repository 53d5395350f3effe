#include "matrix/codec/jpeg_memory.h"

#include <cstdint>
#include <cstdlib>

namespace {

// A lone end-of-image marker: what the source hands out once the caller's
// bytes are used up, so that a cut-off stream ends as a partial image.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

jpeg_memory_destination* destination_of(j_compress_ptr codec) {
  return reinterpret_cast<jpeg_memory_destination*>(codec->dest);
}

jpeg_memory_source* source_of(j_decompress_ptr codec) {
  return reinterpret_cast<jpeg_memory_source*>(codec->src);
}

void init_destination(j_compress_ptr codec) {
  jpeg_memory_destination* dest = destination_of(codec);
  std::size_t size = std::size_t{codec->image_width} * codec->image_height * 4;
  if (size == 0) size = 4;
  dest->buffer = static_cast<unsigned char*>(std::malloc(size));
  if (dest->buffer == nullptr) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 0);
  dest->size = size;
  *dest->where = dest->buffer;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = size;
}

// The buffer is full and the codec has more: double it and go on after
// what is written. (A 1 x 1 image's tables alone outgrow its 4 bytes.)
boolean empty_output_buffer(j_compress_ptr codec) {
  jpeg_memory_destination* dest = destination_of(codec);
  const std::size_t used = dest->size;
  const std::size_t grown = used * 2;
  auto* moved = static_cast<unsigned char*>(std::realloc(dest->buffer, grown));
  if (moved == nullptr) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 1);
  dest->buffer = moved;
  dest->size = grown;
  *dest->where = moved;
  dest->pub.next_output_byte = moved + used;
  dest->pub.free_in_buffer = grown - used;
  return TRUE;
}

void term_destination(j_compress_ptr codec) {
  jpeg_memory_destination* dest = destination_of(codec);
  *dest->where = dest->buffer;
}

void init_source(j_decompress_ptr codec) {
  jpeg_memory_source* src = source_of(codec);
  src->start_of_file = TRUE;
  src->ended = 0;
}

// The whole buffer is handed out at the first call; a later call means the
// codec wants bytes past the end.
boolean fill_input_buffer(j_decompress_ptr codec) {
  jpeg_memory_source* src = source_of(codec);
  if (src->start_of_file && src->length > 0) {
    src->pub.next_input_byte = src->start;
    src->pub.bytes_in_buffer = src->length;
    src->start_of_file = FALSE;
    return TRUE;
  }
  src->start_of_file = FALSE;
  if (src->ended) {
    // The marker was not enough: the stream is damaged beyond its end.
    ERREXIT(codec, JERR_INPUT_EOF);
  }
  WARNMS(codec, JWRN_JPEG_EOF);
  src->ended = 1;
  src->pub.next_input_byte = kEndOfImage;
  src->pub.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void skip_input_data(j_decompress_ptr codec, long count) {
  if (count <= 0) return;
  jpeg_memory_source* src = source_of(codec);
  auto wanted = static_cast<std::size_t>(count);
  while (wanted > src->pub.bytes_in_buffer) {
    wanted -= src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
    // Past the end: the refill hands out the end marker (or fails), and
    // the skip stops there rather than walking off the buffer.
    (void)fill_input_buffer(codec);
    if (src->ended) return;
  }
  src->pub.next_input_byte += wanted;
  src->pub.bytes_in_buffer -= wanted;
}

void term_source(j_decompress_ptr) {}

void keep_quiet(j_common_ptr, int) {}

}  // namespace

void jpeg_memory_dest(j_compress_ptr codec, unsigned char** where) {
  if (codec->dest == nullptr) {
    codec->dest = static_cast<jpeg_destination_mgr*>((*codec->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(codec), JPOOL_PERMANENT, sizeof(jpeg_memory_destination)));
  }
  jpeg_memory_destination* dest = destination_of(codec);
  dest->pub.init_destination = init_destination;
  dest->pub.empty_output_buffer = empty_output_buffer;
  dest->pub.term_destination = term_destination;
  dest->pub.next_output_byte = nullptr;
  dest->pub.free_in_buffer = 0;
  dest->where = where;
  dest->size = 0;
  dest->buffer = nullptr;
}

std::size_t get_jpeg_compressed_size(j_compress_ptr codec) {
  jpeg_memory_destination* dest = destination_of(codec);
  return dest->size - dest->pub.free_in_buffer;
}

void jpeg_memory_src(j_decompress_ptr codec, const unsigned char* data, std::size_t length) {
  if (codec->src == nullptr) {
    codec->src = static_cast<jpeg_source_mgr*>((*codec->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(codec), JPOOL_PERMANENT, sizeof(jpeg_memory_source)));
  }
  jpeg_memory_source* src = source_of(codec);
  src->pub.init_source = init_source;
  src->pub.fill_input_buffer = fill_input_buffer;
  src->pub.skip_input_data = skip_input_data;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = term_source;
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
  src->start = data;
  src->length = length;
  src->ended = 0;
  src->start_of_file = FALSE;
}

jpeg_error_mgr* jpeg_jump_error_init(jpeg_jump_error* error) {
  jpeg_error_mgr* manager = jpeg_std_error(&error->pub);
  manager->error_exit = my_error_exit;
  manager->emit_message = keep_quiet;
  return manager;
}

void my_error_exit(j_common_ptr codec) {
  std::longjmp(reinterpret_cast<jpeg_jump_error*>(codec->err)->jump, 1);
}
