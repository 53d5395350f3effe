# A window of 40 standard controls made, shown and destroyed through the
# toolkit beside the same window made directly from Qt's classes; run
# under the offscreen platform.
if(KELDAR_QT)
  add_executable(bench_controls ${CMAKE_CURRENT_LIST_DIR}/bench_controls.cpp)
  target_link_libraries(bench_controls PRIVATE toolkit_qt app)
endif()
