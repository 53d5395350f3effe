# qn --read and the reader at scale, each run a process of its own, beside
# xmllint on the same document.
add_executable(bench_read_scale ${CMAKE_CURRENT_LIST_DIR}/bench_read_scale.cpp)
target_link_libraries(bench_read_scale PRIVATE lang app benchmark::benchmark)
add_dependencies(bench_read_scale qn)
target_compile_definitions(bench_read_scale PRIVATE KELDAR_QN_TOOL="$<TARGET_FILE:qn>")
