# The collector's pause against the size of the live heap.
add_executable(bench_gc ${CMAKE_CURRENT_LIST_DIR}/bench_gc.cpp)
target_link_libraries(bench_gc PRIVATE lang bench_runtime)
