# URL records, host addresses and their comparisons.
target_sources(runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/url/host_addr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url/host_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url/host_compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url/lstring_builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url/url_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url/url_parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url/url_print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url/url_compose.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url/url_compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url/url_regulation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url/vrect.cpp
)
