# Image-button state changes beside QPainter composition of the same
# pictures; runs on the offscreen platform or an X server.
if(KELDAR_QT)
  add_executable(bench_vexdraw ${CMAKE_CURRENT_LIST_DIR}/bench_vexdraw.cpp)
  target_link_libraries(bench_vexdraw PRIVATE toolkit_qt app)
endif()
