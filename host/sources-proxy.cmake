# Proxy setting, server information and the wrap-around comparison.
list(APPEND host_sources
  ${CMAKE_CURRENT_LIST_DIR}/proxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_local.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_serverinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_round.cpp
)
