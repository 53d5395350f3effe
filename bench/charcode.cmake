# Conversion throughput of the code managers beside the C library's iconv.
add_executable(bench_charcode ${CMAKE_CURRENT_LIST_DIR}/bench_charcode.cpp)
target_link_libraries(bench_charcode PRIVATE app benchmark::benchmark)
