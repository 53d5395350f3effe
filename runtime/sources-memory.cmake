target_sources(runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/live_block_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/d_alloc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/d_alloc_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/d_alloc_purge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_area.cpp
  ${CMAKE_CURRENT_LIST_DIR}/set_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/div_str.cpp
  ${CMAKE_CURRENT_LIST_DIR}/equation.cpp
)
