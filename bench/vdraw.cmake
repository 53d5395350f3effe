# Full repaints of a drawing area beside a bare Qt widget painting the
# same picture; run on an X server (tests/toolkit/qt/under_xvfb.sh).
if(KELDAR_QT)
  add_executable(bench_vdraw ${CMAKE_CURRENT_LIST_DIR}/bench_vdraw.cpp)
  target_link_libraries(bench_vdraw PRIVATE toolkit_qt app)
endif()
