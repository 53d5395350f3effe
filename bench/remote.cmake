# Remote evaluation round trips between two processes over loopback,
# beside a raw TCP ping-pong of the same bytes.
add_executable(bench_remote ${CMAKE_CURRENT_LIST_DIR}/remote/bench_remote.cpp)
target_link_libraries(bench_remote PRIVATE builtins interp bench_runtime)
add_dependencies(bench_remote qn)
target_compile_definitions(bench_remote PRIVATE KELDAR_QN_TOOL="$<TARGET_FILE:qn>")
