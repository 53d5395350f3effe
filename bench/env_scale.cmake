# Environments against their size: the names program from 10^3 to 10^6
# names, and the collector's marking of one table of up to 10^6 bindings.
add_executable(bench_env_scale ${CMAKE_CURRENT_LIST_DIR}/bench_env_scale.cpp)
target_link_libraries(bench_env_scale PRIVATE builtins lang bench_runtime)
