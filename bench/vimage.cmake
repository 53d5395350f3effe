# Copies and partial copies of toolkit images beside QImage::copy of the
# same rectangles.
if(KELDAR_QT)
  add_executable(bench_vimage ${CMAKE_CURRENT_LIST_DIR}/bench_vimage.cpp)
  target_link_libraries(bench_vimage PRIVATE bench_runtime toolkit_qt)
endif()
