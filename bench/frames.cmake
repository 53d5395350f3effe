# The frame redraw beside pixman composing the same three layers.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(KELDAR_PIXMAN IMPORTED_TARGET pixman-1)
endif()
if(KELDAR_PIXMAN_FOUND)
  add_executable(bench_frames ${CMAKE_CURRENT_LIST_DIR}/frames/bench_frames.cpp)
  target_link_libraries(bench_frames PRIVATE viewer_frame benchmark::benchmark PkgConfig::KELDAR_PIXMAN)
endif()
