# The transport side by side: remote evaluation round trips over a direct
# connection and over QNoHTTP versions 1 and 2, and a 100 MB raw value
# sent over version 2 beside curl posting the same bytes to nginx.
add_executable(bench_transport ${CMAKE_CURRENT_LIST_DIR}/transport/bench_transport.cpp)
target_link_libraries(bench_transport PRIVATE builtins session interp bench_runtime)
add_dependencies(bench_transport qn)
target_compile_definitions(bench_transport PRIVATE KELDAR_QN_TOOL="$<TARGET_FILE:qn>")
