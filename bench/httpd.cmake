# The local HTTP server under wrk, beside nginx serving the same bytes.
add_executable(bench_httpd ${CMAKE_CURRENT_LIST_DIR}/httpd/bench_httpd.cpp)
target_link_libraries(bench_httpd PRIVATE benchmark::benchmark)
add_dependencies(bench_httpd qnhttpd)
target_compile_definitions(bench_httpd PRIVATE KELDAR_QNHTTPD="$<TARGET_FILE:qnhttpd>")
