# Internal strings and code managers.
include(${CMAKE_CURRENT_LIST_DIR}/charcode/sources.cmake)
target_sources(runtime PRIVATE
  ${KELDAR_CHARCODE_CORE_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/charcode/lstring_convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/charcode/literal_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/charcode/lstring_copy.cpp
)

# The system call wrappers, which take paths in the program's encoding.
target_sources(runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/syscall/u_errno.cpp
  ${CMAKE_CURRENT_LIST_DIR}/syscall/system_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/syscall/delim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/syscall/u_calls.cpp
)
