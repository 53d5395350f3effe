# Node look-ups of the matrix library (get_matrix_node_channel over 1,000
# live nodes in raster order) beside an unordered_map with an intrusive LRU
# list holding the same blocks.
add_executable(bench_matrix_nodes ${CMAKE_CURRENT_LIST_DIR}/matrix_nodes/bench_matrix_nodes.cpp)
target_link_libraries(bench_matrix_nodes PRIVATE matrix builtins bench_runtime)
