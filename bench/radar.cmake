# Filing node rectangles into a query thread's radar matrix and view
# look-ups, beside Boost.Geometry's rtree holding the same boxes.
add_executable(bench_radar ${CMAKE_CURRENT_LIST_DIR}/radar/bench_radar.cpp)
target_link_libraries(bench_radar PRIVATE viewer_radar benchmark::benchmark)
