# The viewer's cold start to its main window beside a bare Qt program
# showing a PNG; bench/first_start/run.sh runs both on an X server.
if(KELDAR_QT)
  add_executable(first_start_bare ${CMAKE_CURRENT_LIST_DIR}/first_start/bare_window.cpp)
  target_link_libraries(first_start_bare PRIVATE Qt6::Widgets)
endif()
