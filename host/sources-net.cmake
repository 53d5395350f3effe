# Machine services, TCP endpoints, connections and listeners. The name
# resolution they use lives in the runtime (runtime/net/).
list(APPEND host_sources
  ${CMAKE_CURRENT_LIST_DIR}/tcp_endpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_blacklist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_streams.cpp
)
list(APPEND host_sources
  ${CMAKE_CURRENT_LIST_DIR}/machine_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_text.cpp
)
