# The QNoHTTP transport and the HTTP layer it stands on.
list(APPEND host_sources
  ${CMAKE_CURRENT_LIST_DIR}/header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_v2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/../http/sources.cmake OPTIONAL)
