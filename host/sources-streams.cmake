# Byte streams: the common layer, write-behind and closing, and the kinds.
list(APPEND host_sources
  ${CMAKE_CURRENT_LIST_DIR}/streams/handle_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/stream_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/kind_stubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/sbuf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/stream_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/stream_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/stream_printf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/stream_close.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/zombies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/close_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/write_behind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/throughput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/close_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/init_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/kind_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/kind_terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/standard_code_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/kind_string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/kind_chain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/kind_pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/kind_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams/kind_accept.cpp
)
