// The memory destination and source of the JPEG codec, and the error exit
// that leaves an operation through its own frame.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

// The compressor's destination: a malloc'd buffer of width x height x 4
// bytes at first, doubled whenever the codec asks for more room, its
// pointer kept in the caller's variable.
struct jpeg_memory_destination {
  jpeg_destination_mgr pub;
  unsigned char** where;  // the caller's variable
  std::size_t size;       // bytes in the buffer
  unsigned char* buffer;
};

// The decompressor's source: the caller's bytes, never one outside them.
struct jpeg_memory_source {
  jpeg_source_mgr pub;
  const unsigned char* start;
  std::size_t length;
  int ended;  // the fake end-of-image marker has been handed out
  boolean start_of_file;
};

// An error manager whose exit jumps back to the operation that set `jump`.
struct jpeg_jump_error {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Installs the memory destination (allocated in the codec's permanent pool
// on first use); the buffer's pointer is stored in *where once compression
// starts, and again whenever it moves. A failure to grow is a codec error.
void jpeg_memory_dest(j_compress_ptr codec, unsigned char** where);
// The bytes written so far (the whole stream once compression finished).
std::size_t get_jpeg_compressed_size(j_compress_ptr codec);

// Installs the memory source over `length` bytes at `data`. Asked for more
// than there is, it hands out one end-of-image marker (with the codec's
// premature-end warning) and then fails the decoding; skips past the end
// stop at the end.
void jpeg_memory_src(j_decompress_ptr codec, const unsigned char* data, std::size_t length);

// Sets up `error` as the codec's error manager with my_error_exit as its
// exit and its messages kept quiet (peers' damaged images are no news).
jpeg_error_mgr* jpeg_jump_error_init(jpeg_jump_error* error);

// The error exit: longjmp to the operation's frame. Nothing is thrown
// through the C library.
[[noreturn]] void my_error_exit(j_common_ptr codec);
