# The process launcher: command lines through /bin/sh, programs by argument
# vector, both replaceable by a recorder in tests; the browser opener.
list(APPEND host_sources
  ${CMAKE_CURRENT_LIST_DIR}/launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/split_words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser.cpp
)
