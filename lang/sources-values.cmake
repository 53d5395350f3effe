# Values, the collected heap and its collector, environments.
list(APPEND lang_sources
  ${CMAKE_CURRENT_LIST_DIR}/heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heap_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heap_stats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_size.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_make.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_attr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_roots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_mark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_cycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_locks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_pressure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gc_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/env_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/env_top.cpp
)
