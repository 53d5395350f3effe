# The codec glue by itself: the library and the fuzz targets both build it.
set(KELDAR_CODEC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/en_do.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gif_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gif_lzw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_compress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zlib_buffer.cpp)
