# Sort of a million integers and of 200,000 strings in QN beside Guile's
# sort on the same data.
add_executable(bench_sort ${CMAKE_CURRENT_LIST_DIR}/sort/bench_sort.cpp)
target_link_libraries(bench_sort PRIVATE benchmark::benchmark)
add_dependencies(bench_sort qn)
target_compile_definitions(bench_sort PRIVATE KELDAR_QN_TOOL="$<TARGET_FILE:qn>")
