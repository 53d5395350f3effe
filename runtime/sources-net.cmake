include_guard(GLOBAL)
# Name resolution: host addresses and entries, the name service look-ups
# with their permanent host table, the connection blacklist and the
# resolver cache with its task.
target_sources(runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/net/host_addr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/host_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/host_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/netutils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/blacklist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/resolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/resolver_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/resolver_turns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/resolver_task.cpp
)
