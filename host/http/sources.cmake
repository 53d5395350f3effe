# HTTP message heads, the chunked coding and http requests.
list(APPEND host_sources
  ${CMAKE_CURRENT_LIST_DIR}/scan_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chunk_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_request.cpp
)
